/*
 * Builds one station's chip path for tests and drives it through the reader emulator. The
 * constructor fills the station state and makes either a PollingLoop or a ChipPathThread whose
 * outbox writes through a FunctionLinePort; both get the same send lambda, which keeps each timer
 * line's bytes in sent. start writes the scenario, launches the emulator, opens the reader and
 * starts Timer1, while open does the last two steps on an emulator already running. The destructor
 * stops Timer1 and ends the thread before it destroys the reader.
 */
#include "ChipPathRig.h"

#include "TestRaceDb.h"

#include "chippath/PollingLoop.h"
#include "core/ChipPathRules.h"
#include "core/uLog.h"
#include "output/TimerLineOutbox.h"
#include "output/TimerLines.h"
#include "reader/TagReader.h"
#include "station/ChipPathThread.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

ChipPathRig::ChipPathRig(TDM1 &dm, TLog &log, Options chosen) : options(chosen)
{
    state.GameCode = QStringLiteral("202612130");
    state.ReaderPort = options.port;
    state.EventKind = options.eventKind;
    state.ProcessMode = chip::AllButStart;
    state.CarriageReturnOn = 1;
    state.TmrSendFinish = 1;
    state.TmrSendStart = 1;
    state.setMinLap(1, QStringLiteral("00:01:00"));
    timer1.setInterval(options.tickMs);
    // The return value tells the output whether the line was taken; while portUp is false nothing
    // joins sent and onSent is not called.
    const auto send = [this](const QString &line) {
        if (portUp) {
            const QByteArray bytes = TimerLineBytes(line);
            sent += bytes;
            if (onSent)
                onSent(bytes);
        }
        return portUp;
    };
    // Only one of m_loop and m_thread is made, so only the accessor that matches options.thread
    // may be used.
    if (options.thread) {
        m_port = std::make_unique<FunctionLinePort>(send);
        // The outbox keeps a reference to *m_port; members are destroyed in reverse order, so the
        // outbox goes before the port.
        m_outbox = std::make_unique<TimerLineOutbox>(*m_port);
        m_thread = std::make_unique<ChipPathThread>(dm, state, view, dialogs, log, timer1, *m_outbox);
    } else {
        m_loop = std::make_unique<PollingLoop>(dm, state, view, dialogs, log, timer1, send);
    }
}

ChipPathRig::~ChipPathRig()
{
    // Timer1 is stopped first so that no tick can start a run while the thread and reader are
    // being torn down.
    timer1.stop();
    m_thread.reset(); // waits for its run under way, which may be polling the reader
    // This runs after the thread is reset, so no run can still be polling the reader when it is
    // destroyed.
    TagReader::destroy(options.port);
}

bool ChipPathRig::start(const QByteArray &reads, const Play &play)
{
    QFile scenario(dir.filePath(QStringLiteral("reads.csv")));
    // A short write counts as failure, so the emulator never plays a cut-off scenario.
    if (!scenario.open(QIODevice::WriteOnly) || scenario.write(reads) != reads.size())
        return false;
    scenario.close();
    QStringList arguments{QStringLiteral("--scenario"), scenario.fileName()};
    if (!play.paced)
        arguments << QStringLiteral("--no-pacing");
    if (play.burst)
        arguments << QStringLiteral("--burst");
    if (play.speed != 1)
        arguments << QStringLiteral("--speed") << QString::number(play.speed);
    if (!emulator.start(options.port, arguments + play.more))
        return false;

    if (!openReader(play.clock))
        return false;
    if (play.whole) {
        QDeadlineTimer deadline(60000);
        // This waits until the reader holds one read per newline in the scenario; "a\nb\n" needs 2
        // pending. After 60 s it gives up and runs anyway.
        while (TagReader::pending(options.port) < reads.count('\n') && !deadline.hasExpired())
            QTest::qWait(10);
    }
    run();
    return true;
}

bool ChipPathRig::open(std::optional<int> clock)
{
    if (!openReader(clock))
        return false;
    run();
    return true;
}

bool ChipPathRig::openReader(std::optional<int> clock)
{
    // 16-bit tags, as the reader frame opens the reader; the loop opens it
    // again with these after it was unplugged.
    state.ReaderTagMode = 0;
    state.ReaderBitRate = 9600;
    if (!TagReader::create(options.port, state.ReaderTagMode, state.ReaderBitRate)
        || !TagReader::exists(options.port))
        return false;
    if (clock) {
        // Today is sent as a day count since the epoch and clock as milliseconds into that day;
        // for example, 36000000 is 10:00.
        const auto days = static_cast<int>(QDate(1970, 1, 1).daysTo(QDate::currentDate()));
        if (!TagReader::putTime(options.port, days, *clock))
            return false;
    }
    // Polling is switched on only after the tag mode, bit rate and any clock are in place.
    return TagReader::enablePolling(options.port, true);
}

void ChipPathRig::run()
{
    view.setReaderButtons(false, true);
    timer1.start();
}

void ChipPathRig::requestClose()
{
    TagReader::enablePolling(options.port, false);
    // Polling stops at once, while the flag leaves releasing the reader to a later run of the chip
    // path.
    state.CloseRequested = true;
}

QStringList ChipPathRig::storedRows(TestRaceDb &db, const QString &orderBy)
{
    QStringList rows;
    // The four tables' rows go into one flat list in this fixed order.
    for (const char *table : {"tag", "tag_data", "tag_rec", "result"})
        rows << db.rows(QStringLiteral("SELECT * FROM %1").arg(QLatin1String(table))
                        + (orderBy.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + orderBy));
    return rows;
}

bool ChipPathRig::readLog(const TLog &log, QByteArray &bytes, const QByteArray &leaveOut)
{
    QFile file(log.path());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (leaveOut.isEmpty()) {
        bytes += file.readAll();
        return true;
    }
    // Each kept line is appended with '\n' restored, in file order.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.contains(leaveOut))
            bytes += line + '\n';
    return true;
}
