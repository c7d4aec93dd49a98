// lapix-bench-big-race: one measured run of bench/big-race. The real station
// (its windows on Qt's offscreen platform) starts on the race database that the
// Local data source names, filled by the script, and prints key=value lines.
//
//   lapix-bench-big-race startup
//       start-up time and resident memory once the main window's start is done
//   lapix-bench-big-race race --runners R --server-pid PID
//       start-up, then these phases one after the other, with the data check
//       window open and refreshing throughout; for each, the longest time the
//       event loop kept a 5 ms timer waiting:
//         datacheck     the window opened, then two refreshes;
//         open          the reader opened (bOpen) before each of the next two;
//         registration  200 new chips read in registration mode from a 16-bit
//                       reader sending as fast as it can;
//         drain         a backlog of 6,000 reads of registered chips;
//         export        the chip list as text and as a workbook, while the
//                       backlog drains;
//         hang          a stream of passings while the server is stopped
//                       (SIGSTOP) for 15 s and then goes on.
//
// Chip 10000+i is runner i.

#include "BenchRun.h"

#include "core/DatabaseError.h"
#include "database/OdbcConnection.h"
#include "lapix/serialline.h"
#include "window/ScriptRunner.h"
#include "window/ScriptedDialogService.h"
#include "window/Station.h"
#include "window/TForm5.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;

const QString Game = QStringLiteral("202612130");
constexpr int NewChips = 200;
constexpr quint32 FirstNewChip = 60001;
constexpr int BacklogReads = 6000;

using bench::die;
using bench::msSince;
using bench::statusKb;

// A count from the server, asked from a thread of its own every 20 ms, so that
// it is seen even while the station's event loop is busy.
class CountWatch
{
public:
    explicit CountWatch(QString sql) : m_sql(std::move(sql))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~CountWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    long count() const { return m_count; }
    // When the count first reached n (the default time point before that).
    Clock::time_point reached(long n) const
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_reached.lower_bound(n);
        return it == m_reached.end() ? Clock::time_point{} : it->second;
    }

private:
    void run()
    {
        OdbcConnection db;
        while (!m_stop) {
            try {
                if (!db.isOpen())
                    db.connect(QStringLiteral("VadevIzoda"), QStringLiteral("root"), QStringLiteral("noril"));
                const long n = db.exec(m_sql).rows.value(0).value(0).toString().toLong();
                if (n != m_count) {
                    std::lock_guard lock(m_mutex);
                    m_reached.emplace(n, Clock::now());
                    m_count = n;
                }
            } catch (const DatabaseError &) {
                db.disconnect();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    QString m_sql;
    std::atomic<long> m_count{-1};
    mutable std::mutex m_mutex;
    std::map<long, Clock::time_point> m_reached;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The result system's end of the output port, a pseudo-terminal linked as COM4
// whose bytes are read and dropped.
class OutputSink
{
public:
    OutputSink()
    {
        if (!m_line.ok() || !m_line.link("COM4"))
            die(QStringLiteral("cannot link COM4"));
        m_thread = std::thread([this] {
            char buffer[4096];
            while (!m_stop) {
                pollfd p{m_line.master(), POLLIN, 0};
                if (::poll(&p, 1, 20) > 0 && ::read(m_line.master(), buffer, sizeof buffer) < 0)
                    continue; // nothing there after all
            }
        });
    }
    ~OutputSink()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    lapix::serial::PseudoTerminal m_line;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The longest gap between two ticks of a 5 ms timer, per phase.
class LoopWatch
{
public:
    LoopWatch()
    {
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
        m_tick.start();
    }
    void enter(const char *phase) { m_phases.insert(phase); }
    void leave(const char *phase)
    {
        tick();
        m_phases.erase(phase);
    }
    double longest(const char *phase) const
    {
        const auto it = m_longest.find(phase);
        return it == m_longest.end() ? 0 : it->second;
    }

private:
    void tick()
    {
        const auto now = Clock::now();
        const double gap = msSince(m_last, now);
        for (const std::string &phase : m_phases)
            m_longest[phase] = std::max(m_longest[phase], gap);
        m_last = now;
    }

    QTimer m_tick;
    Clock::time_point m_last = Clock::now();
    std::set<std::string> m_phases;
    std::map<std::string, double> m_longest;
};

template <typename Cond>
bool waitUntil(QApplication &app, Cond cond, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        app.processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void runFor(QApplication &app, int ms)
{
    waitUntil(app, [] { return false; }, ms);
}

void play(QApplication &app, ScriptedDialogService &dialogs, TForm5 &form, const QString &file, const QString &text)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0)
        die(QStringLiteral("cannot write ") + file);
    f.close();
    ScriptRunner runner(dialogs, stdout);
    if (!runner.load(file))
        die(runner.errorText());
    bool done = false;
    QObject::connect(&runner, &ScriptRunner::finished, &app, [&] { done = true; });
    QObject::connect(&runner, &ScriptRunner::failed, &app, [](const QString &m) { die(m); });
    runner.start(form);
    while (!done)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// A reader on COM3 with 16-bit tags playing reads (reader time ms, tag, event).
class Reader
{
public:
    Reader(const QString &binDir, const QString &file, const std::vector<std::tuple<quint32, quint32, char>> &reads,
           bool burst)
    {
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            die(QStringLiteral("cannot write ") + file);
        for (const auto &[time, tag, event] : reads)
            f.write(QStringLiteral("%1,%2,%3,1\n").arg(time).arg(tag).arg(QLatin1Char(event)).toLatin1());
        f.close();
        QStringList args{"--port", "COM3", "--tag-mode", "16", "--scenario", file};
        if (burst)
            args << "--burst" << "--no-pacing";
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binDir + QStringLiteral("/lapix-reader-emulator"), args);
        QByteArray said;
        while (!said.contains("ready") && m_process.waitForReadyRead(10000))
            said += m_process.readAllStandardOutput();
        if (!said.contains("ready"))
            die(QStringLiteral("the reader emulator did not start"));
    }
    ~Reader()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
};

struct Options
{
    QString mode;
    int runners = 1000;
    int serverPid = 0;
};

Options parse(const QStringList &args)
{
    Options o;
    if (args.size() < 2)
        die(QStringLiteral("usage: startup|race [options]"));
    o.mode = args[1];
    for (int i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == "--runners") o.runners = args[i + 1].toInt();
        else if (args[i] == "--server-pid") o.serverPid = args[i + 1].toInt();
        else die(QStringLiteral("unknown option ") + args[i]);
    }
    return o;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options o = parse(app.arguments());
    const QString binDir = QCoreApplication::applicationDirPath();
    QTemporaryDir work;
    QFile boxes(work.filePath(QStringLiteral("boxes.txt")));
    if (!boxes.open(QIODevice::ReadWrite))
        die(QStringLiteral("cannot write the box list"));
    std::FILE *boxFile = fdopen(dup(boxes.handle()), "w");
    setvbuf(boxFile, nullptr, _IOLBF, 0);

    OutputSink output;
    ScriptedDialogService dialogs(boxFile);

    // The reader of the registrations is there from the start, so that its port is in the list.
    std::unique_ptr<Reader> registrationReader;
    if (o.mode == QLatin1String("race")) {
        std::vector<std::tuple<quint32, quint32, char>> reads;
        for (int k = 0; k < NewChips; ++k) {
            reads.emplace_back(36000000 + k * 100, FirstNewChip + k, 'S');
            reads.emplace_back(36000000 + k * 100 + 60, FirstNewChip + k, 'E');
        }
        registrationReader =
            std::make_unique<Reader>(binDir, work.filePath(QStringLiteral("register.csv")), reads, true);
    }

    // Start-up: from the data module's connection to the end of the first showing.
    const long rssBefore = statusKb("VmRSS:");
    const auto started = Clock::now();
    auto station = std::make_unique<Station>(dialogs, work.filePath(QStringLiteral("Lapix.ini")));
    TForm5 &form = station->form();
    form.show();
    auto *eTCode = form.findChild<QLineEdit *>(QStringLiteral("eTCode"));
    if (!eTCode || !waitUntil(app, [&] { return eTCode->text() == Game; }, 600000))
        die(QStringLiteral("the start-up did not show the running tournament"));
    std::printf("startup_ms=%.1f\n", msSince(started, Clock::now()));
    std::printf("startup_rss_kb=%ld\nrss_before_kb=%ld\n", statusKb("VmRSS:"), rssBefore);
    if (o.mode == QLatin1String("startup"))
        return 0;

    LoopWatch loop;
    const auto click = [&form](const char *name) {
        auto *button = form.findChild<QAbstractButton *>(QLatin1String(name));
        if (!button)
            die(QStringLiteral("no button ") + QLatin1String(name));
        button->click();
    };
    play(app, dialogs, form, work.filePath(QStringLiteral("setup.script")),
         QStringLiteral("select RGlast 2\nclick CuteButton2\ncheck CkBfin on\ncheck CkBCR on\n"
                        "select cbxrate 1\nselect cbTMRPort \"COM4\"\nselect rgSel 0\n"
                        "select cbTagPort \"COM3\"\n"));

    // The data check window, opened and refreshed twice (every 5 s).
    loop.enter("datacheck");
    loop.enter("all");
    click("CuteButton3");
    runFor(app, 11000);
    loop.leave("datacheck");

    // 200 new chips in registration mode.
    {
        CountWatch chips(QStringLiteral("select count(*) from tagid_zek"));
        waitUntil(app, [&] { return chips.count() >= 0; }, 30000);
        const long before = chips.count();
        play(app, dialogs, form, work.filePath(QStringLiteral("register.script")),
             QStringLiteral("check CkBtip on\n"));
        loop.enter("open");
        play(app, dialogs, form, work.filePath(QStringLiteral("open1.script")),
             QStringLiteral("click bOpen\nwaitfor bClose enabled 20000\n"));
        loop.leave("open");
        loop.enter("registration");
        if (!waitUntil(app, [&] { return chips.count() >= before + NewChips; }, 600000))
            die(QStringLiteral("only %1 of %2 chips were registered").arg(chips.count() - before).arg(NewChips));
        loop.leave("registration");
        const double ms = msSince(chips.reached(before + 1), chips.reached(before + NewChips));
        std::printf("registration_ms=%.1f\nregistration_reads=%d\n", ms, 2 * NewChips);
        play(app, dialogs, form, work.filePath(QStringLiteral("close1.script")),
             QStringLiteral("click bClose\nwaitfor bOpen enabled 60000\ncheck CkBtip off\n"));
        registrationReader.reset();
    }

    // A backlog of passings of registered chips, with both exports while it drains.
    {
        CountWatch stored(QStringLiteral("select count(*) from tag where tcode = '") + Game + QStringLiteral("'"));
        waitUntil(app, [&] { return stored.count() >= 0; }, 30000);
        const long before = stored.count();
        std::vector<std::tuple<quint32, quint32, char>> reads;
        for (int k = 0; int(reads.size()) < BacklogReads; ++k) {
            const quint32 chip = 10000 + quint32(k % o.runners) + 1;
            reads.emplace_back(37000000 + k * 100, chip, 'S');
            reads.emplace_back(37000000 + k * 100 + 60, chip, 'E');
        }
        Reader reader(binDir, work.filePath(QStringLiteral("backlog.csv")), reads, true);
        loop.enter("open");
        play(app, dialogs, form, work.filePath(QStringLiteral("open2.script")),
             QStringLiteral("click bOpen\nwaitfor bClose enabled 20000\n"));
        loop.leave("open");
        loop.enter("drain");
        if (!waitUntil(app, [&] { return stored.count() >= before + 200; }, 600000))
            die(QStringLiteral("the backlog does not drain"));

        loop.enter("export");
        const QString text = work.filePath(QStringLiteral("chips.txt"));
        dialogs.queueAnswer(ScriptedDialogService::Answer::File, text);
        click("CuteButton5");
        if (!waitUntil(app, [&] { return QFile(text).size() > 0; }, 600000))
            die(QStringLiteral("the text export was not written"));
        boxes.seek(0);
        const qsizetype boxesBefore = boxes.readAll().count("エクセルデータ作成が終了しました。");
        // The export buttons may wait while an export runs.
        auto *book = form.findChild<QAbstractButton *>(QStringLiteral("CuteButton7"));
        if (!book
            || !waitUntil(
                app, [book] { return book->isEnabled(); }, 600000))
            die(QStringLiteral("the workbook export cannot be started"));
        click("CuteButton7");
        if (!waitUntil(app, [&] {
                boxes.seek(0);
                return boxes.readAll().count("エクセルデータ作成が終了しました。") > boxesBefore;
            }, 600000))
            die(QStringLiteral("the workbook export did not end"));
        loop.leave("export");

        if (!waitUntil(app, [&] { return stored.count() >= before + BacklogReads; }, 1800000))
            die(QStringLiteral("only %1 of %2 reads were stored").arg(stored.count() - before).arg(BacklogReads));
        loop.leave("drain");
        play(app, dialogs, form, work.filePath(QStringLiteral("close2.script")),
             QStringLiteral("click bClose\nwaitfor bOpen enabled 60000\n"));
    }

    // Passings at the reader's own pace while the server stops for 15 s.
    if (o.serverPid > 0) {
        boxes.seek(0);
        const qsizetype errorsBefore = boxes.readAll().count("\nerror: ");
        const int now = QTime::currentTime().msecsSinceStartOfDay();
        std::vector<std::tuple<quint32, quint32, char>> reads;
        for (int k = 0; k < 400; ++k) {
            const quint32 t = quint32(now + 2000 + k * 100);
            const quint32 chip = 10000 + quint32((k * 7) % o.runners) + 1;
            reads.emplace_back(t, chip, 'S');
            reads.emplace_back(t + 60, chip, 'E');
        }
        Reader reader(binDir, work.filePath(QStringLiteral("stream.csv")), reads, false);
        play(app, dialogs, form, work.filePath(QStringLiteral("open3.script")),
             QStringLiteral("click bOpen\nwaitfor bClose enabled 20000\n"));
        runFor(app, 5000);
        loop.enter("hang");
        ::kill(o.serverPid, SIGSTOP);
        runFor(app, 15000);
        ::kill(o.serverPid, SIGCONT);
        runFor(app, 15000);
        loop.leave("hang");
        boxes.seek(0);
        std::printf("hang_error_boxes=%lld\n",
                    static_cast<long long>(boxes.readAll().count("\nerror: ") - errorsBefore));
        play(app, dialogs, form, work.filePath(QStringLiteral("close3.script")),
             QStringLiteral("click bClose\nwaitfor bOpen enabled 60000\n"));
    }
    loop.leave("all");

    for (const char *phase : {"datacheck", "open", "registration", "drain", "export", "hang", "all"})
        std::printf("longest_wait_%s_ms=%.1f\n", phase, loop.longest(phase));
    std::printf("rss_end_kb=%ld\nhwm_kb=%ld\n", statusKb("VmRSS:"), statusKb("VmHWM:"));
    station.reset();
    return 0;
}
