// libktcomm against the reader emulator over real pseudo-terminals.

#include "EmulatorProcess.h"
#include "SilentLine.h"

#include "ktcomm/ktcomm.h"
#include "ktcomm/ktcomm_rewind.h"
#include "ktcomm/ktcomm_stats.h"
#include "lapix/comportmap.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Runs the ktc C interface against reader emulator processes on pseudo-terminal ports found in the
// comport map, checking reads, the reader clock, link statistics, refused ports, device loss and
// rewinding. A test starts an EmulatorProcess on a port with a scenario written by scenario(),
// opens the port with ktcCreateCommEx, checks ktcIsCommExist, may set the clock, switches polling
// on, drains reads with takeReads or takeNumbered, then releases the port with ktcDestroyComm and
// stops the emulator. cleanup() releases ports 3, 5 and 12 after every test. Scenario lines are
// "time,tag,event,status"; reads come back as "tag,time,event,status" with S and E as character
// codes 83 and 69.
constexpr std::int32_t Day = 20000;
// Ten o'clock in milliseconds since midnight, 10 × 3,600,000; Day is the day number the emulator
// echoes as "day 20000".
constexpr std::uint32_t TenOClock = 36'000'000;

// One read in the order ktcGetPowertagA fills it; timeMs is milliseconds since midnight.
struct Read
{
    std::uint32_t tag = 0;
    std::uint32_t timeMs = 0;
    std::uint32_t event = 0;
    std::uint8_t status = 0;
};

// Expects exactly the four fields takeReads writes; status is cut to 8 bits.
Read parsed(const QString &text)
{
    const QStringList f = text.split(',');
    return Read{f[0].toUInt(), f[1].toUInt(), f[2].toUInt(), std::uint8_t(f[3].toUInt())};
}

// Reads as "tag,time,event,status", taken until count have come or the time is up.
QStringList takeReads(std::int32_t port, qsizetype count, int ms = 20000)
{
    QStringList reads;
    QDeadlineTimer deadline(ms);
    // Polls every 10 ms and stops at count or at the deadline, so a short list means reads did not
    // come in time; callers compare the list or its size.
    while (reads.size() < count && !deadline.hasExpired()) {
        Read r;
        if (ktcGetPowertagA(port, &r.tag, &r.timeMs, &r.event, &r.status))
            reads << QString("%1,%2,%3,%4").arg(r.tag).arg(r.timeMs).arg(r.event).arg(r.status);
        else
            QTest::qWait(10);
    }
    return reads;
}

// After the expected reads, nothing more may come.
bool nothingMore(std::int32_t port, int waitMs = 300)
{
    // One try after the wait; waitMs 0 only checks that nothing is already queued.
    QTest::qWait(waitMs);
    Read r;
    return !ktcGetPowertagA(port, &r.tag, &r.timeMs, &r.event, &r.status);
}

KtcLinkStats statsOf(std::int32_t port)
{
    // Zeroed first because the result of ktcGetLinkStats is not checked here: on a released port
    // the fields read 0.
    KtcLinkStats s{};
    ktcGetLinkStats(port, &s);
    return s;
}

bool inMap(const QString &name)
{
    const std::string entry = lapix::comport::mapFolder() + "/" + name.toStdString();
    struct stat st{};
    // lstat rather than stat, so an entry counts as present even when it is a link whose target is
    // gone.
    return ::lstat(entry.c_str(), &st) == 0;
}

} // namespace

class TstKtcommLink final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void session_data();
    void session();
    void identify_data();
    void identify();
    void silentReader();
    void createRefused_data();
    void createRefused();
    void readerClockReleasesReads();
    void severalPorts();
    void race_data();
    void race();
    void noise();
    void deviceLost_data();
    void deviceLost();
    void badScenario_data();
    void badScenario();
    void rewind_data();
    void rewind();
    void oldReader();

private:
    QString scenario(const QString &content);

    QTemporaryDir m_dir;
    // Numbers the scenario files, so each call writes a new one (scenario1.csv, scenario2.csv,
    // ...) in the temporary folder.
    int m_files = 0;
};

QString TstKtcommLink::scenario(const QString &content)
{
    const QString path = m_dir.filePath(QString("scenario%1.csv").arg(++m_files));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content.toUtf8());
    return path;
}

// A failed test must not leave its ports open for the next one.
void TstKtcommLink::cleanup()
{
    for (std::int32_t port : {3, 5, 12})
        ktcDestroyComm(port);
}

void TstKtcommLink::session_data()
{
    QTest::addColumn<QString>("readerMode");
    QTest::addColumn<int>("tagMode");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<QString>("reads");
    QTest::addColumn<QStringList>("expected");

    // "36000000,1234,S,1" comes back as "1234,36000000,83,1"; a numeric event such as 255 stays as
    // it is, and comment and blank lines yield no read. The last line holds the largest 16-bit
    // values: 86399999 ms (23:59:59.999), tag 65535, event and status 255.
    QTest::newRow("16-bit tags") << "16" << 0 << 9600
                                 << "# start signal, a passage, other events, extremes\n"
                                    "0,0,S,0\n"
                                    "250,0,E,0\n"
                                    "\n"
                                    "36000000,1234,S,1\n"
                                    "36000350,1234,E,1\n"
                                    "36001000,4321,0,2\n"
                                    "86399999,65535,255,255\n"
                                 << QStringList{"0,0,83,0", "0,250,69,0", "1234,36000000,83,1",
                                                "1234,36000350,69,1", "4321,36001000,0,2",
                                                "65535,86399999,255,255"};
    // In 24-bit mode tags above 65535 get through, up to 16777215.
    QTest::newRow("24-bit tags") << "24" << 1 << 19200
                                 << "36000000,1,S,3\n"
                                    "36000100,70000,S,4\n"
                                    "36000500,70000,E,4\n"
                                    "36001000,16777215,7,0\n"
                                    "36002000,65536,E,200\n"
                                 << QStringList{"1,36000000,83,3", "70000,36000100,83,4",
                                                "70000,36000500,69,4", "16777215,36001000,7,0",
                                                "65536,36002000,69,200"};
}

void TstKtcommLink::session()
{
    QFETCH(QString, readerMode);
    QFETCH(int, tagMode);
    QFETCH(int, bitRate);
    QFETCH(QString, reads);
    QFETCH(QStringList, expected);

    EmulatorProcess reader;
    // The emulator's --tag-mode goes with the port's tagMode: 16 with 0, 24 with 1.
    QVERIFY(reader.start(3, {"--tag-mode", readerMode, "--scenario", scenario(reads), "--burst"}));
    const std::int32_t port = 3;

    QVERIFY(ktcCreateCommEx(port, tagMode, bitRate));
    QVERIFY(ktcIsCommExist(port));

    QVERIFY(ktcPutTime(port, Day, TenOClock));
    std::uint32_t day = 0;
    std::uint32_t clock = 0;
    QVERIFY(ktcGetTime(port, &day, &clock));
    QCOMPARE(day, std::uint32_t(Day));
    // The clock runs on after it is set, so the read-back may be up to 5 s past ten o'clock.
    QVERIFY2(clock >= TenOClock && clock < TenOClock + 5000, qPrintable(QString::number(clock)));
    QVERIFY(reader.saw("clock set: day 20000 10:00:00.000"));
    // 86,400,000 ms is a full day, past the last valid 86,399,999; a negative day is refused too.
    QVERIFY(!ktcPutTime(port, Day, 86'400'000));
    QVERIFY(!ktcPutTime(port, -1, TenOClock));

    // Nothing is reported before polling is on.
    QVERIFY(nothingMore(port, 200));
    QVERIFY(ktcEnablePolling(port, 1));
    QCOMPARE(takeReads(port, expected.size()), expected);
    QVERIFY(nothingMore(port));

    // A clean session: every read counted as received, none waiting, lost, damaged or unknown.
    const KtcLinkStats stats = statsOf(port);
    QCOMPARE(stats.readsReceived, std::uint32_t(expected.size()));
    QCOMPARE(stats.readsPending, 0u);
    QCOMPARE(stats.lostReads, 0u);
    QCOMPARE(stats.badFrames, 0u);
    QCOMPARE(stats.garbageBytes, 0u);
    QCOMPARE(stats.unknownFrames, 0u);
    QCOMPARE(stats.ioErrors, 0u);
    QCOMPARE(stats.deviceLost, std::uint8_t(0));

    QVERIFY(ktcEnablePolling(port, 0));
    QVERIFY(ktcDestroyComm(port));

    // Released: every call fails and changes nothing.
    Read r;
    KtcLinkStats s;
    QVERIFY(!ktcIsCommExist(port));
    QVERIFY(!ktcGetTime(port, &day, &clock));
    QVERIFY(!ktcPutTime(port, Day, TenOClock));
    QVERIFY(!ktcEnablePolling(port, 1));
    QVERIFY(!ktcGetPowertagA(port, &r.tag, &r.timeMs, &r.event, &r.status));
    QVERIFY(!ktcGetLinkStats(port, &s));
    QVERIFY(!ktcDestroyComm(port));

    QVERIFY(reader.stop());
}

void TstKtcommLink::identify_data()
{
    QTest::addColumn<QString>("readerMode");
    QTest::addColumn<int>("tagMode");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<bool>("answers");

    QTest::newRow("24-bit reader, 24-bit port") << "24" << 1 << 19200 << true;
    QTest::newRow("16-bit reader, 24-bit port") << "16" << 1 << 19200 << false;
    QTest::newRow("24-bit reader, 16-bit port") << "24" << 0 << 9600 << false;
}

void TstKtcommLink::identify()
{
    QFETCH(QString, readerMode);
    QFETCH(int, tagMode);
    QFETCH(int, bitRate);
    QFETCH(bool, answers);

    EmulatorProcess reader;
    QVERIFY(reader.start(3, {"--tag-mode", readerMode}));
    QVERIFY(ktcCreateCommEx(3, tagMode, bitRate));
    // IsCommExist succeeds only when the emulator's tag width matches the port's tag mode; a
    // mismatch either way gets no answer.
    QCOMPARE(bool(ktcIsCommExist(3)), answers);
    QVERIFY(ktcDestroyComm(3));
    QVERIFY(reader.stop());
}

void TstKtcommLink::silentReader()
{
    SilentLine line(5);
    QVERIFY(line.ok());

    QVERIFY(ktcCreateCommEx(5, 0, 9600));
    QVERIFY(!ktcCreateCommEx(5, 0, 9600)); // already open here
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!ktcIsCommExist(5));
    // The identify request must give up within 1.5 s and count at least one missing reply.
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(statsOf(5).noReply > 0);
    std::uint32_t day = 0;
    std::uint32_t clock = 0;
    QVERIFY(!ktcGetTime(5, &day, &clock));
    QVERIFY(ktcDestroyComm(5));

    // Released for good: the port opens again.
    QVERIFY(ktcCreateCommEx(5, 1, 19200));
    QVERIFY(ktcDestroyComm(5));
}

void TstKtcommLink::createRefused_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("tagMode");
    QTest::addColumn<int>("bitRate");

    // Port 6 has no map entry; ports 0 and 100, tag modes other than 0 and 1 and 4800 bit/s are
    // refused, while port 5 has a line so its rows fail only for the bad argument.
    QTest::newRow("not in the map") << 6 << 0 << 9600;
    QTest::newRow("port 0") << 0 << 0 << 9600;
    QTest::newRow("port 100") << 100 << 0 << 9600;
    QTest::newRow("tag mode 2") << 5 << 2 << 9600;
    QTest::newRow("tag mode -1") << 5 << -1 << 9600;
    QTest::newRow("4800 bit/s") << 5 << 0 << 4800;
}

void TstKtcommLink::createRefused()
{
    QFETCH(int, port);
    QFETCH(int, tagMode);
    QFETCH(int, bitRate);

    SilentLine line(5);
    QVERIFY(line.ok());
    QVERIFY(!ktcCreateCommEx(port, tagMode, bitRate));
    QVERIFY(!ktcDestroyComm(port)); // nothing to release
    // A refused create leaves nothing behind: port 5 still opens and releases with good arguments.
    QVERIFY(ktcCreateCommEx(5, 0, 9600));
    QVERIFY(ktcDestroyComm(5));
}

void TstKtcommLink::readerClockReleasesReads()
{
    EmulatorProcess reader;
    // Reads at 10:00:00.5, 12:00 and 23:00; only those whose time the reader clock has reached
    // come out.
    QVERIFY(reader.start(3, {"--scenario", scenario("36000500,2001,S,1\n"
                                                         "43200000,2002,S,1\n"
                                                         "82800000,2003,S,1\n")}));
    QVERIFY(ktcCreateCommEx(3, 0, 9600));
    QVERIFY(ktcIsCommExist(3));
    QVERIFY(ktcPutTime(3, Day, TenOClock));
    QVERIFY(ktcEnablePolling(3, 1));
    QCOMPARE(takeReads(3, 1), QStringList{"2001,36000500,83,1"});
    QVERIFY(nothingMore(3)); // the next read is at noon

    // At noon with polling off the read stays with the reader.
    QVERIFY(ktcEnablePolling(3, 0));
    QVERIFY(ktcPutTime(3, Day, 43'200'000));
    QVERIFY(nothingMore(3));
    QVERIFY(ktcEnablePolling(3, 1));
    QCOMPARE(takeReads(3, 1), QStringList{"2002,43200000,83,1"});
    // The 23:00 read never comes, and nothing was lost while polling was off.
    QVERIFY(nothingMore(3));

    QCOMPARE(statsOf(3).lostReads, 0u);
    QVERIFY(ktcDestroyComm(3));
    QVERIFY(reader.stop());
}

void TstKtcommLink::severalPorts()
{
    EmulatorProcess first;
    EmulatorProcess second;
    // Two emulators at once: port 3 in 16-bit mode, port 12 in 24-bit mode with tag 900000, which
    // needs more than 16 bits.
    QVERIFY(first.start(3, {"--burst", "--scenario", scenario("100,11,S,1\n200,11,E,1\n")}));
    QVERIFY(second.start(12, {"--burst", "--tag-mode", "24", "--scenario",
                                   scenario("300,900000,S,2\n")}));
    QVERIFY(ktcCreateCommEx(3, 0, 9600));
    QVERIFY(ktcCreateCommEx(12, 1, 19200));
    QVERIFY(ktcIsCommExist(3));
    QVERIFY(ktcIsCommExist(12));
    // Polling is switched on in the opposite order to opening; each port must give only its own
    // reads.
    QVERIFY(ktcEnablePolling(12, 1));
    QVERIFY(ktcEnablePolling(3, 1));
    QCOMPARE(takeReads(12, 1), QStringList{"900000,300,83,2"});
    QCOMPARE(takeReads(3, 2), (QStringList{"11,100,83,1", "11,200,69,1"}));
    QVERIFY(ktcDestroyComm(3));
    // The other port is untouched by the release.
    QVERIFY(ktcIsCommExist(12));
    QVERIFY(ktcDestroyComm(12));
    QVERIFY(first.stop());
    QVERIFY(second.stop());
}

void TstKtcommLink::race_data()
{
    QTest::addColumn<int>("runners");
    QTest::addColumn<int>("laps");
    QTest::addColumn<int>("legs");

    // individual: 4 runners, 3 laps, no relay; relay: 3 teams of 4 legs, 2 laps each.
    QTest::newRow("individual") << 4 << 3 << 0;
    QTest::newRow("relay") << 3 << 2 << 4;
}

void TstKtcommLink::race()
{
    QFETCH(int, runners);
    QFETCH(int, laps);
    QFETCH(int, legs);

    QStringList args{"--burst", "--no-pacing", "--runners", QString::number(runners), "--laps",
                     QString::number(laps), "--start", "10:00:00"};
    if (legs > 0)
        args << "--relay" << QString::number(legs);
    EmulatorProcess reader;
    QVERIFY(reader.start(3, args));
    QVERIFY(ktcCreateCommEx(3, 0, 9600));
    QVERIFY(ktcIsCommExist(3));
    QVERIFY(ktcEnablePolling(3, 1));

    // Runner i carries tag 1000+i; the runner of leg k of relay team i, 1000*k+i.
    QMap<std::uint32_t, int> crossings{{0, 1}, {1, 1}};
    // Tags 0 and 1 cross once each; each runner tag crosses laps + 1 times, and with legs 0,
    // max(legs, 1) still gives one leg, tag 1000+i.
    for (int i = 1; i <= runners; ++i)
        for (int leg = 1; leg <= std::max(legs, 1); ++leg)
            crossings[std::uint32_t(1000 * leg + i)] = laps + 1;
    // Each crossing is an S read then an E read: individual expects 2 × (2 + 4 × 4) = 36 reads,
    // relay 2 × (2 + 3 × 4 × 3) = 76.
    int total = 0;
    for (int n : crossings)
        total += 2 * n;

    const QStringList taken = takeReads(3, total);
    QCOMPARE(taken.size(), total);
    QVERIFY(nothingMore(3));

    QMap<std::uint32_t, QList<Read>> byTag;
    std::uint32_t last = 0;
    for (const QString &text : taken) {
        const Read r = parsed(text);
        // Reads must come in time order across all tags.
        QVERIFY2(r.timeMs >= last, qPrintable(text));
        last = r.timeMs;
        byTag[r.tag] << r;
    }
    QCOMPARE(byTag.keys(), crossings.keys());
    for (auto it = byTag.cbegin(); it != byTag.cend(); ++it) {
        const QList<Read> &reads = it.value();
        QCOMPARE(reads.size(), 2 * crossings[it.key()]);
        // Reads of a tag come as S/E pairs, the E 200 to 600 ms after its S; the subtraction is
        // unsigned, so an E before its S shows as a huge gap and fails.
        for (qsizetype i = 0; i < reads.size(); i += 2) {
            QCOMPARE(reads[i].event, 83u);
            QCOMPARE(reads[i + 1].event, 69u);
            const std::uint32_t gap = reads[i + 1].timeMs - reads[i].timeMs;
            QVERIFY2(gap >= 200 && gap <= 600, qPrintable(QString::number(gap)));
        }
    }
    // Tags 0 and 1 first appear exactly at the --start time, 10:00:00.
    QCOMPARE(byTag[0].first().timeMs, TenOClock);
    QCOMPARE(byTag[1].first().timeMs, TenOClock);
    // The next leg sets off after the hand-over.
    for (int i = 1; i <= runners; ++i)
        for (int leg = 2; leg <= legs; ++leg)
            QVERIFY(byTag[std::uint32_t(1000 * leg + i)].first().timeMs
                    > byTag[std::uint32_t(1000 * (leg - 1) + i)].last().timeMs);

    QVERIFY(ktcDestroyComm(3));
    QVERIFY(reader.stop());
}

void TstKtcommLink::noise()
{
    // The same race twice: first unpaced without noise as the reference, then paced with noise.
    const QStringList race{"--burst", "--runners", "20", "--laps", "2", "--start", "10:00:00"};
    // Two start tags plus 20 runners × (2 laps + 1) crossings, two reads each: 2 × (2 + 60) = 124.
    const int total = 2 * (2 + 20 * 3);

    QStringList clean;
    {
        EmulatorProcess reader;
        QVERIFY(reader.start(3, race + QStringList{"--no-pacing"}));
        QVERIFY(ktcCreateCommEx(3, 0, 9600));
        QVERIFY(ktcIsCommExist(3));
        QVERIFY(ktcEnablePolling(3, 1));
        clean = takeReads(3, total);
        QCOMPARE(clean.size(), total);
        QVERIFY(ktcDestroyComm(3));
        QVERIFY(reader.stop());
    }

    EmulatorProcess reader;
    QVERIFY(reader.start(3, race + QStringList{"--noise", "0.3"}));
    QVERIFY(ktcCreateCommEx(3, 0, 9600));
    QVERIFY(ktcIsCommExist(3));
    QVERIFY(ktcPutTime(3, Day, TenOClock));
    QVERIFY(ktcEnablePolling(3, 1));
    // Every read arrives once, unchanged, and nothing else does.
    QCOMPARE(takeReads(3, total), clean);
    QVERIFY(ktcEnablePolling(3, 0));
    QVERIFY(nothingMore(3));

    const KtcLinkStats stats = statsOf(3);
    // Noise must have reached the link, counted as garbage bytes and bad frames, yet no read was
    // lost.
    QCOMPARE(stats.lostReads, 0u);
    QVERIFY(stats.garbageBytes > 0);
    QVERIFY(stats.badFrames > 0);
    QVERIFY(ktcDestroyComm(3));
    QVERIFY(reader.stop());
}

void TstKtcommLink::deviceLost_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("reader leaves when done") << false;
    QTest::newRow("reader killed") << true;
}

void TstKtcommLink::deviceLost()
{
    QFETCH(bool, killed);

    const QString reads = "100,21,S,1\n200,21,E,1\n300,22,S,1\n400,22,E,1\n";
    EmulatorProcess reader;
    // --exit-when-done lets the emulator end after its last read; the other row kills it instead.
    QVERIFY(reader.start(3, {"--burst", "--exit-when-done", "--scenario", scenario(reads)}));
    QVERIFY(ktcCreateCommEx(3, 0, 9600));
    QVERIFY(ktcIsCommExist(3));
    QVERIFY(ktcEnablePolling(3, 1));
    // All four reads must be queued in the library before the device goes, so the later takeReads
    // can only get them from that queue.
    QTRY_COMPARE(statsOf(3).readsPending, 4u);
    if (killed) {
        reader.kill();
        lapix::comport::unlink("COM3"); // a killed reader cannot clean up after itself
    } else {
        QVERIFY(ktcEnablePolling(3, 0));
        // A normal exit returns 0 and removes its own map entry.
        QCOMPARE(reader.finish(), 0);
        QVERIFY(!inMap("COM3"));
    }
    QTRY_COMPARE(statsOf(3).deviceLost, std::uint8_t(1));
    QVERIFY(statsOf(3).ioErrors > 0);

    std::uint32_t day = 0;
    std::uint32_t clock = 0;
    // Calls that need the reader fail after the loss.
    QVERIFY(!ktcGetTime(3, &day, &clock));
    QVERIFY(!ktcIsCommExist(3));
    QVERIFY(!ktcEnablePolling(3, 1));
    // Reads taken off the line before are still handed out.
    QCOMPARE(takeReads(3, 4).size(), 4);
    QVERIFY(nothingMore(3, 0));
    // Release still succeeds once; a second release fails as on any closed port.
    QVERIFY(ktcDestroyComm(3));
    QVERIFY(!ktcDestroyComm(3));
}

void TstKtcommLink::badScenario_data()
{
    QTest::addColumn<QString>("reads");
    QTest::addColumn<QString>("where");

    QTest::newRow("field missing") << "100,5,S\n" << ":1:";
    QTest::newRow("past midnight") << "# late\n86400000,5,S,0\n" << ":2:";
    QTest::newRow("tag over 16 bits") << "100,5,S,0\n\n100,65536,S,0\n" << ":3:";
    QTest::newRow("event letter") << "100,5,X,0\n" << ":1:";
    QTest::newRow("pwstat over a byte") << "100,5,S,256\n" << ":1:";
}

void TstKtcommLink::badScenario()
{
    QFETCH(QString, reads);
    QFETCH(QString, where);

    EmulatorProcess reader;
    // start() fails on a bad scenario; the emulator exits with 2 and leaves no map entry.
    QVERIFY(!reader.start(3, {"--scenario", scenario(reads)}));
    QCOMPARE(reader.finish(), 2);
    QVERIFY2(reader.errors().contains(where), qPrintable(reader.errors()));
    QVERIFY(!inMap("COM3"));
}

// Numbered reads as "seq:tag,event", taken until count have come or the time is up.
static QStringList takeNumbered(std::int32_t port, qsizetype count, std::uint32_t *memory = nullptr)
{
    QStringList reads;
    QDeadlineTimer deadline(20000);
    while (reads.size() < count && !deadline.hasExpired()) {
        KtcRead r{};
        if (ktcGetRead(port, &r)) {
            reads << QString("%1:%2,%3").arg(r.seq).arg(r.tag).arg(r.event);
            // memory ends up holding the memory value of the last read taken; with no read it
            // keeps what the caller passed.
            if (memory)
                *memory = r.memory;
        } else {
            QTest::qWait(10);
        }
    }
    return reads;
}

void TstKtcommLink::rewind_data()
{
    QTest::addColumn<bool>("sameMemory");
    QTest::addColumn<std::uint32_t>("from");
    QTest::addColumn<QStringList>("again");

    // The six reads are numbered 0 to 5; from is the first number to send again, so 6 asks for
    // nothing.
    QTest::newRow("from read 2") << true << 2u << QStringList{"2:1002,83", "3:1002,69", "4:1003,83", "5:1003,69"};
    QTest::newRow("from the first") << true << 0u
                                    << QStringList{"0:1001,83", "1:1001,69", "2:1002,83", "3:1002,69",
                                                   "4:1003,83", "5:1003,69"};
    QTest::newRow("nothing after the last") << true << 6u << QStringList{};
    // Another memory (a reader restarted since): it goes on, nothing is sent again.
    QTest::newRow("another memory") << false << 2u << QStringList{};
}

// A host that lost reads (the station stopped, its buffers gone) reopens the
// port and asks for every read from a number on; those come again, numbered,
// and nothing else does.
void TstKtcommLink::rewind()
{
    QFETCH(bool, sameMemory);
    QFETCH(std::uint32_t, from);
    QFETCH(QStringList, again);

    EmulatorProcess reader;
    QVERIFY(reader.start(3, {"--scenario",
                                  scenario("1,1001,S,1\n2,1001,E,1\n3,1002,S,1\n4,1002,E,1\n5,1003,S,1\n6,1003,E,1\n"),
                                  "--burst"}));
    const std::int32_t port = 3;
    QVERIFY(ktcCreateCommEx(port, 0, 9600));
    QVERIFY(ktcIsCommExist(port));
    std::uint32_t version = 0;
    QVERIFY(ktcGetReaderVersion(port, &version));
    QCOMPARE(version, 2u);
    // A fresh host knows no memory: numbered reads from the first unsent one on.
    std::uint32_t memory = 0, next = 99;
    std::uint8_t rewound = 1;
    // Memory 0 asks for no rewind: the call reports the reader's memory, nonzero, with next 0 and
    // rewound 0, which is how a fresh host learns the memory to keep.
    QVERIFY(ktcRewind(port, 0, 0, &memory, &next, &rewound));
    QVERIFY(memory != 0);
    QCOMPARE(next, 0u);
    QCOMPARE(rewound, std::uint8_t(0));
    QVERIFY(ktcEnablePolling(port, 1));
    std::uint32_t readMemory = 0;
    QCOMPARE(takeNumbered(port, 6, &readMemory),
             (QStringList{"0:1001,83", "1:1001,69", "2:1002,83", "3:1002,69", "4:1003,83", "5:1003,69"}));
    // Every numbered read carries the memory ktcRewind reported.
    QCOMPARE(readMemory, memory);

    // The station went away without taking anything more; another opens the port.
    QVERIFY(ktcDestroyComm(port));
    QVERIFY(ktcCreateCommEx(port, 0, 9600));
    QVERIFY(ktcIsCommExist(port));
    // For the other-memory row memory + 1 is passed, a value this reader does not have.
    QVERIFY(ktcRewind(port, sameMemory ? memory : memory + 1, from, nullptr, &next, &rewound));
    // Rewound only for the known memory with from ≤ 6; next is from capped at 6, or 6 for an
    // unknown memory: from 2 gives next 2 and reads 2 to 5 again.
    QCOMPARE(bool(rewound), sameMemory && from <= 6);
    QCOMPARE(next, sameMemory ? std::min(from, 6u) : 6u);
    QVERIFY(ktcEnablePolling(port, 1));
    QCOMPARE(takeNumbered(port, again.size()), again);
    // Nothing beyond the repeated reads arrives, and none count as lost.
    QVERIFY(nothingMore(port));
    QCOMPARE(statsOf(port).lostReads, 0u);
    QVERIFY(reader.stop());
}

// A reader of version 1 has no memory: rewinding fails, reads come as always, unnumbered.
void TstKtcommLink::oldReader()
{
    EmulatorProcess reader;
    QVERIFY(reader.start(3, {"--scenario", scenario("1,1001,S,1\n2,1001,E,1\n"), "--burst", "--protocol", "1"}));
    const std::int32_t port = 3;
    QVERIFY(ktcCreateCommEx(port, 0, 9600));
    QVERIFY(ktcIsCommExist(port));
    std::uint32_t version = 0;
    QVERIFY(ktcGetReaderVersion(port, &version));
    QCOMPARE(version, 1u);
    // Rewinding fails even with every output null.
    QVERIFY(!ktcRewind(port, 0, 0, nullptr, nullptr, nullptr));
    QVERIFY(ktcEnablePolling(port, 1));
    // Set to 1 first so the check shows takeNumbered wrote 0: version-1 reads carry no memory, yet
    // are numbered from 0.
    std::uint32_t memory = 1;
    QCOMPARE(takeNumbered(port, 2, &memory), (QStringList{"0:1001,83", "1:1001,69"}));
    QCOMPARE(memory, 0u);
    QVERIFY(reader.stop());
}

QTEST_GUILESS_MAIN(TstKtcommLink)
#include "tst_ktcomm_link.moc"
