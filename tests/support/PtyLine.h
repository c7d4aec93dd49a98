#pragma once
// The far end of a serial line for tests: a pseudo-terminal whose slave is linked into
// the COM port map as COMn. The test holds the master side; everything arriving there
// is collected by a reader thread. The slave is held open too, so the line stays up
// while the component under test opens and closes it.

#include "lapix/serialline.h"
#include "output/CommX/CommX.h"

#include <QByteArray>
#include <QTest>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

class PtyLine
{
public:
    explicit PtyLine(int portNo)
    {
        if (m_line.link("COM" + std::to_string(portNo)))
            m_reader = std::thread([this] { collect(); });
    }

    ~PtyLine()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }

    PtyLine(const PtyLine &) = delete;
    PtyLine &operator=(const PtyLine &) = delete;

    bool ok() const { return m_reader.joinable(); }
    int master() const { return m_line.master(); }

    QByteArray received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }

    // Sends bytes from the far end towards the component.
    bool send(const QByteArray &bytes) const
    {
        return ::write(m_line.master(), bytes.constData(), bytes.size()) == bytes.size();
    }

    // The line settings as the component left them on its end.
    termios state() const
    {
        termios t{};
        ::tcgetattr(m_line.master(), &t);
        return t;
    }

    // Stops or restarts the component's output as a far end's flow control would.
    void holdOutput(bool hold) const { ::tcflow(m_line.terminal(), hold ? TCOOFF : TCOON); }

private:
    void collect()
    {
        while (!m_stop) {
            pollfd fd{m_line.master(), POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(m_line.master(), buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(m_mutex);
                m_received.append(buffer, n);
            }
        }
    }

    lapix::serial::PseudoTerminal m_line;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    QByteArray m_received;
};

// What the component sent on the line from `from` on: a marker sent last arrives
// after everything sent before it, so nothing can still be on its way.
inline QByteArray sentOn(const PtyLine &line, TCommX &comm, qsizetype from = 0)
{
    static const QByteArray marker("\x1e<end>");
    if (!comm.SendText(marker))
        return "<port not open>";
    if (!QTest::qWaitFor([&] { return line.received().mid(from).endsWith(marker); }, 10000))
        return "<nothing arrived>";
    const QByteArray all = line.received();
    return all.mid(from, all.size() - from - marker.size());
}
