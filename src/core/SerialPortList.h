#pragma once

#include <QStringList>

// The serial ports offered in both port boxes: an empty first item, then the
// names of the COM port map (COM1 ... COM99, COM2 before COM10). The map stands
// in for the operating system's list of serial ports, so a name gives the same
// port number to the station, the reader library and the emulators.
QStringList SerialPortList();

// The number of a port name: four characters give the decimal value of the
// fourth, five characters that of the fourth and fifth (COM3 gives 3, COM12
// gives 12); -1 for any other length or a character that is not a digit. Only
// 1 to 99 is a valid port; the callers check that.
int PortNumberOf(const QString &name);
