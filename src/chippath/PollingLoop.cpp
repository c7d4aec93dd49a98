#include "chippath/PollingLoop.h"

#include "chippath/JournalClaim.h"
#include "core/BoxQueue.h"
#include "core/ChipPathRules.h"
#include "core/DatabaseError.h"
#include "core/DialogService.h"
#include "core/StationState.h"
#include "core/StationView.h"
#include "core/TimeValues.h"
#include "core/uLog.h"
#include "database/SqlQuote.h"
#include "database/TDM1.h"

#include <QElapsedTimer>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

// What the reads in hand produce (memo lines, diagnostics, timer lines), held
// back until their transaction commits, or dropped when it is rolled back.
class PollingLoop::HeldOutput final : public PassingView
{
public:
    // sendLine: hands a line, numbered within its read from 1, to the outbox.
    using SendLine = std::function<void(const QString &line, quint64 pos, int n)>;
    HeldOutput(PassingView &view, SendLine sendLine) : m_view(view), m_sendLine(std::move(sendLine)) { }

    // The read at journal position pos starts: the lines sent from now on are its own.
    void startRead(quint64 pos)
    {
        m_pos = pos;
        m_lines.clear();
    }
    bool send(const QString &line)
    {
        m_lines << line;
        m_pending.push_back([this, line, pos = m_pos, n = int(m_lines.size())] { m_sendLine(line, pos, n); });
        return true;
    }
    // The timer lines the read in hand has sent so far.
    const QStringList &lines() const { return m_lines; }
    void release()
    {
        const std::vector<std::function<void()>> pending = std::move(m_pending);
        discard();
        for (const auto &output : pending)
            output();
    }
    void discard()
    {
        m_pending.clear();
        m_lines.clear();
    }
    // Lines of the read at pos, stored before, sent now.
    void resend(const QStringList &lines, quint64 pos)
    {
        for (int i = 0; i < lines.size(); ++i)
            m_sendLine(lines.at(i), pos, i + 1);
    }

    void appendTimerLine(const QString &line, bool toMTmr, bool toMTmr2) override
    {
        m_pending.push_back([this, line, toMTmr, toMTmr2] { m_view.appendTimerLine(line, toMTmr, toMTmr2); });
    }
    void appendTermDiagnostic(const QString &line) override
    {
        m_pending.push_back([this, line] { m_view.appendTermDiagnostic(line); });
    }
    void setRelayStartStatement(const QString &text) override
    {
        m_pending.push_back([this, text] { m_view.setRelayStartStatement(text); });
    }
    void passingRecorded(const RecordedPassing &passing) override
    {
        m_pending.push_back([this, passing] { m_view.passingRecorded(passing); });
    }
    void unknownChip(quint32 tag) override
    {
        m_pending.push_back([this, tag] { m_view.unknownChip(tag); });
    }

private:
    PassingView &m_view;
    SendLine m_sendLine;
    std::vector<std::function<void()>> m_pending;
    QStringList m_lines;
    quint64 m_pos = 0;
};

PollingLoop::PollingLoop(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                         QTimer &timer1, Recorder::SendText sendText, Recorder::Clock clock, QObject *parent)
    : PollingLoop(dm, state, view, dialogs, log, timer1,
                  std::make_unique<FunctionLinePort>(std::move(sendText)), nullptr, std::move(clock), parent)
{ }

PollingLoop::PollingLoop(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                         QTimer &timer1, TimerLineOutbox &outbox, Recorder::Clock clock, QObject *parent)
    : PollingLoop(dm, state, view, dialogs, log, timer1, nullptr, &outbox, std::move(clock), parent)
{ }

PollingLoop::PollingLoop(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                         QTimer &timer1, std::unique_ptr<TimerLinePort> ownPort, TimerLineOutbox *outbox,
                         Recorder::Clock clock, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_state(state)
    , m_view(view)
    , m_log(log)
    , m_timer(timer1)
    , m_registered([&dm] { dm.Qtipno.openInBackground(); })
    , m_queueLine([this](const QString &line, std::shared_ptr<SentMark> mark, SentMark::Key key) {
        m_outbox.enqueue(line, std::move(mark), key);
    })
    , m_ownPort(std::move(ownPort))
    , m_ownOutbox(outbox ? nullptr : std::make_unique<TimerLineOutbox>(*m_ownPort))
    , m_outbox(outbox ? *outbox : *m_ownOutbox)
    , m_output(std::make_unique<HeldOutput>(view,
                                            [this](const QString &line, quint64 pos, int n) {
                                                m_queueLine(line, m_sentMark, {pos, n});
                                            }))
    , m_rows(dm, state)
    , m_db(dm, m_rows)
    , m_terms(m_rows, state, *m_output)
    , m_recorder(
          m_db, state, *m_output, m_terms, [this](const QString &line) { return m_output->send(line); },
          std::move(clock))
    , m_pairing(m_db, state, log, m_terms, m_recorder)
    , m_progress(dm)
    , m_line(dm, m_seat, [this](const QString &text) { this->log(text); })
    , m_boxes(std::make_unique<BoxQueue>(dialogs))
    , m_retry(std::make_unique<ReadRetry>(
          dm, view, *m_boxes, log.folder() + QStringLiteral("SetAside.csv"), [this] {
              return (m_held ? 1 : 0) + int(m_redo.size()) + int(m_feed.isOpen() ? m_feed.waiting() : 0)
                  + TagReader::pending(m_state.ReaderPort);
          }))
{
    m_retry->onErrorChanged([this](const QString &error) { emit databaseErrorChanged(error); });
    // A station frozen inside a slice must not keep its bibs from the other station of its line.
    m_dm.setIdleTransactionTimeout(chip::IdleTransactionSeconds);
    m_rows.setSeat(&m_seat);
    m_db.setSeat(&m_seat);
    connect(&m_outbox, &TimerLineOutbox::waitingChanged, this, &PollingLoop::setLinesWaiting);
    connect(&m_timer, &QTimer::timeout, this, &PollingLoop::Timer1Timer);
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &PollingLoop::drainSlice);
    connect(&m_dm, &TDM1::parametersChanged, this, &PollingLoop::databaseChanged);
    // A result program or a DBA may have changed the tables while the connection was away.
    connect(&m_dm, &TDM1::reconnected, this, [this] { m_conditionsDue = true; });
}

PollingLoop::~PollingLoop() = default;

void PollingLoop::drivePolling(std::function<void(bool on)> drive)
{
    disconnect(&m_timer, &QTimer::timeout, this, &PollingLoop::Timer1Timer);
    m_drive = std::move(drive);
}

void PollingLoop::showBoxesOn(QObject *window)
{
    m_boxes->showOn(window);
}

void PollingLoop::pausePolling()
{
    if (m_drive)
        m_drive(false);
    else
        m_timer.stop();
}

void PollingLoop::resumePolling()
{
    if (m_drive)
        m_drive(true);
    else
        m_timer.start();
}

void PollingLoop::Timer1Timer()
{
    pausePolling();
    // A run still draining in slices restarts the timer itself when it ends.
    if (m_draining)
        return;
    bool opened = false;
    if (!m_feed.isOpen()) {
        if (!openJournal()) {
            // Close never waits for a journal that cannot be opened.
            if (m_state.CloseRequested)
                closeWaiting();
            return;
        }
        opened = true;
    }
    if (!m_claimed) {
        if (m_retry->before() != ReadRetry::Next::Try || !claimJournal()) {
            // The database is out: the reads are on disk meanwhile, and Close does not wait for it.
            if (m_state.CloseRequested) {
                closeWaiting();
                return;
            }
            journalWaiting();
            resumePolling();
            return;
        }
        opened = true;
    }
    if (m_readerGone && !m_state.CloseRequested) {
        if (!reopenReader()) {
            resumePolling();
            return;
        }
        opened = true;
    }
    m_draining = true;
    // Opening took its share of this turn: the event loop runs before the first slice.
    if (opened)
        m_nextSlice.start();
    else
        drainSlice();
}

// One slice of a run: reads are taken and processed in order until the queue is
// empty or the slice has used its time; then the event loop gets its turn
// (input, memos, other timers) before the next slice goes on. The run keeps
// Timer1 stopped throughout, so runs never overlap.
void PollingLoop::drainSlice()
{
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        if (!m_held) {
            if (slice.hasExpired(SliceMs)) {
                m_nextSlice.start();
                return;
            }
            if (m_conditionsDue || (m_conditionsChecked.isValid() && m_conditionsChecked.hasExpired(m_conditionsMs)))
                recheckConditions();
            if (m_sliceTransactions && !m_plain && m_redo.empty() && !m_retry->inOutage()) {
                const Slice done = processSlice(slice);
                if (done == Slice::Empty)
                    break;
                if (done == Slice::JournalFailed) {
                    m_draining = false;
                    return;
                }
                if (done == Slice::Unclaimed) {
                    m_draining = false;
                    resumePolling();
                    return;
                }
                continue;
            }
            bool journalFailedNow = false;
            if ((m_redo.empty() && !mayTakeNext(true)) || !takeOne(journalFailedNow)) {
                if (journalFailedNow)
                    return;
                break;
            }
        }
        ReadRetry::Next next = m_retry->before();
        // A read whose commit may have gone through waits until the database
        // says it was not stored (processHeld asks first): set aside, it would
        // be in tag and in the set-aside file.
        if (next == ReadRetry::Next::SetAside && m_held->state() == ReadState::InDoubt)
            next = ReadRetry::Next::Wait;
        if (next == ReadRetry::Next::Try) {
            try {
                processHeld();
            } catch (const DatabaseError &error) {
                if (ReadProgress::isRowMissing(error)) {
                    // Not this database's journal (any more): claimed again at the next tick.
                    unclaim();
                    m_draining = false;
                    resumePolling();
                    return;
                }
                next = m_retry->failed(error);
            }
            if (next == ReadRetry::Next::Try) {
                // An outage that met a slice lasts until every read of the slice is stored.
                if (m_redo.empty())
                    m_retry->stored();
                m_asidePos = 0; // its position covers the reads set aside before it
                m_donePos = m_held->pos;
                readsStored({&*m_held, 1});
                m_held.reset();
                continue;
            }
        }
        if (next == ReadRetry::Next::SetAside && setHeldAside()) {
            // The reads behind it go on.
            showHeld(*m_held);
            m_asidePos = m_held->pos;
            m_donePos = m_held->pos;
            if (!m_retry->inOutage())
                passSetAside();
            m_held.reset();
            continue;
        }
        // Kept and tried again by a later run; the reads behind it wait, on disk.
        if (m_state.CloseRequested) {
            closeWaiting();
            return;
        }
        journalWaiting();
        m_draining = false;
        resumePolling();
        return;
    }
    m_draining = false;

    // Nothing waits: reads set aside during an outage are passed once the database is back.
    if (m_asidePos && m_retry->before() == ReadRetry::Next::Try)
        passSetAside();

    if (!m_state.CloseRequested) {
        if (!m_readerGone && TagReader::lost(m_state.ReaderPort))
            readerLost();
        // Idle, a main says where it stands once a second; a standby reads the
        // line more often, to follow its main as soon as it stores or is back.
        if (m_claimed)
            updateLine(m_seat.standby() ? 200 : 1000, true);
        resumePolling();
        return;
    }
    closeReader();
}

// Close while reads wait (for the database, for the journal's claim): what the
// reader library holds goes to the journal first, and the reads not stored stay
// there for the next Open, which claims the journal again.
void PollingLoop::closeWaiting()
{
    if (m_feed.isOpen())
        journalWaiting();
    m_nextSlice.stop();
    m_draining = false;
    if (closeReader())
        pausePolling(); // a journal's failure may have started it again
    else
        resumePolling();
}

bool PollingLoop::closeReader()
{
    // A reader the station already released (a failed clock read, or its device went away) closes at once.
    if (!(m_readerGone || TagReader::destroy(m_state.ReaderPort) || m_state.ReaderReleased))
        return false;
    m_readerGone = false;
    // The line hears that this station's reader is closed: a standby decides without it.
    if (m_claimed)
        updateLine(0);
    unclaim();
    m_feed.close();
    m_view.setReaderButtons(true, false);
    m_state.CloseRequested = false;
    m_state.ReaderReleased = false;
    if (m_closed)
        m_closed();
    try {
        m_dm.resumeAutoCommit();
    } catch (const DatabaseError &) {
        // Statements are still committed one by one; a lost server shows at the next one.
    }
    return true;
}

// The reads in hand and those of a rolled-back slice are the journal's again:
// the next claim hands them on from the position the database stored.
void PollingLoop::unclaim()
{
    m_claimed = false;
    m_held.reset();
    m_redo.clear();
}

// A profile switch: the journal's reads from here on are the new database's.
void PollingLoop::databaseChanged()
{
    if (!m_claimed)
        return;
    m_switchedAt = m_donePos;
    unclaim();
    if (m_draining) {
        m_nextSlice.stop();
        m_draining = false;
        resumePolling();
    }
}

bool PollingLoop::takeOne(bool &journalFailedNow)
{
    if (!m_redo.empty()) {
        m_held = std::move(m_redo.front());
        m_redo.pop_front();
        return true;
    }
    ChipRead read;
    quint64 pos = 0;
    try {
        if (!m_feed.next(read, pos))
            return false;
    } catch (const JournalError &error) {
        m_draining = false;
        journalFailedNow = true;
        journalFailed(error);
        return false;
    }
    m_journalFault = false;
    m_lastRead = read.time;
    m_held = ReadInHand{.read = read, .pos = pos};
    return true;
}

// The reads of a slice, processed one by one as processHeld() would, in one
// transaction. On a failure nothing of the slice is kept: its reads go back to
// be processed one transaction per read, where a failing statement is known to
// belong to its own read. Its log entries are written before the commit, as a
// single read's are; when the commit itself fails, the reads are marked as
// logged and as perhaps stored.
PollingLoop::Slice PollingLoop::processSlice(const QElapsedTimer &slice)
{
    std::vector<ReadInHand> taken;
    std::vector<ReadProgress::ReadLines> lines;
    const Carried before = carried();
    // Rolled back, the reads go back to be processed alone, unless the journal is not this database's.
    const auto rolledBack = [&](const DatabaseError &error) {
        if (ReadProgress::isRowMissing(error)) {
            unclaim();
            return Slice::Unclaimed;
        }
        m_redo.insert(m_redo.end(), taken.begin(), taken.end());
        return Slice::RolledBack;
    };
    m_log.beginBatch();
    try {
        while (taken.empty() || !slice.hasExpired(SliceMs)) {
            ChipRead read;
            quint64 pos = 0;
            try {
                // The line is read again between transactions only.
                if (!mayTakeNext(taken.empty()) || !m_feed.next(read, pos))
                    break;
            } catch (const JournalError &error) {
                if (!taken.empty())
                    break; // the reads taken are stored; the next slice meets the error again
                m_log.endBatch();
                journalFailed(error);
                return Slice::JournalFailed;
            }
            m_journalFault = false;
            m_lastRead = read.time;
            // Taken from the feed, it is the slice's from here on: a failure hands it back.
            ReadInHand &held = taken.emplace_back(ReadInHand{.read = read, .pos = pos});
            held.move(ReadMove::TakeIntoSlice);
            showHeld(held);
            if (taken.size() == 1)
                m_dm.beginWork();
            m_output->startRead(pos);
            processRead(held, taken.size() == 1 ? ReadContext::Span::SliceStart : ReadContext::Span::SliceOn);
            held.after = carried();
            if (!m_output->lines().isEmpty())
                lines.push_back({pos, m_output->lines()});
        }
        if (taken.empty()) {
            m_log.endBatch();
            return Slice::Empty;
        }
        m_sliceReads = taken.size();
    } catch (const DatabaseError &error) {
        endWork(Work::Slice, taken, nullptr, before);
        return rolledBack(error);
    }
    try {
        endWork(Work::Slice, taken, &lines, before, [&] {
            m_retry->stored();
            m_donePos = taken.back().pos;
            m_asidePos = 0; // the slice's position covers the reads set aside before it
        });
        readsStored(taken);
    } catch (const DatabaseError &error) {
        return rolledBack(error);
    }
    return Slice::Stored;
}

// The journal of the opened reader; its reads are handed on once the database
// has said how far it stored them (claimJournal).
bool PollingLoop::openJournal()
{
    try {
        m_feed.open(m_state.ReaderPort);
        for (const QString &notice : m_feed.takeNotices())
            log(notice);
        m_feed.rewindReader(!m_state.CloseRequested);
    } catch (const JournalError &error) {
        m_feed.close();
        journalFailed(error);
        return false;
    }
    m_claimed = false;
    return true;
}

// The journal resumed after the last read the database has stored.
bool PollingLoop::claimJournal()
{
    quint64 stored = 0;
    try {
        m_progress.createTables();
        checkConditions();
        tidyLine();
        const QString journal = m_feed.journal().id();
        stored = claimedPosition(journal);
        m_feed.resumeAfter(stored);
        openSentMark(stored);
        // Lines of stored reads that had not left the port when the station stopped.
        const SentMark::Key sent = m_sentMark->key();
        m_progress.forgetLines(journal, sent.pos, sent.n);
        for (const ReadProgress::StoredLine &line : m_progress.linesAfter(journal, sent.pos, sent.n))
            m_queueLine(line.line, m_sentMark, {line.pos, line.n});
    } catch (const DatabaseError &error) {
        m_retry->failedOutside(error);
        return false;
    }
    m_claimed = true;
    m_switchedAt.reset();
    m_donePos = stored;
    m_journalFault = false;
    settleSetAside(stored);
    takeSeat();
    return true;
}

// The station's row on its line is written before any read is processed: a
// main learns of its standby, a standby where its main stands.
void PollingLoop::takeSeat()
{
    // Two stations of one computer, or of two computers of one name, may read
    // the same COM number: the journal's id keeps them apart, and the same
    // station restarted on the same journal takes its own row again.
    m_seat.station = QStringLiteral("%1/COM%2#%3")
                         .arg(QSysInfo::machineHostName())
                         .arg(m_state.ReaderPort)
                         .arg(m_feed.journal().id().left(8));
    m_seat.role = m_state.LineRole == chip::StandbyRole ? chip::StandbyRole : chip::MainRole;
    // Until it has read its line, a station does not know that it is alone on it.
    m_seat.shared = true;
    m_seat.game = m_state.GameCode;
    m_seat.line = m_state.ProcessMode;
    if (!m_seat.standby()) {
        // Start events it kept as a standby are paired from tag from now on.
        try {
            if (m_db.keptOpenStarts(m_seat.station)) {
                m_dm.beginWork();
                m_db.handOnOpenStarts(m_seat.station);
                m_dm.commitWork();
            }
        } catch (const DatabaseError &error) {
            m_dm.rollbackWork();
            log(QStringLiteral("予備局として保存した未ペアの開始イベントを引き継げません: %1").arg(error.message()));
        }
    }
    updateLine(0);
}

void PollingLoop::tidyLine()
{
    try {
        m_db.forgetGone();
    } catch (const DatabaseError &) {
        // Tried again at the next Open; what stays of them decides nothing.
    }
}

void PollingLoop::updateLine(int ms, bool idle)
{
    // The tournament and the method are the reader's from its Open to its Close.
    const bool readerOk = m_feed.isOpen() && !m_readerGone && !m_state.CloseRequested;
    // Reads that wait for the database meet its outage themselves; an idle
    // station's row waits for the back-off as a read would.
    if (m_retry->inOutage() && (m_held || !m_redo.empty() || m_retry->before() != ReadRetry::Next::Try)) {
        m_line.lost();
        return;
    }
    if (!m_line.due(ms))
        return;
    if (idle && !m_seat.standby() && m_seat.shared)
        m_heardTo = heardNow();
    try {
        m_line.update({.lastRead = m_lastRead,
                       .storedTo = m_storedTo,
                       .heardTo = m_heardTo,
                       .waiting = m_linesWaiting.load(),
                       .readerOk = readerOk});
    } catch (const DatabaseError &error) {
        m_retry->failedOutside(error);
        return;
    }
    if (m_retry->inOutage() && !m_held && m_redo.empty())
        m_retry->stored();
    const LineStatus now = m_line.status();
    if (now != m_lineSaid) {
        m_lineSaid = now;
        emit lineChanged(now);
    }
}

std::optional<qint64> PollingLoop::heardNow()
{
    const int port = m_state.ReaderPort;
    quint32 clock = 0;
    // The clock is asked first: a read made before it reached the library
    // ahead of the clock's answer, and is counted below if not taken yet.
    if (!m_feed.isOpen() || m_readerGone || !TagReader::getTime(port, clock))
        return std::nullopt;
    // A clock behind the last stored read was set back (時刻セット): the stored position follows it.
    if (m_storedTo && qint64(clock) < *m_storedTo)
        m_storedTo.reset();
    if (TagReader::pending(port) > 0 || m_feed.waiting() > 0 || m_held || !m_redo.empty() || m_asidePos)
        return std::nullopt;
    return clock;
}

bool PollingLoop::mayTakeNext(bool readLine)
{
    if (!m_seat.standby())
        return true;
    ChipRead read;
    try {
        if (!m_feed.peek(read))
            return true; // next() finds none either
    } catch (const JournalError &) {
        return true; // next() meets it, and says so
    }
    if (readLine)
        updateLine(200);
    if (m_line.mayTake(read.time))
        return true;
    // The reads behind it wait on disk, not only in the reader library's memory.
    journalWaiting();
    return false;
}

// The line learns how far this station has stored, once a slice at most four times a second.
void PollingLoop::readsStored(std::span<const ReadInHand> reads)
{
    // The last reads' time, not the highest ever: a reader clock set back
    // (時刻セット) takes the position back with it.
    std::optional<qint64> to;
    for (const ReadInHand &read : reads)
        to = std::max(to.value_or(0), qint64(read.read.time));
    if (to) {
        m_storedTo = to;
        if (m_heardTo && *to < *m_heardTo)
            m_heardTo.reset();
    }
    updateLine(250);
}

// Where this database's share of the journal starts. A journal no database took
// reads of is this one's from its first read, also those journalled while the
// database was out at Open. One whose reads another database took first (a
// profile switch, a race database made anew) is that database's up to where the
// station left it: the switch, or this Open.
quint64 PollingLoop::claimedPosition(const QString &journal)
{
    if (const auto stored = m_progress.find(journal))
        return *stored;
    const QString database = m_progress.databaseId();
    const QString path = m_feed.journal().path();
    const quint64 size = m_feed.journal().size();
    const JournalClaim::Found first = JournalClaim::read(path, journal);
    if (first.otherJournal)
        log(QStringLiteral("読み取り記録 %1 の %2 は別の読み取り記録のものだったため、退避しました。")
                .arg(m_feed.name(), QStringLiteral(".claim")));
    // A journal claimed by a station that kept no claim file has its sent mark.
    const bool claimedBefore =
        !first.database.isEmpty() || SentMark::isOf(path + QStringLiteral(".sent"), journal);
    quint64 from = 0;
    if (!claimedBefore) {
        if (size > 0)
            log(QStringLiteral("読み取り記録 %1 の %2 件は、まだどのデータベースにも保存されていないため、"
                               "すべてこのデータベース（%3）に保存します。")
                    .arg(m_feed.name())
                    .arg(size)
                    .arg(database));
    } else {
        from = std::min(m_switchedAt.value_or(m_feed.openedSize()), size);
        log(first.database == database
                ? QStringLiteral("読み取り記録 %1 の保存位置の行がこのデータベースにありません。"
                                 "%2 件目までは保存済みとして扱います。")
                      .arg(m_feed.name())
                      .arg(from)
                : QStringLiteral("読み取り記録 %1 の %2 件目までは別のデータベース（%3）の読み取りです。"
                                 "このデータベース（%4）には %5 件目から保存します。")
                      .arg(m_feed.name())
                      .arg(from)
                      .arg(first.database.isEmpty() ? QStringLiteral("不明") : first.database, database)
                      .arg(from + 1));
    }
    m_progress.enter(journal, m_feed.name(), from);
    if (!claimedBefore && !JournalClaim::write(path, journal, database))
        log(QStringLiteral("読み取り記録 %1 の保存先を記録できません。").arg(m_feed.name()));
    return from;
}

// Reads set aside before the station stopped, while the database was out, are
// not handed on again: each is in the set-aside file (written again when a
// stop came between its record and the file), and the database learns that
// they are done.
void PollingLoop::settleSetAside(quint64 stored)
{
    ReadJournal &journal = m_feed.journal();
    for (const quint64 pos : journal.setAsideAfter(stored)) {
        const QString origin = asideOrigin(pos);
        // Not in the file and not writable there: processed as any read instead.
        if (!m_retry->inSetAsideFile(origin) && !m_retry->setAside(journal.at(pos), origin))
            journal.unmarkSetAside(pos);
    }
    quint64 done = stored;
    while (done < journal.size() && journal.isSetAside(done + 1))
        ++done;
    if (done > stored) {
        m_asidePos = done;
        passSetAside();
    }
}

QString PollingLoop::asideOrigin(quint64 pos) const
{
    return QStringLiteral("[%1:%2]").arg(m_feed.journal().id()).arg(pos);
}

// The read in hand goes to the set-aside file, recorded beside the journal first.
bool PollingLoop::setHeldAside()
{
    try {
        m_feed.journal().markSetAside(m_held->pos);
    } catch (const JournalError &error) {
        journalFailed(error);
        return false;
    }
    if (!m_retry->setAside(m_held->read, asideOrigin(m_held->pos)))
        return false;
    m_held->move(ReadMove::SetAside);
    return true;
}

void PollingLoop::journalWaiting()
{
    try {
        m_feed.journalWaiting();
    } catch (const JournalError &error) {
        journalFailed(error);
    }
}

// A trigger, foreign key or view on the chip path's tables, a table without
// transactions, or a session not at REPEATABLE READ: then rows a read kept, or
// a slice's reads taken together, could differ from what the statements one by
// one would find. Reads then go one transaction each, every statement sent.
void PollingLoop::checkConditions()
{
    QStringList findings;
    try {
        findings = m_dm.chipPathFindings();
    } catch (const DatabaseError &error) {
        if (ReadRetry::needsReconnect(error))
            throw;
        findings << QStringLiteral("information_schema を読めません: %1").arg(error.message());
    }
    m_conditionsChecked.start();
    m_conditionsDue = false;
    m_plain = !findings.isEmpty();
    const QString why = findings.join(QStringLiteral("、"));
    if (!why.isEmpty() && why != m_plainSaid)
        log(QStringLiteral("チップ処理は読み取りごとに1トランザクションで、すべての文を送ります: ") + why
            + QStringLiteral("。"));
    else if (why.isEmpty() && !m_plainSaid.isEmpty())
        log(QStringLiteral("チップ処理は読み取りの行を保ち、まとめて保存する方法に戻ります。"));
    m_plainSaid = why;
    emit plainStatementsChanged(why);
}

// While the station runs, a result program or a DBA may add a trigger, a
// foreign key or a view, or change a table's engine: checked again after a
// reconnect and once a minute, between slices, so the next slice goes plain.
void PollingLoop::recheckConditions()
{
    if (!m_claimed)
        return;
    try {
        checkConditions();
    } catch (const DatabaseError &) {
        // The reads meet the outage themselves; the check comes again after the reconnect.
        m_conditionsDue = true;
        m_conditionsChecked.start();
    }
}

// The journal's record of lines that have left. Without one, or with one of
// another journal of the same name, every line of the reads the database has
// stored counts as sent: none is sent twice.
void PollingLoop::openSentMark(quint64 claimed)
{
    const QString path = m_feed.journal().path() + QStringLiteral(".sent");
    const QString journal = m_feed.journal().id();
    if (m_sentMark && m_sentMark->path() == path && m_sentMark->journal() == journal)
        return;
    m_sentMark = std::make_shared<SentMark>();
    // Reads the database has not stored yet have sent nothing yet, also those
    // journalled before this Open while the database was out.
    m_sentMark->open(path, journal,
                     claimed == 0 ? SentMark::Key{} : SentMark::Key{claimed, std::numeric_limits<int>::max()});
    if (!m_sentMark->setAside().isEmpty())
        log(QStringLiteral(
                "タイマー出力の送信記録「%1」は別のジャーナルのものでした。「%2」に移し、新しく記録します。")
                .arg(path, m_sentMark->setAside()));
}

// Everything it had sent has been taken: the port is released until the device is back.
void PollingLoop::readerLost()
{
    TagReader::destroy(m_state.ReaderPort);
    m_readerGone = true;
    m_view.showReaderMessage(QStringLiteral("ＴＡＧ装置未確認"));
}

bool PollingLoop::reopenReader()
{
    const int port = m_state.ReaderPort;
    if (!TagReader::create(port, m_state.ReaderTagMode, m_state.ReaderBitRate))
        return false;
    if (!TagReader::exists(port)) {
        TagReader::destroy(port);
        return false;
    }
    try {
        m_feed.rewindReader(false);
    } catch (const JournalError &error) {
        journalFailed(error);
    }
    TagReader::enablePolling(port, true);
    m_readerGone = false;
    m_view.hideReaderMessage();
    return true;
}

// Reads stay with the reader library until they can be journalled; the next tick tries again.
void PollingLoop::journalFailed(const JournalError &error)
{
    const bool first = !m_journalFault;
    m_journalFault = true;
    resumePolling();
    if (first)
        m_boxes->error(QString::fromLocal8Bit(error.what()));
}

// Reads set aside are done with: the journal position of the last one is
// stored, so that the next Open does not process them again beside the
// set-aside file. During an outage that waits for the database (or for the
// next stored read, whose position covers them).
void PollingLoop::passSetAside()
{
    try {
        m_dm.beginWork();
        m_progress.record(m_feed.journal().id(), m_asidePos, QStringList());
        m_dm.commitWork();
    } catch (const DatabaseError &error) {
        m_dm.rollbackWork();
        m_retry->failedOutside(error);
        return;
    }
    m_asidePos = 0;
    m_retry->stored();
}

void PollingLoop::processHeld()
{
    ReadInHand &held = *m_held;
    showHeld(held);
    const Carried before = carried();
    const QString journal = m_feed.journal().id();
    std::vector<ReadProgress::ReadLines> lines;
    // The read's log entries go out in one write, before its commit: a crash after
    // the commit cannot lose them.
    m_log.beginBatch();
    m_output->startRead(held.pos);
    try {
        m_dm.beginWork();
        if (held.state() == ReadState::InDoubt) {
            if (m_progress.stored(journal) >= held.pos)
                // Its commit went through, only the reply was lost: its lines still have to go out.
                lines.push_back({held.pos, m_progress.linesOf(journal, held.pos)});
            else
                held.move(ReadMove::SettleNotStored);
        }
        if (lines.empty()) {
            processRead(held);
            lines.push_back({held.pos, m_output->lines()});
        }
    } catch (const DatabaseError &) {
        endWork(Work::Alone, {&held, 1}, nullptr, before);
        throw;
    }
    endWork(Work::Alone, {&held, 1}, &lines, before);
}

// Commit: the journal position, with the reads' timer lines, is recorded, the
// log entries are written and the work committed; committed runs, and then the
// reads' output (memo lines, timer lines) is released. A read still in doubt
// here is one the database has: nothing is recorded again, the station goes on
// from the values the read left (next bib, pair step, ...) and its stored lines
// go out. When the commit fails, the work is rolled back and the error rethrown.
void PollingLoop::endWork(Work work, std::span<ReadInHand> reads,
                          const std::vector<ReadProgress::ReadLines> *lines, const Carried &before,
                          const std::function<void()> &committed)
{
    if (!lines) {
        rollBack(work, reads, false, before);
        return;
    }
    const bool settling = reads.front().state() == ReadState::InDoubt;
    bool committing = false;
    try {
        if (!settling) {
            m_pairing.writeHeldPairs();
            m_progress.record(m_feed.journal().id(), reads.back().pos, *lines);
        }
        writeLog(reads.back().logged);
        committing = !settling;
        m_dm.commitWork();
    } catch (const DatabaseError &) {
        rollBack(work, reads, committing, before);
        throw;
    }
    if (committed)
        committed();
    if (settling) {
        ReadInHand &read = reads.front();
        read.move(ReadMove::SettleStored);
        if (read.after)
            restore(*read.after);
        m_output->discard();
        m_output->resend(lines->front().lines, read.pos);
    } else {
        for (ReadInHand &read : reads)
            read.move(ReadMove::Commit);
        m_output->release();
    }
    for (ReadInHand &read : reads)
        read.move(ReadMove::QueueLines);
}

// Nothing of the reads' work stays: held pairs, rows, output, carried values.
// A read alone keeps its log entries; a slice's are dropped, its reads write
// them when processed again alone. A failed commit may have gone through with
// them: its reads write them no more.
void PollingLoop::rollBack(Work work, std::span<ReadInHand> reads, bool atCommit, const Carried &before)
{
    if (work == Work::Alone)
        writeLog(reads.front().logged);
    else if (!atCommit)
        m_log.discardBatch();
    for (ReadInHand &read : reads) {
        if (atCommit) {
            read.move(ReadMove::CommitInDoubt);
            if (work == Work::Alone)
                read.after = carried();
            // Its entries went out before the commit: processed again, it writes none.
            read.logged = true;
        } else if (work == Work::Slice) {
            read.move(ReadMove::RollBack);
            read.after.reset();
        } else {
            read.move(ReadMove::Fail);
        }
    }
    m_pairing.dropHeldPairs();
    m_db.dropHeld();
    m_dm.rollbackWork();
    m_output->discard();
    restore(before);
}

void PollingLoop::writeLog(bool logged)
{
    // A read of a rolled-back slice whose entries went out with the slice writes them once only.
    if (logged) {
        m_log.discardBatch();
        return;
    }
    try {
        m_log.endBatch();
    } catch (const LogWriteError &) {
        // A lost log entry must not stop the timing.
    }
}

// The read's mTag line, once however often it is tried.
void PollingLoop::showHeld(ReadInHand &held)
{
    if (held.shown)
        return;
    const ChipRead &read = held.read;
    m_view.appendTagLine(QString::number(read.tag).rightJustified(7) + QLatin1Char(',')
                         + QString::number(read.time) + QLatin1Char(',') + QString::number(read.event)
                         + QLatin1Char(',') + QString::number(read.status) + QLatin1Char(',')
                         + TimeText(static_cast<qint32>(read.time)));
    held.shown = true;
}

PollingLoop::Carried PollingLoop::carried() const
{
    const StationState &s = m_state;
    return {s.BibHeadText,
            s.ClassCountText,
            s.CurrentTerm,
            s.CurrentTimeText,
            s.TipPairStep,
            s.LapTarget,
            s.CurrentMaxRun,
            s.PassingsPerLap,
            s.NextRunCount,
            s.RelayPassingsPerLap,
            s.MidCount,
            m_view.nextBib(),
            m_view.nextRegistrationNumber()};
}

void PollingLoop::restore(const Carried &c)
{
    StationState &s = m_state;
    s.BibHeadText = c.BibHeadText;
    s.ClassCountText = c.ClassCountText;
    s.CurrentTerm = c.CurrentTerm;
    s.CurrentTimeText = c.CurrentTimeText;
    s.TipPairStep = c.TipPairStep;
    s.LapTarget = c.LapTarget;
    s.CurrentMaxRun = c.CurrentMaxRun;
    s.PassingsPerLap = c.PassingsPerLap;
    s.NextRunCount = c.NextRunCount;
    s.RelayPassingsPerLap = c.RelayPassingsPerLap;
    s.MidCount = c.MidCount;
    if (m_view.nextBib() != c.nextBib)
        m_view.setNextBib(c.nextBib);
    if (m_view.nextRegistrationNumber() != c.nextNumber)
        m_view.setNextRegistrationNumber(c.nextNumber);
}

void PollingLoop::log(const QString &statement)
{
    try {
        m_log.WriteEntry(statement);
    } catch (const LogWriteError &) {
        // A lost log entry must not stop the timing.
    }
}

void PollingLoop::processRead(ReadInHand &held, ReadContext::Span span)
{
    const ChipRead &read = held.read;
    m_rows.startRead(!m_plain, read.event == chip::EndEvent, span);
    m_pairing.holdPairs(span != ReadContext::Span::Alone);
    if (span == ReadContext::Span::SliceStart)
        lockSliceBibs(read);
    // Tags 0 and 1 are the start signals, never chips of a runner.
    const bool startSignal = read.tag == 0 || read.tag == 1;
    if (m_view.tipRegistrationOn() && read.event == chip::StartEvent && !startSignal)
        registerChip(held);

    // Start signals are the main's to store; a standby deciding alone stores them in its place.
    if (startSignal && (!m_seat.standby() || m_line.deciding()))
        m_db.insertStartSignal(m_state.GameCode, TimeText(static_cast<qint32>(read.time)));

    const QString bib = m_rows.chip(read.tag).bib;
    // An unregistered chip (or a start signal without a bib) ends with its own
    // read: the reads behind it are processed on in the same run.
    if (bib.isEmpty()) {
        m_output->unknownChip(read.tag);
        return;
    }

    if (m_state.ProcessMode == chip::StartOnly)
        startProcessing(bib, read.time);
    else
        lapProcessing(bib, read);
}

void PollingLoop::registerChip(ReadInHand &held)
{
    const quint32 tag = held.read.tag;
    const QString id = QString::number(tag);
    if (m_rows.chip(tag).registered) {
        // Once per read, also when its processing is repeated after a failure.
        if (!held.noticeShown) {
            held.noticeShown = true;
            // Shown once the read's transaction is over: statements of other handlers
            // run while a box is open, and must not join it.
            m_boxes->information(QStringLiteral("既に登録済みのチップです。"));
        }
        return;
    }

    // A bib never gets more chips than "繰上り" allows: a bib that has them
    // already (the counter set back by a deletion, or by hand) is passed over.
    const int perBib = std::max(1, m_view.chipsPerBib());
    const int asked = m_view.nextBib();
    int bibNumber = asked;
    int onBib = chipsOn(bibNumber);
    if (onBib >= perBib) {
        bibNumber = bibWithRoom(asked, perBib);
        onBib = chipsOn(bibNumber);
    }
    const QString bib = QString::asprintf("%.4d", bibNumber);
    const QString number = QString::number(m_view.nextRegistrationNumber());
    // Edit4 shows the statement as the station's design writes it; it runs with bound values.
    const QString statement = TQuery::textOf(
        {QStringLiteral("insert into tagid_zek (id,zek,tagname,tagcode,num,bunrui)"),
         QStringLiteral("values('") + id + QStringLiteral("','") + bib + QStringLiteral("','") + number
             + QStringLiteral("','") + id + QStringLiteral("','") + number + QStringLiteral("',0)")});
    m_view.setRegistrationStatement(bibNumber == asked
                                        ? statement
                                        : QStringLiteral("%1 はチップ登録済みのため %2 に登録しました。\r\n")
                                                .arg(QString::asprintf("%.4d", asked), bib)
                                            + statement);
    m_db.registerChip(tag, bib, number);

    m_view.setNextRegistrationNumber(m_view.nextRegistrationNumber() + 1);
    if (onBib + 1 >= perBib) {
        m_state.TipPairStep = 1;
        m_view.setNextBib(bibNumber + 1);
    } else {
        m_state.TipPairStep = onBib + 2;
        if (bibNumber != asked)
            m_view.setNextBib(bibNumber);
    }
    // The list is read again beside the chip path, which does not wait for it,
    // once the registration is committed.
    m_dm.afterCommit([this] { m_registered(); });
}

int PollingLoop::chipsOn(int bibNumber)
{
    return m_db.chipsOn(QString::asprintf("%.4d", bibNumber));
}

// The first bib after `after` with fewer than perBib chips.
int PollingLoop::bibWithRoom(int after, int perBib)
{
    int bib = after + 1;
    for (const int taken : m_db.fullBibsAfter(after, perBib)) {
        if (taken > bib)
            break;
        if (taken == bib)
            ++bib;
    }
    return bib;
}

void PollingLoop::startProcessing(const QString &bib, quint32 readerTime)
{
    const qint64 t = readerTime;
    // Both bounds exclusive, compared as text; past midnight the upper bound wraps.
    const std::optional<QString> time = m_db.startSignalBetween(
        m_state.GameCode, TimeText(static_cast<qint32>(t - 2000)), TimeText(static_cast<qint32>(t + 2000)));
    if (!time)
        return;
    m_db.setStartedTime(m_state.GameCode, bib, *time);
    m_db.assignStartSignal(m_state.GameCode, *time, bib);
}

void PollingLoop::lapProcessing(const QString &bib, const ChipRead &read)
{
    StationState &s = m_state;
    const bool relay = s.EventKind == chip::RelayEventKind;
    const int leg = chip::legDigit(bib);
    if (locksBib(read))
        m_db.lockBib(bib);

    const QString classCode = m_rows.result(chip::entryBib(bib)).classCode;
    const ReadContext::ClassPlan &plan = m_rows.classPlan(classCode);
    const int endnm = ReadContext::number(relay ? plan.relayn : plan.lapn);
    const int perLap = ReadContext::number(plan.perLap);
    int legs = 0;
    int maxRun = 0;
    if (relay) {
        legs = endnm;
        s.LapTarget = endnm * perLap;
    } else {
        s.LapTarget = perLap * (endnm + 1);
        maxRun = m_rows.maxLapCount(bib);
        s.CurrentMaxRun = maxRun;
    }

    const QString flag = read.event == chip::StartEvent ? QStringLiteral("S")
        : read.event == chip::EndEvent                  ? QStringLiteral("E")
                                                        : QString();
    // The log keeps the statement as the station's design writes it, whether or not it runs.
    log(TQuery::textOf({
        QStringLiteral("insert into tag (tcode,id,sec,flg,st,pwstat ) values ("),
        QStringLiteral("'") + sqlText(s.GameCode) + QStringLiteral("'"),
        QStringLiteral(",") + QString::number(read.tag),
        QStringLiteral(",") + QString::number(read.time),
        QStringLiteral(",'") + flag + QStringLiteral("',0,'") + QString::number(read.status)
            + QStringLiteral("')"),
    }));

    const chip::Store store = chip::storeRead({.mode = s.ProcessMode,
                                               .relay = relay,
                                               .leg = leg,
                                               .legs = legs,
                                               .maxRun = maxRun,
                                               .lapTarget = s.LapTarget});
    if (store == chip::Store::No
        || (store == chip::Store::IfAnchorHasLapsLeft && !anchorCheck(bib, classCode)))
        return;
    m_db.insertTag(s.GameCode, read, flag);
    if (read.event == chip::EndEvent)
        m_pairing.PairEndEvent(read.tag, read.time);
}

// On a shared line the bib's records are read under its lock where they decide
// something: every end event's passing, and under the methods that store a
// read by the bib's laps, every read.
bool PollingLoop::locksBib(const ChipRead &read) const
{
    return read.event == chip::EndEvent || m_state.ProcessMode != chip::AllButStart;
}

// The bibs a slice's reads will decide are locked at its start in one
// statement, and their rows read in one locking read each, instead of a lock
// and two locking reads a passing: as many reads as the last slice took, and a
// few more, of those the journal holds and the line lets this station take.
void PollingLoop::lockSliceBibs(const ChipRead &first)
{
    // Under start only, no read decides a passing.
    if (!m_seat.shared || m_state.ProcessMode == chip::StartOnly)
        return;
    constexpr std::size_t More = 8, Most = 64;
    QList<quint32> chips;
    if (locksBib(first))
        chips << first.tag;
    for (const ChipRead &read : m_feed.ahead(std::min(m_sliceReads + More, Most))) {
        if (!m_line.takesLater(read.time))
            break;
        if (locksBib(read) && !chips.contains(read.tag))
            chips << read.tag;
    }
    m_db.lockBibsOf(chips);
}

bool PollingLoop::anchorCheck(const QString &bib, const QString &classCode)
{
    StationState &s = m_state;
    // CurrentTerm is the term of whichever passing was resolved last, of any chip.
    s.NextRunCount = m_rows.lastCount(bib, s.CurrentTerm) + 1;
    s.RelayPassingsPerLap = ReadContext::number(m_rows.classPlan(classCode).perLap);
    return s.NextRunCount < s.RelayPassingsPerLap;
}
