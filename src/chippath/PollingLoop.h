#pragma once

#include "chippath/ChipPathDb.h"
#include "chippath/Pairing.h"
#include "chippath/ReadContext.h"
#include "chippath/ReadLife.h"
#include "chippath/ReadProgress.h"
#include "chippath/ReadRetry.h"
#include "chippath/Recorder.h"
#include "chippath/TermResolver.h"
#include "chippath/TimingLine.h"
#include "output/TimerLineOutbox.h"
#include "reader/ReadFeed.h"
#include "reader/TagReader.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class TDM1;
class TLog;
class BoxQueue;
class DialogService;
class DatabaseError;
struct StationState;
class StationView;

// The polling loop: every tick of Timer1 drains the reads the reader library
// holds and takes each one along the chip path (registration, start signal,
// bib, start or lap processing, pairing, recording). A long backlog is drained
// in slices, with the event loop running between them.
//
// Every read passes through the read feed, which journals it on disk before it
// is processed; the transaction that stores it also records its journal
// position (and its timer lines) in the race database. On the first tick after the reader is
// opened, the reads of the journal beyond the stored position are processed
// first: those that a crash caught between the journal and the commit, and then
// the timer lines of stored reads that had not left the port; and the
// reader is asked for every read after the journal's last. A reader whose
// device goes away is opened again, and rewound, once it is back.
//
// A slice of reads is one transaction: the reads are processed one after the
// other, in order, exactly as alone, and their rows, journal position and
// timer lines are committed together, so a backlog pays for its commit and its
// progress row once a slice, not once a read. When anything in a slice fails,
// the slice is rolled back and its reads are processed again one transaction
// per read; then a statement that fails belongs to its own read, whose work is
// rolled back, and ReadRetry decides whether the read is kept and retried
// (backing off) or set aside, and keeps the operator informed. While the
// database is out, reads go one per transaction until one is stored again.
// The timer memo lines, term diagnostics and timer lines of a read leave only
// once its transaction has committed, so a read processed again is never shown
// or sent twice. No message box opens during a run: they are shown after it.
// Timer lines go out through the outbox, which holds them while the port cannot
// write them.
class PollingLoop final : public QObject
{
    Q_OBJECT

public:
    // timer1: the window's polling timer (300 ms); the loop runs on its timeouts
    // and disables and enables it. outbox: the queue of the timer-line output
    // (CommX1), shared with the lines sent by hand.
    PollingLoop(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                QTimer &timer1, TimerLineOutbox &outbox, Recorder::Clock clock = &QTime::currentTime,
                QObject *parent = nullptr);
    // sendText: a timer-line output whose every line has left once it returns true.
    PollingLoop(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                QTimer &timer1, Recorder::SendText sendText, Recorder::Clock clock = &QTime::currentTime,
                QObject *parent = nullptr);
    ~PollingLoop() override;

    void Timer1Timer();

    // On (the default): a slice of a backlog is stored in one transaction. Off:
    // every read is its own transaction (for comparison; the results are the same).
    void setSliceTransactions(bool on) { m_sliceTransactions = on; }
    // How often the conditions for kept rows are checked again while the
    // reader is open (default: once a minute).
    void setConditionsInterval(int ms) { m_conditionsMs = ms; }
    // The loop runs in a thread of its own: instead of starting and stopping
    // timer1 itself it calls drive (true: poll again after timer1's interval),
    // and whoever drives it calls Timer1Timer() on each tick.
    void drivePolling(std::function<void(bool on)> drive);
    // The outbox lives in another thread: each timer line is handed to queue
    // instead, in order, which passes it on to the outbox's enqueue().
    using QueueLine =
        std::function<void(const QString &line, std::shared_ptr<SentMark> mark, SentMark::Key key)>;
    void queueLinesThrough(QueueLine queue) { m_queueLine = std::move(queue); }
    // Message boxes open on window's thread (see BoxQueue::showOn).
    void showBoxesOn(QObject *window);
    // Runs once a registration is committed (by default: the registration list
    // is read again in the background).
    void onChipRegistered(std::function<void()> registered) { m_registered = std::move(registered); }
    // Runs once a requested Close has released the reader (CloseRequested and
    // ReaderReleased are false again).
    void onReaderClosed(std::function<void()> closed) { m_closed = std::move(closed); }
    // Whether reads go one transaction each with every statement sent, because
    // the database does not let the chip path keep rows (see ReadContext).
    bool plainStatements() const { return m_plain; }
    // Timer lines waiting in the output, as this station's row on its line says;
    // may be called from any thread.
    void setLinesWaiting(int lines) { m_linesWaiting = lines; }
    // This station's place on its line, as the race database has it now.
    const LineSeat &seat() const { return m_seat; }

signals:
    // The last database error while reads wait for the database; empty once they are stored.
    void databaseErrorChanged(const QString &lastError);
    // Why every statement of a read is sent, one transaction per read; empty when not.
    void plainStatementsChanged(const QString &why);
    // The station's place on its line and its partner's, when either changed.
    void lineChanged(const LineStatus &status);

private:
    class HeldOutput;

    // ownPort: a port this loop keeps, with an outbox of its own, used when outbox is null.
    PollingLoop(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                QTimer &timer1, std::unique_ptr<TimerLinePort> ownPort, TimerLineOutbox *outbox,
                Recorder::Clock clock, QObject *parent);

    // The values a read changes outside the database, restored when its work is rolled back.
    struct Carried
    {
        QString BibHeadText, ClassCountText, CurrentTerm, CurrentTimeText;
        int TipPairStep, LapTarget, CurrentMaxRun, PassingsPerLap, NextRunCount, RelayPassingsPerLap,
            MidCount;
        int nextBib, nextNumber;
    };
    Carried carried() const;
    void restore(const Carried &c);

    // How long a slice of a run may take reads before the event loop runs again.
    static constexpr int SliceMs = 30;

    // A read taken from the feed and not done with: the read in hand, a read of
    // an open slice, or one of a rolled-back slice waiting to be processed alone.
    // Its state changes only by the moves its life allows (ReadLife.h).
    struct ReadInHand
    {
        ChipRead read;
        quint64 pos = 0; // its journal position
        ReadLife life{};
        bool shown = false; // its mTag line is out
        bool noticeShown = false; // its "already registered" message was shown
        bool logged = false; // its log entries were written with its slice
        // The values as the read left them, for going on from there when its commit did go through.
        std::optional<Carried> after{};

        ReadState state() const { return life.state(); }
        void move(ReadMove move) { life.move(move); }
    };
    enum class Slice { Empty, Stored, RolledBack, JournalFailed, Unclaimed };
    // The reads of one transaction: the read in hand alone, or a slice's.
    enum class Work { Alone, Slice };

    void drainSlice();
    // Takes the next read to process alone: one of a rolled-back slice, or the
    // feed's next. False when none waits or the journal failed (m_draining is
    // false then).
    bool takeOne(bool &journalFailedNow);
    // Processes reads from the feed in one transaction until none waits or the slice's time is up.
    Slice processSlice(const QElapsedTimer &slice);
    void processHeld();
    // The one end of a transaction of the chip path, for the read in hand alone
    // and for a slice's reads. lines: commit, with the reads' timer lines;
    // null: roll back, the reads' work failed.
    void endWork(Work work, std::span<ReadInHand> reads, const std::vector<ReadProgress::ReadLines> *lines,
                 const Carried &before, const std::function<void()> &committed = {});
    void rollBack(Work work, std::span<ReadInHand> reads, bool atCommit, const Carried &before);
    void showHeld(ReadInHand &held);
    void processRead(ReadInHand &held, ReadContext::Span span = ReadContext::Span::Alone);
    // logged: the read's entries went out with its slice already.
    void writeLog(bool logged);
    void registerChip(ReadInHand &held);
    // Chips registered to the bib of that number.
    int chipsOn(int bibNumber);
    int bibWithRoom(int after, int perBib);
    void startProcessing(const QString &bib, quint32 readerTime);
    void lapProcessing(const QString &bib, const ChipRead &read);
    // On a shared line: the read's bib is locked for its decision.
    bool locksBib(const ChipRead &read) const;
    void lockSliceBibs(const ChipRead &first);
    bool anchorCheck(const QString &bib, const QString &classCode);
    bool openJournal();
    bool claimJournal();
    quint64 claimedPosition(const QString &journal);
    void unclaim();
    void databaseChanged();
    void closeWaiting();
    // False when the reader could not be released yet.
    bool closeReader();
    void recheckConditions();
    void settleSetAside(quint64 stored);
    // How the set-aside file names the read at pos of the open journal.
    QString asideOrigin(quint64 pos) const;
    bool setHeldAside();
    void journalWaiting();
    // At Open: whether the database lets a read keep its rows and a slice be one transaction.
    void checkConditions();
    // claimed: the position the database has stored the journal up to.
    void openSentMark(quint64 claimed);
    void readerLost();
    bool reopenReader();
    void passSetAside();
    // Takes this station's place on its line at the claim of a journal.
    void takeSeat();
    // Writes this station's row when the last write is older than ms, and says
    // what changed. idle: no read waits here, so a main sharing its line also
    // says how far its reader has been heard.
    void updateLine(int ms, bool idle = false);
    // The reader's clock, when every read it made before it is stored; none
    // when reads wait or the reader does not answer.
    std::optional<qint64> heardNow();
    // Deletes what the line's tables keep of decisions and open starts whose
    // rows are gone from the race tables (a result program cleared them).
    void tidyLine();
    // A standby's next read waits for the main; readLine: the line is read
    // again first (never within a transaction).
    bool mayTakeNext(bool readLine);
    void readsStored(std::span<const ReadInHand> reads);
    void journalFailed(const JournalError &error);
    void log(const QString &statement);
    void pausePolling();
    void resumePolling();

    TDM1 &m_dm;
    StationState &m_state;
    StationView &m_view;
    TLog &m_log;
    QTimer &m_timer;
    std::function<void(bool)> m_drive;
    std::function<void()> m_registered;
    std::function<void()> m_closed;
    QueueLine m_queueLine;
    std::unique_ptr<TimerLinePort> m_ownPort;
    std::unique_ptr<TimerLineOutbox> m_ownOutbox;
    TimerLineOutbox &m_outbox;
    std::shared_ptr<SentMark> m_sentMark; // of the open journal
    std::unique_ptr<HeldOutput> m_output;
    ReadContext m_rows;
    ChipPathDb m_db; // the chip path's statements, keeping m_rows true
    TermResolver m_terms;
    Recorder m_recorder;
    Pairing m_pairing;
    ReadFeed m_feed;
    ReadProgress m_progress;
    LineSeat m_seat;
    TimingLine m_line;
    LineStatus m_lineSaid;
    std::atomic<int> m_linesWaiting{0};
    std::optional<qint64> m_storedTo; // reader time of the last reads stored
    std::optional<qint64> m_heardTo; // see heardNow()
    std::optional<qint64> m_lastRead; // reader time of the last read taken from the reader
    QTimer m_nextSlice;
    bool m_draining = false; // a run is in progress (between slices too)
    std::unique_ptr<BoxQueue> m_boxes; // before m_retry, which asks through it
    std::unique_ptr<ReadRetry> m_retry;

    // The read in hand: taken from the reader and not yet processed to its commit.
    std::optional<ReadInHand> m_held;
    quint64 m_asidePos = 0; // last read set aside whose journal position is not stored yet
    bool m_journalFault = false; // the journal's error was shown
    bool m_readerGone = false; // the reader's device went away; it is opened again when back
    bool m_claimed = false; // the open journal resumed where the database stored it
    std::deque<ReadInHand> m_redo; // taken before the feed's next reads
    quint64 m_donePos = 0; // the reads up to here are stored or set aside in the claimed database
    std::optional<quint64> m_switchedAt; // m_donePos when the profile was switched
    QElapsedTimer m_conditionsChecked;
    int m_conditionsMs = 60000;
    bool m_conditionsDue = false;
    bool m_sliceTransactions = true;
    std::size_t m_sliceReads = 0; // reads the last slice took
    bool m_plain = false;
    QString m_plainSaid; // what the log was last told about it
};
