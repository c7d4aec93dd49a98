// The reader frame when the reader goes away under the station: the real reader
// library, lapix-reader-emulator on a pseudo-terminal, the polling loop on a
// real timer against the test's race database.

#include "ChipPathView.h"
#include "EmulatorProcess.h"
#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "database/TDM1.h"
#include "reader/PollingLoop.h"
#include "reader/ReaderConnection.h"
#include "station/StationState.h"
#include "station/uLog.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

constexpr int ReaderPort = 5;
constexpr int Wait = 30000;

} // namespace

class TstReaderRecovery final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeAfterFailedClockRead();

private:
    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    QTemporaryDir m_dir;
    std::unique_ptr<TLog> m_log;
};

void TstReaderRecovery::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
    m_log = std::make_unique<TLog>(m_dir.path());
}

// "現在時" fails once the reader is gone and releases it; Close must then
// complete without the library's release, and Open work again.
void TstReaderRecovery::closeAfterFailedClockRead()
{
    StationState state;
    state.GameCode = QStringLiteral("202612130");
    ChipPathView view;
    RecordingDialogService dialogs;
    QTimer timer1;
    timer1.setInterval(50);
    ReaderConnection reader(state, view, timer1);
    PollingLoop loop(*m_dm, state, view, dialogs, *m_log, timer1, [](const QString &) { return true; });
    const QStringList ports{QString(), QStringLiteral("COM%1").arg(ReaderPort)};

    auto emulator = std::make_unique<EmulatorProcess>();
    QVERIFY(emulator->start(ReaderPort, {}));
    reader.bOpenClick(ports, 1, 0);
    QVERIFY(timer1.isActive());
    QCOMPARE(std::make_pair(view.bOpen, view.bClose), std::make_pair(false, true));

    emulator.reset();
    reader.CuteButton8Click();
    QCOMPARE(view.lMess, QStringLiteral("情報取得エラー"));

    reader.bCloseClick();
    QTRY_VERIFY_WITH_TIMEOUT(view.bOpen, Wait);
    QVERIFY(!view.bClose);
    QVERIFY(!state.CloseRequested);
    QVERIFY(!timer1.isActive());

    emulator = std::make_unique<EmulatorProcess>();
    QVERIFY(emulator->start(ReaderPort, {}));
    reader.bOpenClick(ports, 1, 0);
    QVERIFY2(view.lMess.startsWith(QLatin1String("sec:")), qPrintable(view.lMess));
    QVERIFY(timer1.isActive());
    QCOMPARE(std::make_pair(view.bOpen, view.bClose), std::make_pair(false, true));

    // A normal close still waits for the library's release.
    reader.bCloseClick();
    QTRY_VERIFY_WITH_TIMEOUT(view.bOpen, Wait);
    QVERIFY(!timer1.isActive());
    QVERIFY(dialogs.errors.isEmpty());
}

QTEST_GUILESS_MAIN(TstReaderRecovery)
#include "tst_readerrecovery.moc"
