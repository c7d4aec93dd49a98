/*
 * Maps COMn port names to device paths in one of two ways. When the map folder exists, its
 * COM1..COM99 entries are symbolic links that are listed, resolved, created and removed there.
 * When it does not, a port number is the position of a hardware serial device found in sysfs.
 * Small helpers read directories, create folder chains and sort names so that trailing digits
 * compare as numbers. sameDevice and stableName compare what two paths lead to, so a device
 * reached through another node or link can be matched to its udev stable name.
 */
#include "lapix/comportmap.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lapix::comport {
namespace {

// XDG_CONFIG_HOME is used only when it is set and non-empty; otherwise HOME plus "/.config", which
// becomes "/.config" when HOME is unset.
std::string homeConfig()
{
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return xdg;
    const char *home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

bool isDirectory(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works like mkdir -p: at each slash and at the end, the prefix built so far is created with mode
// 0755 unless it is already a directory. For "/a/b" it tries "/a" then "/a/b"; the empty prefix
// before the leading slash is skipped, and a prefix made meanwhile (EEXIST) is not a failure.
bool makeFolders(const std::string &path)
{
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!partial.empty() && !isDirectory(partial) && ::mkdir(partial.c_str(), 0755) != 0
                && errno != EEXIST)
                return false;
        }
        if (i < path.size())
            partial += path[i];
    }
    return true;
}

// Returns "." and ".." as readdir gives them, so callers filter; a folder that cannot be opened
// gives an empty list.
std::vector<std::string> entriesOf(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = ::opendir(folder.c_str())) {
        while (dirent *e = ::readdir(dir))
            names.emplace_back(e->d_name);
        ::closedir(dir);
    }
    return names;
}

// Natural order on names like COM2 / COM10 and ttyS2 / ttyS10.
bool naturalLess(const std::string &a, const std::string &b)
{
    // Splits a name into the text before its trailing digits and their value, so the pair compares
    // prefix first, then number: "COM2" gives ("COM",2) and "COM10" gives ("COM",10). A name
    // without trailing digits gets -1 and sorts before numbered names of the same prefix.
    auto split = [](const std::string &s) {
        std::size_t i = s.size();
        while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1])))
            --i;
        long n = i < s.size() ? std::strtol(s.c_str() + i, nullptr, 10) : -1;
        return std::make_pair(s.substr(0, i), n);
    };
    return split(a) < split(b);
}

// Reads at most 63 characters of the first line and strips trailing whitespace, newline included;
// a file that cannot be opened gives an empty string.
std::string firstLineOf(const std::string &path)
{
    std::string line;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buffer[64];
        if (std::fgets(buffer, sizeof buffer, f))
            line = buffer;
        std::fclose(f);
    }
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

bool exists(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// Each group is sorted on its own, then joined as USB, ACM, UART, so the position of a ttyS port,
// and its COM number without a map, shifts with the number of USB and ACM devices present.
std::vector<std::string> serialDevices(const std::string &sysClassTty)
{
    std::vector<std::string> usb, acm, uart;
    for (const auto &name : entriesOf(sysClassTty)) {
        const std::string entry = sysClassTty + "/" + name;
        // Only ttys with hardware behind them have a device; virtual ones do not.
        if (!exists(entry + "/device"))
            continue;
        if (name.rfind("ttyUSB", 0) == 0)
            usb.push_back("/dev/" + name);
        else if (name.rfind("ttyACM", 0) == 0)
            acm.push_back("/dev/" + name);
        // The serial core keeps a ttyS entry for every possible port; its type is
        // 0 (unknown) unless a UART was found behind it.
        else if (name.rfind("ttyS", 0) == 0 && std::atoi(firstLineOf(entry + "/type").c_str()) != 0)
            uart.push_back("/dev/" + name);
    }
    for (auto *list : {&usb, &acm, &uart})
        std::sort(list->begin(), list->end(), naturalLess);
    std::vector<std::string> all;
    for (auto *list : {&usb, &acm, &uart})
        all.insert(all.end(), list->begin(), list->end());
    return all;
}

namespace {

// Decided from sysfs alone: opening a device to probe it would fail for one that
// is held (our own output port), drop it from the list and shift every number after it.
std::vector<std::string> hardwareDevices()
{
    return serialDevices("/sys/class/tty");
}

} // namespace

std::string mapFolder()
{
    if (const char *ports = std::getenv("LAPIX_PORTS"); ports && *ports)
        return ports;
    return homeConfig() + "/Orvo Rare/Lapix/ports";
}

// Accepts exactly "COM" followed by one or two digits valued 1..99: "COM03" gives 3, while "COM0",
// "COM100" and "com3" give -1.
int numberOf(const std::string &name)
{
    if (name.size() < 4 || name.size() > 5 || name.compare(0, 3, "COM") != 0)
        return -1;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return -1;
        n = n * 10 + (name[i] - '0');
    }
    return (n >= 1 && n <= 99) ? n : -1;
}

// With a map folder, every entry whose name parses as COM1..COM99 is listed whatever it points at,
// and "." and ".." drop out. Without one, the names are COM1..COMn for at most 99 hardware
// devices, numbered the same way resolve numbers them.
std::vector<std::string> listPorts()
{
    std::vector<std::string> names;
    const std::string folder = mapFolder();
    if (isDirectory(folder)) {
        for (const auto &name : entriesOf(folder))
            if (numberOf(name) > 0)
                names.push_back(name);
        std::sort(names.begin(), names.end(), naturalLess);
        return names;
    }
    const auto devices = hardwareDevices();
    for (std::size_t i = 0; i < devices.size() && i < 99; ++i)
        names.push_back("COM" + std::to_string(i + 1));
    return names;
}

// With a map folder the entry path itself is returned, not its target, as long as lstat finds it,
// so a dangling link still resolves. Without a folder, COMn is the n-th hardware device; numbers
// out of 1..99 or past the list give empty.
std::string resolve(int portNumber)
{
    if (portNumber < 1 || portNumber > 99)
        return {};
    const std::string folder = mapFolder();
    if (isDirectory(folder)) {
        const std::string entry = folder + "/COM" + std::to_string(portNumber);
        struct stat st{};
        return ::lstat(entry.c_str(), &st) == 0 ? entry : std::string();
    }
    const auto devices = hardwareDevices();
    return static_cast<std::size_t>(portNumber) <= devices.size() ? devices[portNumber - 1]
                                                                   : std::string();
}

bool link(const std::string &name, const std::string &device, std::string *error)
{
    const std::string folder = mapFolder();
    if (!makeFolders(folder)) {
        if (error)
            *error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    const std::string entry = folder + "/" + name;
    ::unlink(entry.c_str());
    if (::symlink(device.c_str(), entry.c_str()) != 0) {
        if (error)
            *error = "cannot link " + entry + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A missing entry counts as success; an entry that is not a symbolic link stays and false is
// returned.
bool unlink(const std::string &name)
{
    const std::string entry = mapFolder() + "/" + name;
    struct stat st{};
    if (::lstat(entry.c_str(), &st) != 0)
        return true;
    return S_ISLNK(st.st_mode) && ::unlink(entry.c_str()) == 0;
}

bool unlinkIfTo(const std::string &name, const std::string &device)
{
    const std::string entry = mapFolder() + "/" + name;
    char target[PATH_MAX];
    // readlink does not terminate its output, so the target is built from the returned length. The
    // comparison is on text, so a link written with another spelling of the same device stays.
    const ssize_t n = ::readlink(entry.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == device && unlink(name);
}

bool sameDevice(const std::string &a, const std::string &b)
{
    struct stat first{};
    struct stat second{};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
        return false;
    // A device may have more than one node; its number names it.
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode))
        return first.st_rdev == second.st_rdev;
    // Files that are not both character devices match only on equal filesystem and inode; stat has
    // already followed links on both sides.
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string stableName(const std::string &path, const std::string &folder)
{
    auto names = entriesOf(folder);
    // Two names of one device: the same one every time.
    std::sort(names.begin(), names.end());
    for (const auto &name : names) {
        if (name == "." || name == "..")
            continue;
        const std::string entry = folder + "/" + name;
        if (sameDevice(entry, path))
            return entry;
    }
    return {};
}

} // namespace lapix::comport
