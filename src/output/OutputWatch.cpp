/*
 * Samples the output port and its line queue into a Status and emits changed only when a sample
 * differs from the previous one. A 500 ms timer, each transmission and the port's closing signal
 * all take a sample.
 */
#include "output/OutputWatch.h"

#include "output/CommX/CommX.h"
#include "output/TimerLineOutbox.h"

OutputWatch::OutputWatch(TCustomCommX &port, const TimerLineOutbox &lines, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_lines(lines)
{
    m_elapsed.start();
    connect(&m_port, &TCustomCommX::OnTrans, this, [this] {
        m_lastSentAt = m_elapsed.elapsed();
        tick();
    });
    connect(&m_port, &TCustomCommX::OnClosing, this, &OutputWatch::tick);
    m_timer.setInterval(500);
    connect(&m_timer, &QTimer::timeout, this, &OutputWatch::tick);
    m_timer.start();
}

void OutputWatch::tick()
{
    Status next;
    next.open = m_port.Handle() >= 0;
    next.port = m_port.PortNo();
    next.bytesQueued = m_port.queuedBytes();
    next.linesWaiting = m_lines.waiting();
    next.linesByHand = m_lines.waitingByHand();
    next.msOldestWaiting = m_lines.oldestWaitMs();
    next.closing = m_port.closing();
    if (m_lastSentAt)
        next.msSinceLastSent = m_elapsed.elapsed() - *m_lastSentAt;
    // Equal samples emit nothing, so listeners see only transitions.
    if (next == m_status)
        return;
    m_status = next;
    emit changed(m_status);
}
