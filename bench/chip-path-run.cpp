// lapix-bench-chip-path: one measured run of bench/chip-path. The real station
// (its windows on Qt's offscreen platform) takes a generated burst or paced
// stream of reads from lapix-reader-emulator on COM3 and sends its timer lines
// to a pseudo-terminal on COM4 held here. It prints key=value lines; the script
// turns them into ratios.
//
//   lapix-bench-chip-path drain --reads N --runners R [--foreign EVERY] [--rss-at N] [--slice-transactions 0]
//   lapix-bench-chip-path paced --per-minute F --seconds S --runners R [--rate-index I] [--at MS]
// A second station on the same line runs beside the first as its standby with
// --standby 1: its reader on COM5 reads every crossing --delay ms later, its
// timer lines go to COM6; a paced pair shares its schedule through --at (the
// local time of day of the first finisher).
//
// The race database is the one the Local data source names, filled by the
// script: chip 100000+i is runner i, class 1 runs 99 laps, class 2 finishes at
// its first passing.

#include "BenchRun.h"

#include "chippath/PollingLoop.h"
#include "core/DatabaseError.h"
#include "core/uLog.h"
#include "database/OdbcConnection.h"
#include "database/TDM1.h"
#include "lapix/serialline.h"
#include "window/ScriptRunner.h"
#include "window/ScriptedDialogService.h"
#include "window/Station.h"
#include "window/TForm5.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;

const QString Game = QStringLiteral("202612130");
constexpr quint32 ForeignChip = 999999;
constexpr int EndAfterMid = 150; // the end event follows the passing's midpoint by this much

using bench::die;
using bench::msSince;
using bench::statusKb;

// The server's statement counters.
std::map<QString, qint64> counters(OdbcConnection &db)
{
    const auto r = db.exec(QStringLiteral(
        "SHOW GLOBAL STATUS WHERE Variable_name IN ('Questions','Com_select','Com_insert','Com_update',"
        "'Com_commit','Com_rollback','Com_set_option','Com_stmt_prepare','Com_stmt_execute','Com_stmt_close',"
        "'Com_begin')"));
    std::map<QString, qint64> m;
    for (const auto &row : r.rows)
        m[row[0].toString()] = row[1].toString().toLongLong();
    return m;
}

// Watches Default.log from a thread of its own, so that the time of every stored
// read is seen even while the station's event loop is busy: the station writes
// one "insert into tag (" entry per read it stores.
class LogWatch
{
public:
    LogWatch(QString path, int expected, int rssAt) : m_path(std::move(path)), m_rssAt(rssAt)
    {
        m_times.resize(size_t(expected) + 1);
        m_thread = std::thread([this] { run(); });
    }
    ~LogWatch()
    {
        m_stop = true;
        m_thread.join();
    }
    int count() const { return m_count; }
    Clock::time_point at(int n) const { return m_times[size_t(n)]; }
    long rssAt() const { return m_rssKb; }

private:
    void run()
    {
        static const QByteArray needle("insert into tag (");
        QByteArray tail;
        qint64 offset = 0;
        while (!m_stop) {
            QFile f(m_path);
            if (f.open(QIODevice::ReadOnly) && f.size() > offset) {
                f.seek(offset);
                const QByteArray more = f.readAll();
                offset += more.size();
                const QByteArray text = tail + more;
                const auto now = Clock::now();
                for (qsizetype i = text.indexOf(needle); i >= 0; i = text.indexOf(needle, i + 1)) {
                    const int n = m_count + 1;
                    if (size_t(n) < m_times.size())
                        m_times[size_t(n)] = now;
                    if (n == m_rssAt)
                        m_rssKb = statusKb("VmRSS:");
                    m_count = n;
                }
                tail = text.right(needle.size() - 1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    QString m_path;
    int m_rssAt;
    std::vector<Clock::time_point> m_times;
    std::atomic<int> m_count{0};
    std::atomic<long> m_rssKb{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The result system's end of the output port: a pseudo-terminal linked as COM4 (COM6 for a standby).
// A pseudo-terminal does not pace, so the bytes are timed here as the line would
// carry them at the bit rate the station set on the port (10 bits a byte).
class OutputLine
{
public:
    struct Line
    {
        QByteArray text;
        int arrivalMs; // local time of day when its last byte is through
    };

    explicit OutputLine(const std::string &port)
    {
        if (!m_line.ok())
            die(QStringLiteral("no pseudo-terminal"));
        if (!m_line.link(port))
            die(QStringLiteral("cannot link ") + QString::fromStdString(port));
        m_thread = std::thread([this] { run(); });
    }
    ~OutputLine()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    int bitRate() const { return m_bitRate; }

private:
    void run()
    {
        QByteArray partial;
        Clock::time_point busyUntil{};
        while (!m_stop) {
            pollfd p{m_line.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(m_line.master(), buffer, sizeof buffer);
            if (n <= 0)
                continue;
            const auto now = Clock::now();
            const int localMs = QTime::currentTime().msecsSinceStartOfDay();
            termios t{};
            if (::tcgetattr(m_line.terminal(), &t) == 0)
                m_bitRate = cfgetospeed(&t) == B9600 ? 9600 : cfgetospeed(&t) == B2400 ? 2400 : 0;
            const double byteNs = m_bitRate > 0 ? 10.0e9 / m_bitRate : 0;
            Clock::time_point done = std::max(busyUntil, now);
            for (ssize_t i = 0; i < n; ++i) {
                done += std::chrono::nanoseconds(qint64(byteNs));
                partial += buffer[i];
                if (buffer[i] == '\r') {
                    std::lock_guard lock(m_mutex);
                    m_lines.push_back({partial, localMs + int(msSince(now, done))});
                    partial.clear();
                }
            }
            busyUntil = done;
        }
    }

    lapix::serial::PseudoTerminal m_line;
    std::atomic<int> m_bitRate{0};
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct Options
{
    QString mode;
    int reads = 6000, runners = 1000, foreignEvery = 0, rssAt = 0;
    int perMinute = 700, seconds = 30, rateIndex = 0;
    int perRunner = 1; // passings of a runner in a row, two minutes apart on the reader clock
    bool sliceTransactions = true;
    bool standby = false;
    int delay = 150; // a standby's reads after the main's
    int at = -1;     // paced: the first finisher's local time of day (ms)
};

Options parse(const QStringList &args)
{
    Options o;
    if (args.size() < 2)
        die(QStringLiteral("usage: drain|paced [options]"));
    o.mode = args[1];
    for (int i = 2; i + 1 < args.size(); i += 2) {
        const QString &k = args[i];
        const int v = args[i + 1].toInt();
        if (k == "--reads") o.reads = v;
        else if (k == "--runners") o.runners = v;
        else if (k == "--foreign") o.foreignEvery = v;
        else if (k == "--rss-at") o.rssAt = v;
        else if (k == "--per-minute") o.perMinute = v;
        else if (k == "--seconds") o.seconds = v;
        else if (k == "--rate-index")
            o.rateIndex = v;
        else if (k == "--slice-transactions") o.sliceTransactions = v != 0;
        else if (k == "--standby") o.standby = v != 0;
        else if (k == "--delay") o.delay = v;
        else if (k == "--at") o.at = v;
        else if (k == "--per-runner")
            o.perRunner = std::max(1, v);
        else die(QStringLiteral("unknown option ") + k);
    }
    return o;
}

struct Read
{
    quint32 time, tag;
    char event;
};

QString scenarioText(const std::vector<Read> &reads)
{
    QString s;
    for (const Read &r : reads)
        s += QStringLiteral("%1,%2,%3,1\n").arg(r.time).arg(r.tag).arg(QLatin1Char(r.event));
    return s;
}

// Runs the script's actions on the station and waits until they are done.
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
    // A step that failed says what the reader frame showed, if anything.
    QObject::connect(&runner, &ScriptRunner::failed, &app, [&form](const QString &m) {
        const auto *message = form.findChild<QLabel *>(QStringLiteral("lMess"));
        die(message && message->isVisible() ? m + QStringLiteral(" (") + message->text() + QLatin1Char(')') : m);
    });
    runner.start(form);
    while (!done)
        app.processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// Waits in the event loop until cond holds; the station runs meanwhile.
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

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Options o = parse(app.arguments());
    const QString binDir = QCoreApplication::applicationDirPath();
    QTemporaryDir work;

    OdbcConnection probe;
    try {
        probe.connect(QStringLiteral("VadevIzoda"), QStringLiteral("root"), QStringLiteral("noril"));
    } catch (const DatabaseError &e) {
        die(e.message());
    }

    // The floor: one round trip of the same connector, on the same server, now,
    // as the station executes (SELECT ? prepared once, then bound and executed)
    // and as a statement sent whole (SELECT 1, which the connector prepares,
    // executes and closes).
    const auto floor = [&probe](const char *key) {
        const auto before = counters(probe);
        const auto mid = counters(probe);
        const qint64 overhead = mid.at("Questions") - before.at("Questions");
        constexpr int n = 2000;
        const auto measure = [&](const char *kind, const std::function<void(int)> &statement) {
            const auto start = counters(probe);
            std::vector<double> us;
            for (int i = 0; i < n; ++i) {
                const auto t = Clock::now();
                statement(i);
                us.push_back(msSince(t, Clock::now()) * 1000);
            }
            const auto end = counters(probe);
            std::printf("%s_%s_floor_us=%.1f\n", key, kind, percentile(us, 0.5));
            std::printf("questions_per_%s=%.3f\n", kind,
                        double(end.at("Questions") - start.at("Questions") - overhead) / n);
        };
        measure("direct", [&](int) { probe.exec(QStringLiteral("SELECT 1")); });
        measure("prepared", [&](int i) { probe.query(QStringLiteral("SELECT ?"), {QString::number(i)}); });
        return overhead;
    };
    const qint64 snapshotCost = floor("before");

    std::vector<Read> reads;
    int stored = 0;
    int firstLocalMs = 0;
    if (o.mode == QLatin1String("drain")) {
        // Every runner passes in turn, 100 ms apart, far beyond any minimum lap;
        // with perRunner, a runner's passings come in a row, two minutes apart.
        for (int k = 0; int(reads.size()) < o.reads; ++k) {
            const int runner = k / o.perRunner % o.runners;
            const int lap = k / o.perRunner / o.runners * o.perRunner + k % o.perRunner;
            const quint32 t = o.perRunner == 1 ? 36000000 + quint32(k) * 100
                                               : 36000000 + quint32(lap) * 120000 + quint32(runner) * 10;
            const bool foreign = o.foreignEvery > 0 && k % o.foreignEvery == o.foreignEvery - 1;
            const quint32 chip = foreign ? ForeignChip : 100000 + quint32(runner) + 1;
            reads.push_back({t, chip, 'S'});
            reads.push_back({t + 60, chip, 'E'});
            if (!foreign)
                stored += 2;
        }
    } else {
        // Finishers of class 2, evenly spread, from a few seconds on.
        const int finishers = o.perMinute * o.seconds / 60;
        firstLocalMs = o.at >= 0 ? o.at : QTime::currentTime().msecsSinceStartOfDay() + 6000;
        if (firstLocalMs + o.seconds * 1000 + 60000 > 86400000)
            die(QStringLiteral("too close to midnight for a paced run"));
        const QString started = QTime::fromMSecsSinceStartOfDay(firstLocalMs - 600000).toString("hh:mm:ss.zzz0");
        probe.execute(QStringLiteral("UPDATE result SET class1 = 2, startedtime = '%1' WHERE tcode = '%2'")
                          .arg(started, Game));
        for (int k = 0; k < finishers; ++k) {
            const quint32 mid = quint32(firstLocalMs + qint64(k) * 60000 / o.perMinute);
            const quint32 chip = 100000 + quint32(k % o.runners) + 1;
            reads.push_back({mid - EndAfterMid, chip, 'S'});
            reads.push_back({mid + EndAfterMid, chip, 'E'});
            stored += 2;
        }
    }
    if (o.standby)
        for (Read &r : reads)
            r.time += quint32(o.delay);
    const QString readerPort = o.standby ? QStringLiteral("COM5") : QStringLiteral("COM3");
    const QString outputPort = o.standby ? QStringLiteral("COM6") : QStringLiteral("COM4");
    const QString scenario = work.filePath(QStringLiteral("reads.csv"));
    {
        QFile f(scenario);
        if (!f.open(QIODevice::WriteOnly) || f.write(scenarioText(reads).toLatin1()) < 0)
            die(QStringLiteral("cannot write the scenario"));
    }

    OutputLine output(outputPort.toStdString());
    QProcess emulator;
    QStringList emulatorArgs{"--port", readerPort, "--tag-mode", "24", "--scenario", scenario};
    if (o.mode == QLatin1String("drain"))
        emulatorArgs << "--burst" << "--no-pacing";
    emulator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    emulator.start(binDir + QStringLiteral("/lapix-reader-emulator"), emulatorArgs);
    QByteArray said;
    while (!said.contains("ready") && emulator.waitForReadyRead(10000))
        said += emulator.readAllStandardOutput();
    if (!said.contains("ready"))
        die(QStringLiteral("the reader emulator did not start"));

    ScriptedDialogService dialogs;
    {
        // No output port at start-up (an empty name keeps none): the setup script chooses it.
        QFile ini(work.filePath(QStringLiteral("Lapix.ini")));
        if (!ini.open(QIODevice::WriteOnly)
            || ini.write(o.standby ? "[Port]\nTmrPortName=\nLineRole=1\n" : "[Port]\nTmrPortName=\n") < 0)
            die(QStringLiteral("cannot write the settings"));
    }
    auto station = std::make_unique<Station>(dialogs, work.filePath(QStringLiteral("Lapix.ini")));
    station->setSliceTransactions(o.sliceTransactions);
    TForm5 &form = station->form();
    form.show();
    app.processEvents();
    const QString logPath = form.StationLog().folder() + form.StationLog().fileName();
    QFile::remove(logPath);

    play(app, dialogs, form, work.filePath(QStringLiteral("setup.script")),
         QStringLiteral("select RGlast 2\nclick CuteButton2\ncheck CkBfin on\ncheck CkBCR on\n"
                        "select cbxrate %1\nselect cbTMRPort \"%2\"\nselect rgSel 1\n"
                        "select cbTagPort \"%3\"\n")
             .arg(o.rateIndex)
             .arg(outputPort, readerPort));

    const auto before = counters(probe);
    const long rssStart = statusKb("VmRSS:");
    LogWatch watch(logPath, stored, o.rssAt);

    // The longest time the station's event loop left a 5 ms timer waiting while reads were in hand.
    double longestWaitMs = 0;
    Clock::time_point lastTick = Clock::now();
    int lastCount = 0;
    const auto onTick = [&] {
        const auto now = Clock::now();
        const int n = watch.count();
        // A wait counts when reads were stored during it and the last was not yet in.
        if (n > 0 && lastCount < stored)
            longestWaitMs = std::max(longestWaitMs, msSince(lastTick, now));
        lastTick = now;
        lastCount = n;
    };
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, onTick);
    tick.start();

    play(app, dialogs, form, work.filePath(QStringLiteral("open.script")),
         QStringLiteral("click bOpen\nwaitfor bClose enabled 20000\n"));
    const int timeoutMs = o.mode == QLatin1String("drain") ? 1800000 : (o.seconds + 600) * 1000;
    if (!waitUntil(app, [&] { return watch.count() >= stored; }, timeoutMs))
        die(QStringLiteral("only %1 of %2 reads were stored").arg(watch.count()).arg(stored));
    onTick(); // the wait that ended with the last read
    tick.stop();
    const auto after = counters(probe);

    const int finishers = stored / 2;
    // A standby beside a main that reads every crossing sends none.
    if (o.mode == QLatin1String("paced") && !o.standby) {
        // Two lines per finisher: the finish and its run time.
        waitUntil(app, [&] { return int(output.lines().size()) >= 2 * finishers; }, (o.seconds + 600) * 1000);
    }
    play(app, dialogs, form, work.filePath(QStringLiteral("close.script")),
         QStringLiteral("click bClose\nwaitfor bOpen enabled 60000\n"));

    const double drainMs = msSince(watch.at(1), watch.at(stored));
    const qint64 questions = after.at("Questions") - before.at("Questions") - snapshotCost;
    std::printf("reads=%d\nstored=%d\n", int(reads.size()), stored);
    std::printf("drain_ms=%.1f\n", drainMs);
    std::printf("first_6000_ms=%.1f\n", stored >= 6000 ? msSince(watch.at(1), watch.at(6000)) : drainMs);
    std::printf("questions=%lld\n", static_cast<long long>(questions));
    for (const auto &[name, value] : after)
        std::printf("delta_%s=%lld\n", qPrintable(name), static_cast<long long>(value - before.at(name)));
    std::printf("longest_wait_ms=%.1f\n", longestWaitMs);
    std::printf("rss_start_kb=%ld\nrss_at_kb=%ld\nrss_end_kb=%ld\nhwm_kb=%ld\n", rssStart, watch.rssAt(),
                statusKb("VmRSS:"), statusKb("VmHWM:"));

    if (o.mode == QLatin1String("paced")) {
        std::vector<double> latencies;
        for (const auto &line : output.lines()) {
            // " 0001 C1  10:15:00.1500 00\r": the finish; its end event came EndAfterMid later.
            const QList<QByteArray> parts = line.text.simplified().split(' ');
            if (parts.size() < 3 || parts[1] != "C1")
                continue;
            const QTime mid = QTime::fromString(QString::fromLatin1(parts[2].left(12)), QStringLiteral("hh:mm:ss.zzz"));
            latencies.push_back(line.arrivalMs - (mid.msecsSinceStartOfDay() + EndAfterMid));
        }
        std::printf("finish_lines=%d\nout_bit_rate=%d\n", int(latencies.size()), output.bitRate());
        std::printf("latency_p50_ms=%.1f\nlatency_p99_ms=%.1f\n", percentile(latencies, 0.5),
                    percentile(latencies, 0.99));
    }
    floor("after");

    station.reset();
    emulator.terminate();
    emulator.waitForFinished(5000);
    return 0;
}
