#pragma once

#include <QString>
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

// A port as the station keeps it between runs: by its name and, where the
// device behind it has one, by the device's stable name, never by its place in
// the list, which other devices coming and going shift.
struct KeptPort
{
    QString name; // COMn; empty: no port chosen
    QString device; // e.g. /dev/serial/by-id/usb-FTDI_..._A10KXYZ1-if00-port0; empty where there is none

    friend bool operator==(const KeptPort &, const KeptPort &) = default;
};

// The port of that name (an item of the port boxes) as kept: the stable name of
// its device is looked up in stableNames (udev's /dev/serial/by-id).
KeptPort KeptPortOf(const QString &name);
KeptPort KeptPortOf(const QString &name, const QString &stableNames);

// The item of items (a port box's list) that is the kept port: the one whose
// device is the kept device when a stable name is kept, otherwise the one of
// that name with a device behind it. -1 when no port is kept or it is not
// there: another device never takes its place.
int FindKeptPort(const KeptPort &port, const QStringList &items);
