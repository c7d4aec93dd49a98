/*
 * Runs the chip path's polling loop in its own QThread through a Worker that is built, used and
 * deleted there. m_context is the thread-side target for queued calls. The window side keeps two
 * pacers: Timer1's tick, and a 250 ms sync that hands the window's values to the thread as a
 * Snapshot. The Worker merges each Snapshot into its own StationState, keeping its scratch values
 * and any shared value the window has not changed. Everything the loop shows goes back through
 * RelayedView as queued calls on the window's thread. Registration counters are reconciled by
 * generation numbers, so an operator edit always wins over values the thread computed earlier.
 */
#include "station/ChipPathThread.h"

#include "chippath/PollingLoop.h"
#include "core/DatabaseError.h"
#include "core/StationView.h"
#include "database/TDM1.h"
#include "output/TimerLineOutbox.h"

#include <utility>

namespace {

// How often the window's newer values reach a long run between its slices.
constexpr int SyncMs = 250;

} // namespace

// The window as the chip path's thread sees it: what it shows goes to the
// window's thread; the registration values are the thread's own copies.
class ChipPathThread::RelayedView final : public StationView
{
public:
    explicit RelayedView(ChipPathThread &owner) : m_owner(owner) { }

    // Counters are replaced only when the window's generation moved, meaning the operator edited
    // them. Example: the thread, at generation 3, sets nextBib to 12 while the window still shows
    // 11. The next snapshot is still generation 3, so 12 is kept.
    void take(const Snapshot &s)
    {
        m_tipOn = s.tipOn;
        m_chipsPerBib = s.chipsPerBib;
        if (s.counterGeneration != m_generation) {
            m_generation = s.counterGeneration;
            m_nextBib = s.nextBib;
            m_nextNumber = s.nextNumber;
        }
    }

    // Each view call becomes a queued call on the window's thread, so changes appear there in the
    // order made.
    void appendTagLine(const QString &line) override
    {
        show([line](StationView &v) { v.appendTagLine(line); });
    }
    void showReaderMessage(const QString &text) override
    {
        show([text](StationView &v) { v.showReaderMessage(text); });
    }
    void hideReaderMessage() override
    {
        show([](StationView &v) { v.hideReaderMessage(); });
    }
    void setReaderButtons(bool openEnabled, bool closeEnabled) override
    {
        show([openEnabled, closeEnabled](StationView &v) { v.setReaderButtons(openEnabled, closeEnabled); });
    }
    void showReadStatus(const QString &text) override
    {
        show([text](StationView &v) { v.showReadStatus(text); });
    }
    bool tipRegistrationOn() const override { return m_tipOn; }
    int nextBib() const override { return m_nextBib; }
    // The thread's own copy changes at once; the window is told through showCounters with the
    // generation this copy came from.
    void setNextBib(int value) override
    {
        m_nextBib = value;
        showCounters();
    }
    int nextRegistrationNumber() const override { return m_nextNumber; }
    void setNextRegistrationNumber(int value) override
    {
        m_nextNumber = value;
        showCounters();
    }
    int chipsPerBib() const override { return m_chipsPerBib; }
    void setRegistrationStatement(const QString &text) override
    {
        show([text](StationView &v) { v.setRegistrationStatement(text); });
    }
    void appendTimerLine(const QString &line, bool toMTmr, bool toMTmr2) override
    {
        show([line, toMTmr, toMTmr2](StationView &v) { v.appendTimerLine(line, toMTmr, toMTmr2); });
    }
    void appendTermDiagnostic(const QString &line) override
    {
        show([line](StationView &v) { v.appendTermDiagnostic(line); });
    }
    void setRelayStartStatement(const QString &text) override
    {
        show([text](StationView &v) { v.setRelayStartStatement(text); });
    }
    void passingRecorded(const RecordedPassing &passing) override
    {
        show([passing](StationView &v) { v.passingRecorded(passing); });
    }
    void unknownChip(quint32 tag) override
    {
        show([tag](StationView &v) { v.unknownChip(tag); });
    }

private:
    // Using owner as the context makes the lambda run on owner's thread, where m_view may be
    // touched.
    void show(std::function<void(StationView &)> change)
    {
        ChipPathThread *owner = &m_owner;
        QMetaObject::invokeMethod(
            owner, [owner, change = std::move(change)] { change(owner->m_view); }, Qt::QueuedConnection);
    }
    void showCounters()
    {
        ChipPathThread *owner = &m_owner;
        QMetaObject::invokeMethod(
            owner,
            [owner, g = m_generation, bib = m_nextBib, number = m_nextNumber] {
                owner->showCounters(g, bib, number);
            },
            Qt::QueuedConnection);
    }

    ChipPathThread &m_owner;
    bool m_tipOn = false;
    int m_chipsPerBib = 1;
    int m_nextBib = 0, m_nextNumber = 0;
    // ChipPathThread's generation starts at 0, so the first take always adopts the window's
    // counters.
    int m_generation = -1; // none taken yet
};

// Everything of the chip path that lives in the thread.
class ChipPathThread::Worker
{
public:
    // Runs on the chip path's thread. The members are built in declaration order, so dm, state,
    // view and timer exist before loop takes references to them.
    Worker(ChipPathThread &owner, const QStringList &parameters, DialogService &dialogs, TLog &log,
           TimerLineOutbox &outbox, int interval)
        : dm(TDM1::ChipPath{}, parameters)
        , view(owner)
        , loop(dm, state, view, dialogs, log, timer, outbox)
    {
        timer.setInterval(interval);
        // Each timer line joins the window's outbox on the window's thread, in the order the loop
        // produced it.
        loop.queueLinesThrough(
            [&owner, &outbox](const QString &line, std::shared_ptr<SentMark> mark, SentMark::Key key) {
                QMetaObject::invokeMethod(
                    &owner, [&outbox, line, mark = std::move(mark), key] { outbox.enqueue(line, mark, key); },
                    Qt::QueuedConnection);
            });
        loop.showBoxesOn(&owner);
        // Timer1 belongs to the window's thread, so the loop's start and stop requests are carried
        // there instead of applied here.
        loop.drivePolling([&owner](bool on) {
            QMetaObject::invokeMethod(
                &owner,
                [&owner, on] {
                    if (on)
                        owner.m_timer1.start();
                    else
                        owner.m_timer1.stop();
                },
                Qt::QueuedConnection);
        });
        loop.onChipRegistered([&owner] {
            // The window's own data module is reached only through a call queued to the window's
            // thread.
            TDM1 *windowDm = &owner.m_dm;
            QMetaObject::invokeMethod(
                &owner, [windowDm] { windowDm->Qtipno.openInBackground(); }, Qt::QueuedConnection);
        });
        loop.onReaderClosed([&owner] {
            QMetaObject::invokeMethod(
                &owner, [&owner] { owner.closeDone(); }, Qt::QueuedConnection);
        });
        // owner lives in the window's thread, so these signals arrive there queued.
        QObject::connect(&loop, &PollingLoop::databaseErrorChanged, &owner,
                         &ChipPathThread::databaseErrorChanged);
        QObject::connect(&loop, &PollingLoop::plainStatementsChanged, &owner,
                         &ChipPathThread::plainStatementsChanged);
        QObject::connect(&loop, &PollingLoop::lineChanged, &owner, &ChipPathThread::lineChanged);
        QObject::connect(&dm, &TDM1::failedOver, &owner, &ChipPathThread::failedOver);
        try {
            // A failed first connect is not fatal here; see below.
            dm.reconnect();
        } catch (const DatabaseError &) {
            // The first statement meets the outage and waits for the database as any would.
        }
        // The window's connection goes where the chip path's went after a loss.
        QObject::connect(&dm, &TDM1::reconnected, &dm, [this, &owner] {
            TDM1 *windowDm = &owner.m_dm;
            QMetaObject::invokeMethod(
                &owner,
                [windowDm, source = dm.dataSource(), note = dm.failoverNote()] {
                    windowDm->followNode(source, note);
                },
                Qt::QueuedConnection);
        });
    }

    void take(const Snapshot &s)
    {
        // Takes the window's whole state, then puts back the fields only the chip path writes.
        const StationState own = state;
        state = s.state;
        // The chip path's own scratch values.
        state.BibHeadText = own.BibHeadText;
        state.ClassCountText = own.ClassCountText;
        state.CurrentTerm = own.CurrentTerm;
        state.CurrentTimeText = own.CurrentTimeText;
        state.LapTarget = own.LapTarget;
        state.CurrentMaxRun = own.CurrentMaxRun;
        state.PassingsPerLap = own.PassingsPerLap;
        state.NextRunCount = own.NextRunCount;
        state.RelayPassingsPerLap = own.RelayPassingsPerLap;
        // Changed on both sides: the window's value only when it changed it.
        if (!s.midCountChanged)
            state.MidCount = own.MidCount;
        if (!s.pairStepChanged)
            state.TipPairStep = own.TipPairStep;
        if (!s.closeChanged)
            state.CloseRequested = own.CloseRequested;
        if (!s.releasedChanged)
            state.ReaderReleased = own.ReaderReleased;
        view.take(s);
    }

    TDM1 dm;
    StationState state;
    RelayedView view;
    QTimer timer; // never started: the window's Timer1 paces the runs
    PollingLoop loop;
};

ChipPathThread::ChipPathThread(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs,
                               TLog &log, QTimer &timer1, TimerLineOutbox &outbox, QObject *parent)
    : QObject(parent)
    , m_dm(dm)
    , m_state(state)
    , m_view(view)
    , m_timer1(timer1)
    , m_context(new QObject)
{
    // Queued calls aimed at m_context run on m_thread from here on.
    m_context->moveToThread(&m_thread);
    m_thread.setObjectName(QStringLiteral("ChipPath"));
    m_thread.start();
    m_sentMidCount = state.MidCount;
    m_sentPairStep = state.TipPairStep;
    m_sentClose = state.CloseRequested;
    m_sentReleased = state.ReaderReleased;
    m_knownBib = view.nextBib();
    m_knownNumber = view.nextRegistrationNumber();
    const Snapshot first = snapshot();
    // The Worker is built by a queued call so that it is created on the chip path's thread.
    QMetaObject::invokeMethod(
        m_context,
        [this, parameters = dm.parameters(), &dialogs, &log, &outbox, interval = timer1.interval(), first] {
            m_worker = new Worker(*this, parameters, dialogs, log, outbox, interval);
            m_worker->take(first);
            // Published only once the Worker exists; until then waitingMs reports 0.
            m_chipDm.store(&m_worker->dm);
        },
        Qt::QueuedConnection);

    connect(&m_timer1, &QTimer::timeout, this, &ChipPathThread::tick);
    // A profile switch on the window moves the chip path's connection with it.
    connect(&dm, &TDM1::parametersChanged, this, [this] {
        post([parameters = m_dm.parameters()](Worker &w) { w.dm.useParameters(parameters); });
    });
    m_sync.setInterval(SyncMs);
    connect(&m_sync, &QTimer::timeout, this, &ChipPathThread::sync);
    m_sync.start();
}

ChipPathThread::~ChipPathThread()
{
    // Stopping the pacers first means no new work is posted behind the teardown call.
    m_sync.stop();
    disconnect(&m_timer1, nullptr, this, nullptr);
    // Queued after any earlier posts, so they run first. Posts arriving later find m_worker null
    // and are skipped.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete std::exchange(m_worker, nullptr);
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    m_thread.wait();
    // Deleted only after the thread has finished, since it lived there.
    delete m_context;
}

void ChipPathThread::setSliceTransactions(bool on)
{
    post([on](Worker &w) { w.loop.setSliceTransactions(on); });
}

qint64 ChipPathThread::waitingMs() const
{
    // Read from the window's thread; the atomic pointer is set on the chip path's thread.
    const TDM1 *dm = m_chipDm.load();
    return dm ? dm->waitingMs() : 0;
}

void ChipPathThread::post(std::function<void(Worker &)> work)
{
    QMetaObject::invokeMethod(
        m_context,
        [this, work = std::move(work)] {
            // Skips work that arrives before the Worker is built or after it has been deleted.
            if (m_worker)
                work(*m_worker);
        },
        Qt::QueuedConnection);
}

void ChipPathThread::noteOperatorEdits()
{
    const int bib = m_view.nextBib();
    const int number = m_view.nextRegistrationNumber();
    // Values the window showed through showCounters were recorded as known, so they do not count
    // as operator edits.
    if (bib == m_knownBib && number == m_knownNumber)
        return;
    ++m_generation;
    m_knownBib = bib;
    m_knownNumber = number;
}

ChipPathThread::Snapshot ChipPathThread::snapshot()
{
    noteOperatorEdits();
    Snapshot s;
    s.state = m_state;
    // Each flag compares against the last value handed over; the sent copies are then updated, so
    // each change is reported once.
    s.midCountChanged = m_state.MidCount != m_sentMidCount;
    s.pairStepChanged = m_state.TipPairStep != m_sentPairStep;
    s.closeChanged = m_state.CloseRequested != m_sentClose;
    s.releasedChanged = m_state.ReaderReleased != m_sentReleased;
    m_sentMidCount = m_state.MidCount;
    m_sentPairStep = m_state.TipPairStep;
    m_sentClose = m_state.CloseRequested;
    m_sentReleased = m_state.ReaderReleased;
    s.tipOn = m_view.tipRegistrationOn();
    s.chipsPerBib = m_view.chipsPerBib();
    s.nextBib = m_knownBib;
    s.nextNumber = m_knownNumber;
    s.counterGeneration = m_generation;
    return s;
}

// Timer1's tick: stopped at once, as the run's first step would, so that a
// slow start of the run in the thread cannot let a second tick follow it.
void ChipPathThread::tick()
{
    m_timer1.stop();
    // The snapshot is taken on the window's thread at tick time; the run then starts with exactly
    // those values.
    post([s = snapshot()](Worker &w) {
        w.take(s);
        w.loop.Timer1Timer();
    });
}

void ChipPathThread::sync()
{
    post([s = snapshot()](Worker &w) { w.take(s); });
}

void ChipPathThread::showCounters(int generation, int nextBib, int nextNumber)
{
    // Checking for edits first catches one typed since the last snapshot. Example: the thread's
    // values were made at generation 2; an edit since then makes it 3, so they are dropped.
    noteOperatorEdits();
    // The operator's newer values win; the thread takes them with the next snapshot.
    if (generation != m_generation)
        return;
    // The view is set only on a real difference. The new values are then recorded as known, so
    // noteOperatorEdits does not mistake them for the operator's.
    if (m_view.nextBib() != nextBib)
        m_view.setNextBib(nextBib);
    if (m_view.nextRegistrationNumber() != nextNumber)
        m_view.setNextRegistrationNumber(nextNumber);
    m_knownBib = nextBib;
    m_knownNumber = nextNumber;
}

void ChipPathThread::closeDone()
{
    // Clearing the sent copies as well means the next snapshot does not report these as the
    // window's changes.
    m_state.CloseRequested = false;
    m_state.ReaderReleased = false;
    m_sentClose = false;
    m_sentReleased = false;
}
