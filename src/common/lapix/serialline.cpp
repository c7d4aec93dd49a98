/*
 * Puts serial lines into raw mode at a chosen speed and builds pseudo-terminals that can be linked
 * into the COM port map. PseudoTerminal opens the master side non-blocking, unlocks it, then opens
 * the terminal side by name and keeps both open. link records the map name, and the destructor
 * removes that entry only while it still points at this terminal.
 */
#include "serialline.h"

#include "comportmap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace lapix::serial {

// Exact linear match over the table, for example 9600 gives B9600; a rate not listed gives B0,
// which makeRaw takes as keeping the current speed.
speed_t speedOf(int bitRate)
{
    static constexpr std::pair<int, speed_t> rates[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},
        {150, B150},       {200, B200},       {300, B300},       {600, B600},
        {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
        {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
        {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
        {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto &[rate, speed] : rates)
        if (rate == bitRate)
            return speed;
    return B0;
}

bool makeRaw(int fd, speed_t speed)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // On top of cfmakeraw, these clear software and hardware flow control, parity and the second
    // stop bit and set 8 data bits, so the line is 8N1 with modem lines ignored.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // VMIN 1 with O_NONBLOCK: no data gives EAGAIN, so a read of 0 bytes means hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (speed != B0 && (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0))
        return false;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// If any step fails, m_terminal stays -1 so ok() is false, and m_error holds the errno text of the
// failing call.
PseudoTerminal::PseudoTerminal(speed_t speed)
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
        || ::ptsname_r(m_master, name, sizeof name) != 0) {
        m_error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return;
    }
    m_path = name;
    // O_NOCTTY keeps the terminal side from becoming this process's controlling terminal; with
    // speed B0 makeRaw is skipped entirely.
    const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw before anyone talks: a terminal in its default mode echoes and translates bytes.
    if (terminal < 0 || (speed != B0 && !makeRaw(terminal, speed))) {
        m_error = "cannot prepare " + m_path + ": " + std::strerror(errno);
        if (terminal >= 0)
            ::close(terminal);
        return;
    }
    m_terminal = terminal;
}

PseudoTerminal::~PseudoTerminal()
{
    // The map entry is removed before the descriptors close, and only while its link still names
    // m_path.
    if (!m_linkedAs.empty())
        comport::unlinkIfTo(m_linkedAs, m_path);
    if (m_terminal >= 0)
        ::close(m_terminal);
    if (m_master >= 0)
        ::close(m_master);
}

bool PseudoTerminal::link(const std::string &name, std::string *error)
{
    if (!ok()) {
        if (error)
            *error = m_error;
        return false;
    }
    // m_linkedAs is set only after a successful link, so the destructor never removes an entry
    // this object did not make.
    if (!comport::link(name, m_path, error))
        return false;
    m_linkedAs = name;
    return true;
}

} // namespace lapix::serial
