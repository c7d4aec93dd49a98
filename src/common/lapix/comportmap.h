#pragma once
// The COM port map: a folder whose entries COM1 ... COM99 are symbolic links to
// device files (the convention Wine uses for dosdevices). The station, the
// reader library and the emulators all resolve COMn through it, so a port
// number means the same device everywhere. Plain C++ so that libktcomm needs no Qt.

#include <string>
#include <vector>

namespace lapix::comport {

// LAPIX_PORTS when set, else "ports" beside the default settings file
// ($XDG_CONFIG_HOME or ~/.config, then "Orvo Rare/Lapix/ports").
std::string mapFolder();

// The port names offered to the operator, in natural order (COM2 before COM10).
// With a map folder: its COMn entries. Without one: the machine's real serial
// devices, numbered COM1, COM2, ... in a stable order.
std::vector<std::string> listPorts();

// The machine's serial devices under a sysfs tty class folder (normally
// /sys/class/tty), as the device paths /dev/NAME in the order of their numbers:
// ttyUSB*, then ttyACM*, then ttyS* that have a UART behind them, each in
// natural order. No device is opened, so a port held open keeps its place.
std::vector<std::string> serialDevices(const std::string &sysClassTty);

// Device path behind COMn, or empty when there is none.
std::string resolve(int portNumber);

// Links name (e.g. "COM3") to device in the map folder, creating the folder.
// An existing entry of that name is replaced. Returns false and fills error on failure.
bool link(const std::string &name, const std::string &device, std::string *error = nullptr);

// Removes the map entry name if it is a link. Returns true when nothing is left.
bool unlink(const std::string &name);

// Removes the map entry name only while it is a link to device: a later owner's
// entry of the same name stays.
bool unlinkIfTo(const std::string &name, const std::string &device);

// "COM3" -> 3 for names COM1..COM99 as they appear in the map, -1 otherwise.
int numberOf(const std::string &name);

// udev's stable names of serial devices: a USB adapter keeps its name there
// (by its serial number) whatever ttyUSB number it gets.
inline constexpr const char *StableNames = "/dev/serial/by-id";

// The entry of folder (normally StableNames) that leads to the same device as
// path, as folder/NAME; empty when there is none.
std::string stableName(const std::string &path, const std::string &folder = StableNames);

// Whether both paths lead, through their links, to the same device; false when
// either leads nowhere.
bool sameDevice(const std::string &a, const std::string &b);

} // namespace lapix::comport
