#include "output/OutputWatch.h"

#include "output/CommX/CommX.h"

OutputWatch::OutputWatch(TCustomCommX &port, QObject *parent) : QObject(parent), m_port(port)
{
    m_elapsed.start();
    connect(&m_port, &TCustomCommX::OnTrans, this, [this] {
        m_lastSentAt = m_elapsed.elapsed();
        tick();
    });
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
    if (m_lastSentAt)
        next.msSinceLastSent = m_elapsed.elapsed() - *m_lastSentAt;
    if (next == m_status)
        return;
    m_status = next;
    emit changed(m_status);
}
