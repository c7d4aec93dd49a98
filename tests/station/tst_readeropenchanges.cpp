// The processing method and the running tournament decide every read of the
// open reader: on the real station (main window offscreen, demo race database,
// reader emulator on COM3) a change of either is refused while the reader is
// open, and takes effect as before once it is closed.

#include "EmulatorProcess.h"
#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "core/ReaderOpen.h"
#include "window/Station.h"
#include "window/TForm5.h"
#include "window/TRadioGroup.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr int ReaderPort = 3;
const QString Marathon = QStringLiteral("202612130");
const QString MarathonName = QStringLiteral("第12回 ラピックス市民マラソン");
const QString Relay = QStringLiteral("202612140");
const QString RelayName = QStringLiteral("ラピックス駅伝大会");
const QString AllButFinishAndStart = QStringLiteral("Tmr Port   ＦＩＮ＆ＳＴ 以外");
const QString AllButStart = QStringLiteral("Tmr Port   ＳＴ以外総て処理");

} // namespace

class TstReaderOpenChanges final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void changes_data();
    void changes();

private:
    void closeReader();

    std::unique_ptr<TestRaceDb> m_db;
    QTemporaryDir m_scenarioDir;
    EmulatorProcess m_reader;
    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingDialogService m_dialogs;
    std::unique_ptr<Station> m_station;
};

void TstReaderOpenChanges::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>(true);
    // A reader without reads: the station only needs it open.
    const QString scenario = m_scenarioDir.filePath(QStringLiteral("none.csv"));
    QFile file(scenario);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("# no reads\n");
    file.close();
    QVERIFY(m_reader.start(ReaderPort, {QStringLiteral("--scenario"), scenario}));
}

void TstReaderOpenChanges::init()
{
    m_db->exec(QStringLiteral("UPDATE execinfo SET tcode='%1' WHERE num=1").arg(Marathon));
    m_dir = std::make_unique<QTemporaryDir>();
    m_dialogs = RecordingDialogService();
    QFile settings(m_dir->filePath(QStringLiteral("Lapix.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Port]\nTagPortName=COM3\n");
    settings.close();
    m_station = std::make_unique<Station>(m_dialogs, settings.fileName());
    m_station->form().show();
    QCOMPARE(m_dialogs.errors, QStringList());
}

void TstReaderOpenChanges::cleanup()
{
    // The reader library keeps a port until it is closed: the next case opens it again.
    closeReader();
    m_station.reset();
}

void TstReaderOpenChanges::closeReader()
{
    const TForm5Ui &ui = m_station->form().ui();
    if (ui.bClose->isEnabled()) {
        ui.bClose->click();
        QTRY_VERIFY_WITH_TIMEOUT(ui.bOpen->isEnabled(), 30000);
    }
}

void TstReaderOpenChanges::changes_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("readerOpen");
    QTest::addColumn<bool>("refused");

    for (const bool open : {false, true}) {
        const char *const state = open ? ", reader open" : ", reader closed";
        const auto row = [&](const char *change, bool isChange) {
            QTest::addRow("%s%s", change, state) << QString::fromLatin1(change) << open << (open && isChange);
        };
        row("another method", true);
        row("the method in force", false);
        row("tournament set by hand", true);
        row("tournament refreshed", true);
        row("the same tournament refreshed", false);
    }
}

void TstReaderOpenChanges::changes()
{
    QFETCH(QString, change);
    QFETCH(bool, readerOpen);
    QFETCH(bool, refused);

    TForm5 &form = m_station->form();
    const TForm5Ui &ui = form.ui();
    const StationState &state = form.state();
    // A method in force, confirmed with the reader closed; the panel shown again.
    ui.RGlast->button(1)->click();
    ui.CuteButton2->click();
    QCOMPARE(state.ProcessMode, 1);
    QCOMPARE(ui.Label1->text(), AllButFinishAndStart);
    ui.CuteButton6->click();
    QVERIFY(ui.Panel2->isVisible());

    // What the operator does, and whether its change is in force afterwards.
    std::function<void()> act;
    std::function<bool()> inForce;
    if (change == QLatin1String("another method")) {
        act = [&] {
            ui.RGlast->button(2)->click();
            ui.CuteButton2->click();
        };
        inForce = [&] {
            return state.ProcessMode == 2 && ui.Label1->text() == AllButStart && ui.Panel2->isHidden();
        };
    } else if (change == QLatin1String("the method in force")) {
        act = [&] { ui.CuteButton2->click(); };
        inForce = [&] { return state.ProcessMode == 1 && ui.Panel2->isHidden(); };
    } else if (change == QLatin1String("tournament set by hand")) {
        act = [&] {
            ui.eTCode->setText(Relay);
            ui.bManual->click();
        };
        inForce = [&] {
            return state.GameCode == Relay && state.EventKind == 10 && ui.eTName->text() == RelayName;
        };
    } else if (change == QLatin1String("tournament refreshed")) {
        act = [&] {
            m_db->exec(QStringLiteral("UPDATE execinfo SET tcode='%1' WHERE num=1").arg(Relay));
            ui.bTikiInfoUpdate->click();
        };
        inForce = [&] {
            return state.GameCode == Relay && ui.eTCode->text() == Relay && ui.eTName->text() == RelayName;
        };
    } else {
        act = [&] { ui.bTikiInfoUpdate->click(); };
        inForce = [&] { return state.GameCode == Marathon && ui.eTName->text() == MarathonName; };
    }

    if (readerOpen) {
        ui.bOpen->click();
        QTRY_VERIFY_WITH_TIMEOUT(ui.bClose->isEnabled(), 30000);
    }
    act();

    QCOMPARE(m_dialogs.errors, QStringList());
    QCOMPARE(m_dialogs.infos, refused ? QStringList{ReaderOpenRefusal} : QStringList());
    QCOMPARE(inForce(), !refused);
    if (!refused)
        return;
    // Nothing of it was taken: the method and the tournament in force stay.
    QCOMPARE(state.ProcessMode, 1);
    QCOMPARE(ui.Label1->text(), AllButFinishAndStart);
    QCOMPARE(state.GameCode, Marathon);
    QCOMPARE(state.GameName, MarathonName);
    QCOMPARE(state.EventKind, 1);
    QCOMPARE(ui.eTName->text(), MarathonName);

    // Closed, the reader lets the same change through.
    closeReader();
    act();
    QVERIFY(inForce());
    QCOMPARE(m_dialogs.infos, QStringList{ReaderOpenRefusal});
}

QTEST_MAIN(TstReaderOpenChanges)
#include "tst_readeropenchanges.moc"
