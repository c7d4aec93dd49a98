#pragma once
// The serial-line toolbox shared by the station, the reader library, the
// emulators and the tests: one table of bit rates, one raw line set-up, and the
// pseudo-terminal that stands in for a serial device linked into the COM port map.
// Plain C++ so that libktcomm needs no Qt.

#include <string>

#include <termios.h>

namespace lapix::serial {

// The termios speed for a bit rate; B0 when the system has none for it.
speed_t speedOf(int bitRate);

// Puts the line into raw 8-bit mode: no echo, no translation, no flow control,
// one stop bit, receiver on, modem lines ignored, and a read that returns as
// soon as one byte is there. speed B0 keeps the line's current speed.
bool makeRaw(int fd, speed_t speed);

// A pseudo-terminal standing in for a serial device. The object holds both
// sides: the far end (master) for whoever plays the device, and the terminal
// side, which stays open so that the line survives its users opening and
// closing it (without it, the far end sees a hang-up at every close).
class PseudoTerminal final
{
public:
    // The terminal side raw at speed; B0 leaves it as the system made it.
    explicit PseudoTerminal(speed_t speed = B0);
    // Takes the map entry away again while it still points at this line.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    // False when the pseudo-terminal could not be made; error() says why.
    bool ok() const { return m_terminal >= 0; }
    const std::string &error() const { return m_error; }

    int master() const { return m_master; } // non-blocking
    int terminal() const { return m_terminal; }
    const std::string &path() const { return m_path; }

    // Links the terminal side into the COM port map as name (COMn).
    bool link(const std::string &name, std::string *error = nullptr);

private:
    int m_master = -1;
    int m_terminal = -1;
    std::string m_path;
    std::string m_linkedAs;
    std::string m_error;
};

} // namespace lapix::serial
