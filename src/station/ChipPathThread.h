#pragma once

#include "chippath/TimingLine.h"
#include "core/StationState.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>

class DialogService;
class StationView;
class TDM1;
class TLog;
class TimerLineOutbox;

// The chip path in a thread of its own: the polling loop, its pairing,
// recording and term resolution, the reader library calls, the journal, and
// every statement of theirs, on a data module and connection of its own. A
// server that hangs holds that thread, never the window.
//
// The window's Timer1 still paces the runs: its tick hands a copy of the
// window's values to the thread and starts one run there; the run stops and
// restarts Timer1 as it always did (through queued calls), so runs never
// overlap and go in order. Between the slices of a long run the thread takes
// the window's newer values, about every quarter second.
//
// Values: the chip path's own (the pairing's and recording's scratch values)
// stay in the thread. The window's (the tournament, the processing method,
// the output boxes, Open and Close) follow the window's copy; the few both
// sides change (MIDNUM, the pair step, Close requested and done) are taken
// from the window only when it changed them. The registration counters
// (intEd1, intEdnum) are the window's when the operator changes them, else the
// chip path's, which the window then shows.
//
// What a run shows (mTag, mTmr, Edit4, Edit2, lMess, lReadStatus, the buttons,
// the race view) reaches the window through queued calls, in the order made;
// message boxes open on the window's thread one at a time, in order, and a
// question's answer comes back without the thread waiting for it. Timer lines
// join the window's outbox, in order, beside the lines sent by hand; the lines
// waiting there reach the station's row on its timing line.
class ChipPathThread final : public QObject
{
    Q_OBJECT

public:
    // dm: the window's data module, whose parameters (and profile switches)
    // the chip path's own follows. timer1: the window's polling timer, started
    // by Open. outbox: the timer-line output's queue, on the window's thread.
    ChipPathThread(TDM1 &dm, StationState &state, StationView &view, DialogService &dialogs, TLog &log,
                   QTimer &timer1, TimerLineOutbox &outbox, QObject *parent = nullptr);
    // Waits for the run under way to end.
    ~ChipPathThread() override;

    // See PollingLoop::setSliceTransactions.
    void setSliceTransactions(bool on);
    // Milliseconds the chip path's statement under way has waited for the
    // server; 0 when none runs.
    qint64 waitingMs() const;

signals:
    // As PollingLoop's.
    void databaseErrorChanged(const QString &lastError);
    void plainStatementsChanged(const QString &why);
    void lineChanged(const LineStatus &status);
    // The chip path's connection went on with another node (TDM1::failedOver).
    void failedOver(const QString &text);

private:
    class Worker;
    class RelayedView;

    // The window's values as a run takes them.
    struct Snapshot
    {
        StationState state;
        bool midCountChanged = false, pairStepChanged = false, closeChanged = false, releasedChanged = false;
        bool tipOn = false;
        int chipsPerBib = 1;
        int nextBib = 0, nextNumber = 0;
        int counterGeneration = 0;
    };
    Snapshot snapshot();
    // The operator changed intEd1 or intEdnum since the window last heard of them.
    void noteOperatorEdits();
    void tick();
    void sync();
    void post(std::function<void(Worker &)> work);
    // From the thread: the chip path's counter values, made when the window's
    // were those of generation.
    void showCounters(int generation, int nextBib, int nextNumber);
    void closeDone();

    TDM1 &m_dm;
    StationState &m_state;
    StationView &m_view;
    QTimer &m_timer1;
    QThread m_thread;
    QObject *m_context; // lives in m_thread: what is posted there runs there
    Worker *m_worker = nullptr; // made, used and deleted in m_thread
    std::atomic<TDM1 *> m_chipDm{nullptr};
    QTimer m_sync;

    // The window's side of the shared values: what it last handed over.
    int m_sentMidCount = 0, m_sentPairStep = 0;
    bool m_sentClose = false, m_sentReleased = false;
    int m_generation = 0;
    int m_knownBib = 0, m_knownNumber = 0;
};
