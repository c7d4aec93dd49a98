#pragma once

#include <QStringList>

// The serial ports offered in both port boxes: an empty first item, then the
// names of the COM port map (COM1 ... COM99, COM2 before COM10). The map stands
// in for the operating system's list of serial ports, so a name gives the same
// port number to the station, the reader library and the emulators.
QStringList SerialPortList();
