#pragma once
// A line with nobody at the far end: a pseudo-terminal linked as COMn that no
// reader answers. Its terminal side is held open, so its settings stay readable.

#include "lapix/serialline.h"

#include <string>

#include <termios.h>

class SilentLine final
{
public:
    explicit SilentLine(int port)
        : m_linked(m_line.link("COM" + std::to_string(port)))
    {
    }

    bool ok() const { return m_linked; }

    void setSpeed(speed_t speed) const
    {
        termios t{};
        ::tcgetattr(m_line.terminal(), &t);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        ::tcsetattr(m_line.terminal(), TCSANOW, &t);
    }

    speed_t speed() const
    {
        termios t{};
        ::tcgetattr(m_line.terminal(), &t);
        return ::cfgetospeed(&t);
    }

private:
    lapix::serial::PseudoTerminal m_line;
    bool m_linked;
};
