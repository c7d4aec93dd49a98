#include "reader/PollingLoop.h"

#include "core/DatabaseError.h"
#include "database/SqlQuote.h"
#include "database/TDM1.h"
#include "core/ChipPathRules.h"
#include "core/BoxQueue.h"
#include "core/DialogService.h"
#include "core/StationState.h"
#include "core/StationView.h"
#include "core/TimeValues.h"
#include "core/uLog.h"

#include <QElapsedTimer>
#include <QTimer>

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
    HeldOutput(PassingView &view, SendLine sendLine) : m_view(view), m_sendLine(std::move(sendLine)) {}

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
    : PollingLoop(dm, state, view, dialogs, log, timer1, std::make_unique<FunctionLinePort>(std::move(sendText)),
                  nullptr, std::move(clock), parent)
{
}

PollingLoop::PollingLoop(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                         QTimer &timer1, TimerLinePort &linePort, Recorder::Clock clock, QObject *parent)
    : PollingLoop(dm, state, view, dialogs, log, timer1, nullptr, &linePort, std::move(clock), parent)
{
}

PollingLoop::PollingLoop(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                         QTimer &timer1, std::unique_ptr<TimerLinePort> ownPort, TimerLinePort *linePort,
                         Recorder::Clock clock, QObject *parent)
    : QObject(parent),
      m_dm(dm),
      m_state(state),
      m_view(view),
      m_log(log),
      m_timer(timer1),
      m_ownPort(std::move(ownPort)),
      m_outbox(linePort ? *linePort : *m_ownPort),
      m_output(std::make_unique<HeldOutput>(
          view,
          [this](const QString &line, quint64 pos, int n) { m_outbox.enqueue(line, m_sentMark, {pos, n}); })),
      m_terms(dm, state, *m_output),
      m_recorder(dm, state, *m_output, m_terms, [this](const QString &line) { return m_output->send(line); },
                 std::move(clock)),
      m_pairing(dm, state, log, m_terms, m_recorder),
      m_progress(dm),
      m_boxes(std::make_unique<BoxQueue>(dialogs)),
      m_retry(std::make_unique<ReadRetry>(dm, view, *m_boxes, log.folder() + QStringLiteral("SetAside.csv"),
                                          [this] {
                                              return (m_held ? 1 : 0) + int(m_redo.size())
                                                     + TagReader::pending(m_state.ReaderPort);
                                          }))
{
    m_retry->onErrorChanged([this](const QString &error) { emit databaseErrorChanged(error); });
    connect(&m_timer, &QTimer::timeout, this, &PollingLoop::Timer1Timer);
    connect(&m_outbox, &TimerLineOutbox::waitingChanged, this, &PollingLoop::timerLinesWaiting);
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &PollingLoop::drainSlice);
}

PollingLoop::~PollingLoop() = default;

void PollingLoop::Timer1Timer()
{
    m_timer.stop();
    // A run still draining in slices restarts the timer itself when it ends.
    if (m_draining)
        return;
    bool opened = false;
    if (!m_feed.isOpen()) {
        if (m_retry->before() != ReadRetry::Next::Try) {
            m_timer.start();
            return;
        }
        if (!openFeed())
            return;
        opened = true;
    }
    if (m_readerGone && !m_state.CloseRequested) {
        if (!reopenReader()) {
            m_timer.start();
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
            if (m_sliceTransactions && m_redo.empty() && !m_retry->inOutage()) {
                const Slice done = processSlice(slice);
                if (done == Slice::Empty)
                    break;
                if (done == Slice::JournalFailed) {
                    m_draining = false;
                    return;
                }
                continue;
            }
            bool journalFailedNow = false;
            if (!takeOne(journalFailedNow)) {
                if (journalFailedNow)
                    return;
                break;
            }
        }
        ReadRetry::Next next = m_retry->before();
        if (next == ReadRetry::Next::Try) {
            try {
                processHeld();
            } catch (const DatabaseError &error) {
                m_checkStored = true;
                next = m_retry->failed(error);
            }
            if (next == ReadRetry::Next::Try) {
                // An outage that met a slice lasts until every read of the slice is stored.
                if (m_redo.empty())
                    m_retry->stored();
                m_asidePos = 0; // its position covers the reads set aside before it
                m_held.reset();
                m_checkStored = false;
                continue;
            }
        }
        if (next == ReadRetry::Next::SetAside && m_retry->setAside(*m_held)) {
            // The reads behind it go on.
            showHeld();
            m_asidePos = m_heldPos;
            if (!m_retry->inOutage())
                passSetAside();
            m_held.reset();
            m_checkStored = false;
            continue;
        }
        // Kept and tried again by a later run; the reads behind it wait.
        m_draining = false;
        m_timer.start();
        return;
    }
    m_draining = false;

    // Nothing waits: reads set aside during an outage are passed once the database is back.
    if (m_asidePos && m_retry->before() == ReadRetry::Next::Try)
        passSetAside();

    if (!m_state.CloseRequested) {
        if (!m_readerGone && TagReader::lost(m_state.ReaderPort))
            readerLost();
        m_timer.start();
        return;
    }
    // A reader the station already released (a failed clock read, or its device went away) closes at once.
    if (m_readerGone || TagReader::destroy(m_state.ReaderPort) || m_state.ReaderReleased) {
        m_readerGone = false;
        m_feed.close();
        m_view.setReaderButtons(true, false);
        m_state.CloseRequested = false;
        m_state.ReaderReleased = false;
        try {
            m_dm.resumeAutoCommit();
        } catch (const DatabaseError &) {
            // Statements are still committed one by one; a lost server shows at the next one.
        }
    }
}

bool PollingLoop::takeOne(bool &journalFailedNow)
{
    if (!m_redo.empty()) {
        const Redo redo = m_redo.front();
        m_redo.pop_front();
        m_held = redo.read;
        m_heldPos = redo.pos;
        m_heldShown = true;
        m_heldNoticeShown = redo.noticeShown;
        m_heldLogged = redo.logged;
        m_checkStored = redo.checkStored;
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
    hold(read, pos);
    return true;
}

void PollingLoop::hold(const ChipRead &read, quint64 pos)
{
    m_held = read;
    m_heldPos = pos;
    m_heldShown = false;
    m_heldNoticeShown = false;
    m_heldLogged = false;
}

// The reads of a slice, processed one by one as processHeld() would, in one
// transaction. On a failure nothing of the slice is kept: its reads go back to
// be processed one transaction per read, where a failing statement is known to
// belong to its own read. Its log entries are written before the commit, as a
// single read's are; when the commit itself fails, the reads are marked as
// logged and as perhaps stored.
PollingLoop::Slice PollingLoop::processSlice(const QElapsedTimer &slice)
{
    std::vector<Redo> taken;
    std::vector<ReadProgress::ReadLines> lines;
    const Carried before = carried();
    const QString journal = m_feed.journal().id();
    bool committing = false;
    m_log.beginBatch();
    try {
        while (taken.empty() || !slice.hasExpired(SliceMs)) {
            ChipRead read;
            quint64 pos = 0;
            try {
                if (!m_feed.next(read, pos))
                    break;
            } catch (const JournalError &error) {
                if (!taken.empty())
                    break; // the reads taken are stored; the next slice meets the error again
                m_log.endBatch();
                journalFailed(error);
                return Slice::JournalFailed;
            }
            m_journalFault = false;
            // Taken from the feed, it is the slice's from here on: a failure hands it back.
            taken.push_back({read, pos});
            hold(read, pos);
            showHeld();
            if (taken.size() == 1) {
                // Its failures are found read by read afterwards, so writes may wait and go out together.
                m_dm.setDeferWrites(m_deferWrites);
                m_dm.beginWork();
            }
            m_output->startRead(pos);
            processRead(read);
            taken.back().noticeShown = m_heldNoticeShown;
            if (!m_output->lines().isEmpty())
                lines.push_back({pos, m_output->lines()});
        }
        if (taken.empty()) {
            m_log.endBatch();
            return Slice::Empty;
        }
        m_progress.record(journal, taken.back().pos, lines);
        m_dm.sendDeferredWrites();
        writeLog();
        committing = true;
        m_dm.commitWork();
        m_dm.setDeferWrites(false);
    } catch (const DatabaseError &) {
        m_dm.setDeferWrites(false);
        if (committing) {
            for (Redo &redo : taken) {
                redo.logged = true;
                redo.checkStored = true;
            }
        } else {
            m_log.discardBatch();
        }
        m_dm.rollbackWork();
        m_output->discard();
        restore(before);
        m_held.reset();
        m_redo.insert(m_redo.end(), taken.begin(), taken.end());
        return Slice::RolledBack;
    }
    m_held.reset();
    m_retry->stored();
    m_asidePos = 0; // the slice's position covers the reads set aside before it
    m_output->release();
    return Slice::Stored;
}

// The journal of the opened reader, resumed after the last read the database has stored.
bool PollingLoop::openFeed()
{
    try {
        m_feed.open(m_state.ReaderPort);
    } catch (const JournalError &error) {
        journalFailed(error);
        return false;
    }
    m_feed.rewindReader();
    try {
        m_progress.createTables();
        const QString journal = m_feed.journal().id();
        m_feed.resumeAfter(m_progress.claim(journal, m_feed.name(), m_feed.journal().size()));
        openSentMark();
        // Lines of stored reads that had not left the port when the station stopped.
        const SentMark::Key sent = m_sentMark->key();
        m_progress.forgetLines(journal, sent.pos, sent.n);
        for (const ReadProgress::StoredLine &line : m_progress.linesAfter(journal, sent.pos, sent.n))
            m_outbox.enqueue(line.line, m_sentMark, {line.pos, line.n});
    } catch (const DatabaseError &error) {
        m_feed.close();
        m_retry->failedOutside(error);
        m_timer.start();
        return false;
    }
    m_journalFault = false;
    return true;
}

// The journal's record of lines that have left. Without one, every line of the
// journal so far counts as sent: none is sent twice.
void PollingLoop::openSentMark()
{
    const QString path = m_feed.journal().path() + QStringLiteral(".sent");
    if (m_sentMark && m_sentMark->path() == path)
        return;
    m_sentMark = std::make_shared<SentMark>();
    const quint64 size = m_feed.journal().size();
    m_sentMark->open(path, size == 0 ? SentMark::Key{} : SentMark::Key{size, std::numeric_limits<int>::max()});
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
    m_feed.rewindReader();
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
    m_timer.start();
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
    const ChipRead read = *m_held;
    showHeld();
    const Carried before = carried();
    const QString journal = m_feed.journal().id();
    // The read's log entries go out in one write, before its commit: a crash after
    // the commit cannot lose them.
    m_log.beginBatch();
    m_output->startRead(m_heldPos);
    try {
        m_dm.beginWork();
        if (m_checkStored && m_progress.stored(journal) >= m_heldPos) {
            // Its commit went through, only the reply was lost: its lines still have to go out.
            const QStringList lines = m_progress.linesOf(journal, m_heldPos);
            writeLog();
            m_dm.commitWork();
            m_output->discard();
            m_output->resend(lines, m_heldPos);
            return;
        }
        processRead(read);
        m_progress.record(journal, m_heldPos, m_output->lines());
        writeLog();
        m_dm.commitWork();
        m_output->release();
    } catch (const DatabaseError &) {
        writeLog();
        m_dm.rollbackWork();
        m_output->discard();
        restore(before);
        throw;
    }
}

void PollingLoop::writeLog()
{
    // A read of a rolled-back slice whose entries went out with the slice writes them once only.
    if (m_held && m_heldLogged) {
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
void PollingLoop::showHeld()
{
    if (m_heldShown)
        return;
    const ChipRead &read = *m_held;
    m_view.appendTagLine(QString::number(read.tag).rightJustified(7) + QLatin1Char(',') + QString::number(read.time)
                         + QLatin1Char(',') + QString::number(read.event) + QLatin1Char(',')
                         + QString::number(read.status) + QLatin1Char(',') + TimeText(static_cast<qint32>(read.time)));
    m_heldShown = true;
}

PollingLoop::Carried PollingLoop::carried() const
{
    const StationState &s = m_state;
    return {s.BibHeadText, s.ClassCountText, s.CurrentTerm, s.CurrentTimeText,
            s.TipPairStep, s.LapTarget, s.CurrentMaxRun, s.PassingsPerLap, s.NextRunCount, s.RelayPassingsPerLap,
            s.MidCount, m_view.nextBib(), m_view.nextRegistrationNumber()};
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

void PollingLoop::processRead(const ChipRead &read)
{
    if (m_view.tipRegistrationOn() && read.event == chip::StartEvent)
        registerChip(read.tag);

    TQuery &q = m_dm.qExec;
    if (read.tag == 0 || read.tag == 1) {
        q.clear();
        q.add(QStringLiteral("insert into tag_st (tcode,time,zek) values ("));
        q.add(QStringLiteral("'") + sqlText(m_state.GameCode) + QStringLiteral("'"));
        q.add(QStringLiteral(",'") + TimeText(static_cast<qint32>(read.time)) + QStringLiteral("'"));
        q.add(QStringLiteral(",'')"));
        q.execute();
    }

    q.clear();
    q.add(QStringLiteral("select * from tagid_zek where id = '") + QString::number(read.tag) + QStringLiteral("'"));
    q.open();
    const QString bib = q.fieldText(QStringLiteral("zek"));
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

void PollingLoop::registerChip(quint32 tag)
{
    const QString id = QString::number(tag);
    TQuery &q = m_dm.Qtemp;
    q.clear();
    q.add(QStringLiteral("select * from tagid_zek where id = '") + id + QStringLiteral("'"));
    q.open();
    if (!q.eof()) {
        // Once per read, also when its processing is repeated after a failure.
        if (!m_heldNoticeShown) {
            m_heldNoticeShown = true;
            // Shown once the read's transaction is over: statements of other handlers
            // run while a box is open, and must not join it.
            m_boxes->information(QStringLiteral("既に登録済みのチップです。"));
        }
        return;
    }

    const int nextBib = m_view.nextBib();
    const QString bib = QString::asprintf("%.4d", nextBib);
    const QString number = QString::number(m_view.nextRegistrationNumber());
    TQuery &insert = m_dm.Qedit;
    insert.clear();
    insert.add(QStringLiteral("insert into tagid_zek (id,zek,tagname,tagcode,num,bunrui)"));
    insert.add(QStringLiteral("values('") + id + QStringLiteral("','") + bib + QStringLiteral("','") + number
               + QStringLiteral("','") + id + QStringLiteral("','") + number + QStringLiteral("',0)"));
    m_view.setRegistrationStatement(insert.text());
    insert.execute();

    m_view.setNextRegistrationNumber(m_view.nextRegistrationNumber() + 1);
    if (m_view.chipsPerBib() == 1) {
        m_view.setNextBib(nextBib + 1);
    } else if (m_state.TipPairStep == 1) {
        m_state.TipPairStep = 2;
    } else {
        m_state.TipPairStep = 1;
        m_view.setNextBib(nextBib + 1);
    }
    m_dm.Qtipno.close();
    m_dm.Qtipno.open();
}

void PollingLoop::startProcessing(const QString &bib, quint32 readerTime)
{
    const QString game = sqlText(m_state.GameCode);
    const qint64 t = readerTime;
    TQuery &q = m_dm.qExec;
    q.clear();
    q.add(QStringLiteral("select * from tag_st where tcode = '") + game + QStringLiteral("'"));
    // Both bounds exclusive, compared as text; past midnight the upper bound wraps.
    q.add(QStringLiteral("and (time > '") + TimeText(static_cast<qint32>(t - 2000)) + QStringLiteral("' and time < '")
          + TimeText(static_cast<qint32>(t + 2000)) + QStringLiteral("')"));
    q.add(QStringLiteral("order by time"));
    q.open();
    if (q.eof())
        return;
    const QString signal = sqlText(q.fieldText(QStringLiteral("time")));
    const QString zek = sqlText(bib);

    TQuery &w = m_dm.Qwork1;
    w.clear();
    w.add(QStringLiteral("update result set startedtime = '") + signal + QStringLiteral("'"));
    w.add(QStringLiteral(",status = 'T'"));
    w.add(QStringLiteral("where tcode = '") + game + QStringLiteral("' and zek = '") + zek + QStringLiteral("'"));
    w.execute();
    w.clear();
    w.add(QStringLiteral("update tag_st set zek = '") + zek + QStringLiteral("' where tcode='") + game
          + QStringLiteral("'"));
    w.add(QStringLiteral("and time = '") + signal + QStringLiteral("'"));
    w.execute();
}

void PollingLoop::lapProcessing(const QString &bib, const ChipRead &read)
{
    StationState &s = m_state;
    const QString game = sqlText(s.GameCode);
    const QString zek = sqlText(bib);
    const bool relay = s.EventKind == chip::RelayEventKind;
    const int leg = chip::legDigit(bib);
    TQuery &q = m_dm.qExec;

    q.clear();
    q.add(QStringLiteral("select class1 from result where tcode = '") + game + QStringLiteral("'"));
    q.add(QStringLiteral("and zek = '") + sqlText(chip::entryBib(bib)) + QStringLiteral("'"));
    q.open();
    const QString classCode = q.fieldText(QStringLiteral("class1"));

    q.clear();
    q.add((relay ? QStringLiteral("select relayn as endnm,1lapn from env where tcode = '")
                 : QStringLiteral("select lapn as endnm,1lapn from env where tcode = '"))
          + game + QStringLiteral("'"));
    q.add(QStringLiteral("and class = '") + sqlText(classCode) + QStringLiteral("'"));
    q.open();
    const int endnm = q.fieldInt(QStringLiteral("endnm"));
    const int perLap = q.fieldInt(QStringLiteral("1lapn"));
    int legs = 0;
    int maxRun = 0;
    if (relay) {
        legs = endnm;
        s.LapTarget = endnm * perLap;
    } else {
        s.LapTarget = perLap * (endnm + 1);
        q.clear();
        q.add(QStringLiteral("select max(count) as nowmaxrun from tag_rec where tcode = '") + game
              + QStringLiteral("'"));
        q.add(QStringLiteral("and zek = '") + zek + QStringLiteral("' and term = 'C1'"));
        q.open();
        maxRun = q.fieldInt(QStringLiteral("nowmaxrun"));
        s.CurrentMaxRun = maxRun;
    }

    const QString flag = read.event == chip::StartEvent ? QStringLiteral("S")
                         : read.event == chip::EndEvent ? QStringLiteral("E")
                                                        : QString();
    const QStringList storeStatement{
        QStringLiteral("insert into tag (tcode,id,sec,flg,st,pwstat ) values ("),
        QStringLiteral("'") + game + QStringLiteral("'"),
        QStringLiteral(",") + QString::number(read.tag),
        QStringLiteral(",") + QString::number(read.time),
        QStringLiteral(",'") + flag + QStringLiteral("',0,'") + QString::number(read.status) + QStringLiteral("')"),
    };
    q.setLines(storeStatement);
    log(q.text());

    const chip::Store store = chip::storeRead(
        {.mode = s.ProcessMode, .relay = relay, .leg = leg, .legs = legs, .maxRun = maxRun, .lapTarget = s.LapTarget});
    // The anchor check runs on Qtemp: qExec keeps the store statement.
    if (store == chip::Store::No || (store == chip::Store::IfAnchorHasLapsLeft && !anchorCheck(bib, classCode)))
        return;
    q.execute();
    if (read.event == chip::EndEvent)
        m_pairing.PairEndEvent(read.tag, read.time);
}

bool PollingLoop::anchorCheck(const QString &bib, const QString &classCode)
{
    StationState &s = m_state;
    const QString game = sqlText(s.GameCode);
    TQuery &q = m_dm.Qtemp;
    // CurrentTerm is the term of whichever passing was resolved last, of any chip.
    q.clear();
    q.add(QStringLiteral("select count from tag_rec where tcode='") + game + QStringLiteral("'"));
    q.add(QStringLiteral("and zek='") + sqlText(bib) + QStringLiteral("' and term='") + sqlText(s.CurrentTerm)
          + QStringLiteral("' order by count desc "));
    q.open();
    s.NextRunCount = q.eof() ? 1 : q.fieldInt(QStringLiteral("count")) + 1;
    q.clear();
    q.add(QStringLiteral("select 1lapn from env where tcode = '") + game + QStringLiteral("' and class = '")
          + sqlText(classCode) + QStringLiteral("'"));
    q.open();
    s.RelayPassingsPerLap = q.fieldInt(QStringLiteral("1lapn"));
    return s.NextRunCount < s.RelayPassingsPerLap;
}
