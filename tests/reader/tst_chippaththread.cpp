// The chip path in its own thread, driven by the window's Timer1, against a
// MariaDB server of this test's own that is stopped (SIGSTOP) mid-race: the
// window's event loop keeps running while the chip path's statement hangs, and
// once the server goes on every read is stored and sent exactly once.

#include "ChipPathView.h"
#include "EmulatorProcess.h"
#include "RecordingDialogService.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "core/StationState.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "output/TimerLineOutbox.h"
#include "reader/TagReader.h"
#include "station/ChipPathThread.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

constexpr int ReaderPort = 3;
constexpr int Wait = 60000;
constexpr int Runners = 4;
constexpr int FirstRead = 36300000; // 10:05:00.000
constexpr int Speed = 100;

const QString Race = TestRace{.runners = Runners}.sql();

// Each runner passes three times (two laps and the finish), 40 s of reader time apart.
QByteArray reads()
{
    QByteArray csv;
    for (int lap = 0; lap < 3; ++lap)
        for (int i = 1; i <= Runners; ++i) {
            const int time = FirstRead + lap * 300000 + (i - 1) * 40000;
            csv += QByteArray::number(time) + ',' + QByteArray::number(1000 + i) + ",S,1\n"
                + QByteArray::number(time + 300) + ',' + QByteArray::number(1000 + i) + ",E,1\n";
        }
    return csv;
}

// A MariaDB server in a folder of its own: stopping the test run's server would
// stop every other test's.
class OwnServer final
{
public:
    OwnServer() { m_ok = m_dir.isValid() && run(QStringLiteral("start")); }
    ~OwnServer()
    {
        signal(SIGCONT);
        run(QStringLiteral("stop"));
    }
    bool ok() const { return m_ok; }
    QString folder() const { return m_dir.path(); }
    bool signal(int sig) const
    {
        QFile pidFile(m_dir.filePath(QStringLiteral("mysqld.pid")));
        if (!pidFile.open(QIODevice::ReadOnly))
            return false;
        const pid_t pid = pidFile.readAll().trimmed().toInt();
        return pid > 0 && ::kill(pid, sig) == 0;
    }

private:
    bool run(const QString &command)
    {
        QProcess process;
        process.start(TestRaceDb::racedbScript(), {command, folder()});
        return process.waitForFinished(120000) && process.exitCode() == 0;
    }

    QTemporaryDir m_dir;
    bool m_ok = false;
};

StationState individualRace()
{
    StationState s;
    s.GameCode = QStringLiteral("202612130");
    s.ReaderPort = ReaderPort;
    s.EventKind = 1;
    s.ProcessMode = 2;
    s.CarriageReturnOn = 1;
    s.TmrSendFinish = 1;
    s.TmrSendStart = 1;
    s.setMinLap(1, QStringLiteral("00:01:00"));
    return s;
}

} // namespace

class TstChipPathThread final : public QObject
{
    Q_OBJECT

private slots:
    void windowRunsWhileServerHangs();
};

void TstChipPathThread::windowRunsWhileServerHangs()
{
    OwnServer server;
    QVERIFY(server.ok());
    TestRaceDb db(false, false, server.folder());
    db.exec(Race);
    TDM1 dm;
    dm.setNames();
    QTemporaryDir dir;
    TLog log(dir.path());
    const QString scenario = dir.filePath(QStringLiteral("reads.csv"));
    {
        QFile f(scenario);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reads());
    }
    const int readCount = reads().count('\n');

    StationState state = individualRace();
    ChipPathView view;
    RecordingDialogService dialogs;
    QTimer timer1;
    timer1.setInterval(300);
    QByteArray sent;
    FunctionLinePort port([&sent](const QString &line) {
        sent += line.toLatin1();
        return true;
    });
    TimerLineOutbox outbox(port);
    ChipPathThread chipPath(dm, state, view, dialogs, log, timer1, outbox);

    EmulatorProcess emulator;
    QVERIFY(emulator.start(
        ReaderPort,
        {QStringLiteral("--scenario"), scenario, QStringLiteral("--speed"), QString::number(Speed)}));
    const auto days = static_cast<int>(QDate(1970, 1, 1).daysTo(QDate::currentDate()));
    QVERIFY(TagReader::create(ReaderPort, 0, 9600));
    QVERIFY(TagReader::putTime(ReaderPort, days, FirstRead - 1000));
    QVERIFY(TagReader::enablePolling(ReaderPort, true));
    view.setReaderButtons(false, true);
    timer1.start();

    QTRY_VERIFY_WITH_TIMEOUT(view.mTag.size() >= 4, Wait);
    QVERIFY(server.signal(SIGSTOP));
    // The chip path's statement hangs on the stopped server while this thread's
    // event loop goes on: it sees the wait grow, and its own timer keep firing.
    int beats = 0;
    QTimer heartbeat;
    heartbeat.setInterval(20);
    connect(&heartbeat, &QTimer::timeout, this, [&beats] { ++beats; });
    heartbeat.start();
    QTRY_VERIFY_WITH_TIMEOUT(chipPath.waitingMs() >= 1000, Wait);
    const int beatsAtWait = beats;
    QTRY_VERIFY_WITH_TIMEOUT(chipPath.waitingMs() >= 3000 && beats >= beatsAtWait + 10, Wait);
    QVERIFY(view.mTag.size() < readCount);
    QVERIFY(server.signal(SIGCONT));

    QTRY_COMPARE_WITH_TIMEOUT(view.mTag.size(), readCount, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(sent.count('\r'), 2 * Runners, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(chipPath.waitingMs(), 0, Wait);
    // Close through the window's values: the thread releases the reader and says so.
    TagReader::enablePolling(ReaderPort, false);
    state.CloseRequested = true;
    QTRY_VERIFY_WITH_TIMEOUT(view.bOpen, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(!state.CloseRequested, Wait);
    QVERIFY(!TagReader::exists(ReaderPort));

    db.reconnect();
    // Every passing recorded once; every read shown once.
    QCOMPARE(db.rows(QStringLiteral("SELECT zek, term, `count` FROM tag_rec ORDER BY zek, `count`")).size(),
             3 * Runners);
    QCOMPARE(view.mTag.size(), readCount);
    QCOMPARE(view.mTmr2.size(), 3 * Runners);
}

QTEST_GUILESS_MAIN(TstChipPathThread)
#include "tst_chippaththread.moc"
