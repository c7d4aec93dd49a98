// What a first start tells: no display, no data source, Qt's buttons in Japanese.

#include "station/StartupHints.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTest>

class TstStartupHints final : public QObject
{
    Q_OBJECT

private slots:
    void dataSourceHint_data();
    void dataSourceHint();
    void qtButtonsInJapanese();
    void noDisplayWithoutHeadless();
};

// The hint is added for the IM002 state, data source name not found, whether the message is the
// full driver text or the bare state. A server connection error with state HY000 gets none.
void TstStartupHints::dataSourceHint_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("hinted");
    QTest::newRow("not defined")
        << "[unixODBC][Driver Manager]Data source name not found and no default driver specified (IM002)" << true;
    QTest::newRow("state only") << "IM002" << true;
    QTest::newRow("server down") << "[ma-3.1.15]Can't connect to server on 'localhost' (111) (HY000)" << false;
}

void TstStartupHints::dataSourceHint()
{
    QFETCH(QString, error);
    QFETCH(bool, hinted);
    const QString text = StartupHints::withDataSourceHint(error);
    // The original error stays at the start of the text, and any hint is appended after it.
    QVERIFY(text.startsWith(error));
    // The environment variable's name and the guidance sentence appear together or not at all.
    QCOMPARE(text.contains(QLatin1String("ODBCINI")), hinted);
    QCOMPARE(text.contains(QLatin1String("Pointing the station at a real race database")), hinted);
}

// installQtJapanese must report success with Qt's own translations installed in the running
// application. Only then do the standard buttons of a new message box carry the Japanese texts for
// Yes, No and Cancel.
void TstStartupHints::qtButtonsInJapanese()
{
    QVERIFY(StartupHints::installQtJapanese(*QCoreApplication::instance()));
    QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    QVERIFY2(box.button(QMessageBox::Yes)->text().contains(QStringLiteral("はい")), qPrintable(box.button(QMessageBox::Yes)->text()));
    QVERIFY(box.button(QMessageBox::No)->text().contains(QStringLiteral("いいえ")));
    QVERIFY(box.button(QMessageBox::Cancel)->text().contains(QStringLiteral("キャンセル")));
}

// The station binary, found through an environment variable, is started with every display
// variable and QT_QPA_PLATFORM removed, so no platform choice is inherited from the test run. It
// must exit normally with code 2 within 30 s, and its error output must mention the missing
// display and the --headless option.
void TstStartupHints::noDisplayWithoutHeadless()
{
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    station.setProcessEnvironment(env);
    station.start(qEnvironmentVariable("LAPIX_BIN_DIR") + QStringLiteral("/lapix-station"), QStringList());
    QVERIFY(station.waitForFinished(30000));
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 2);
    const QByteArray err = station.readAllStandardError();
    QVERIFY2(err.contains("no display") && err.contains("--headless"), err.constData());
}

QTEST_MAIN(TstStartupHints)
#include "tst_startuphints.moc"
