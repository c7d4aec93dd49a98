// lapix-reader-emulator: a tag reader on a pseudo-terminal (or a real serial
// device) that speaks the reader's side of the wire protocol, for testing the
// station and libktcomm without hardware.

#include "Playlist.h"
#include "ReaderEmulator.h"
#include "lapix/comportmap.h"
#include "lapix/serialline.h"
#include "lapix/version.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace lapix::emulator;
namespace wire = ktcomm::wire;

// Printed verbatim by --help. The ranges named here are not read from the code: parse enforces its
// own limits through integer and decimal, so a change to a limit has to be made in both places.
constexpr const char *Usage = R"(Usage: lapix-reader-emulator (--port COMn | --device PATH) [options]

A tag reader speaking the Lapix reader protocol (docs/reader-protocol.md).

Line:
  --port COMn          create a pseudo-terminal and link it into the COM port map
                       (LAPIX_PORTS) as COMn; with --device, link that device instead
  --device PATH        use this serial device
  --tag-mode 16|24     tag width; 16-bit tags talk at 9600 bit/s, 24-bit at 19200
                       (default 16)
  --no-pacing          send as fast as possible instead of at the link's bit rate
  --noise RATE         put 1-8 garbage bytes before a frame with probability RATE (0-1)

Reads (one of):
  --scenario FILE      CSV lines reader_time_ms,tag,event,pwstat; event S, E or 0-255;
                       blank lines and lines starting with # are skipped
  --runners N          generate a race of N runners (1-999), or N teams with --relay:
    --laps L           laps per runner, per leg in a relay (default 1)
    --start HH:MM:SS   start time (required)
    --relay LEGS       relay of LEGS legs (1-9)
    --lap-seconds S    typical lap time (default 60, at least 5); each runner is
                       up to 10 % faster or slower, each lap varies by 3 %
    --first-runner N   number of the first runner or team (default 1)
    --seed N           seed of the race and of the noise (default 1)
    --reader A|B       one of two readers on one line, playing the same race
                       (same seed): B reads each crossing 50-300 ms after A
    --miss RATE        with --reader: each reader misses a crossing with
                       probability RATE (0-0.5), never both the same one
  Runner i carries tag 1000+i; in a relay the runner of leg k of team i carries
  tag 1000*k+i. Start signals are reads of tags 0 and 1 at the start time. Each
  runner crosses the line a few seconds after the start (or hand-over) and after
  every lap; each crossing is an S read and an E read 200-600 ms later.

Playing:
  --speed X            the reader clock runs X times as fast as real time (default 1)
  --burst              send every read as soon as polling is on, instead of when the
                       reader clock reaches its time
  --exit-when-done     exit once all reads were sent and polling was switched off
  --hold-after N       send the first N reads, then hold the rest until the host
                       sets the reader clock after them (a test read before the
                       race, with the clock set right only afterwards)

Memory (protocol version 2):
  The reader keeps every read it makes, numbered from 0 within a memory named by
  a number chosen at start; a host may ask for its reads again from a number on.
  --protocol 1|2       1: act as an old reader, without memory, rewind or CRC-32
                       frames (default 2)
  --unplug-seconds S   on SIGUSR1 the device goes away for S seconds (default 2)
                       and comes back under the same COM name; the reader keeps
                       its memory and clock and goes on reading meanwhile

Other:
  --help               show this text
  --version            show the release

The reader clock starts at the local date and time. Reads are sent only while
polling is on. SIGINT or SIGTERM stops the emulator and removes its map entry.
)";

// Everything parse gathers from the command line. race is filled only by the race options, and
// settings goes to the emulator unchanged once parse has set its width and bit rate from the tag
// mode.
struct Options
{
    std::string port;
    std::string device;
    wire::TagWidth width = wire::TagWidth::Bits16;
    std::string scenario;
    RaceSetup race;
    // Set by every race option except --runners and --seed, so that parse can refuse those options
    // when no race is being generated.
    bool raceOptions = false;
    // Records whether --start was given, because --runners cannot work without it.
    bool haveStart = false;
    // Seconds main sleeps between unplugging the line on SIGUSR1 and plugging a new one in.
    // --unplug-seconds allows 0 to 3600.
    double unplugSeconds = 2;
    ReaderEmulator::Settings settings;
};

// Reports a usage or setup error on stderr and exits with status 2, which is distinct from the
// emulator's exit statuses 0 and 1. The destructors of local objects do not run.
[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "lapix-reader-emulator: %s\n", message.c_str());
    std::exit(2);
}

// Accepts only a whole decimal number within [low, high]. An empty text, trailing characters and
// overflow are all refused with the same message; for example '16x' stops strtol at 'x', so *end
// is nonzero.
long integer(const std::string &option, const std::string &text, long low, long high)
{
    char *end = nullptr;
    // strtol sets errno only on overflow, so errno is cleared first; otherwise an earlier error
    // would be taken as this one.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || errno || v < low || v > high)
        fail(option + " wants a whole number from " + std::to_string(low) + " to "
             + std::to_string(high) + ", not '" + text + "'");
    return v;
}

// The range test is written as a negation so that NaN, which compares false with everything, fails
// it. 'inf' fails it through the upper bound.
double decimal(const std::string &option, const std::string &text, double low, double high)
{
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(v >= low && v <= high))
        fail(option + " wants a number from " + std::to_string(low) + " to "
             + std::to_string(high) + ", not '" + text + "'");
    return v;
}

// Walks argv once, and a later occurrence of an option overrides an earlier one. The cross-option
// checks run only after every argument is read, so the order of options does not matter; the bit
// rate is derived from the tag width at the end.
Options parse(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        std::string value;
        bool hasValue = false;
        // Only arguments beginning with '--' are split at the first '=', so '--speed=2' becomes
        // option '--speed' with value '2'. A value taken from the next argument keeps any '=' it
        // contains.
        if (const auto eq = option.find('='); option.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = option.substr(eq + 1);
            option.resize(eq);
            hasValue = true;
        }
        // Returns the inline value if there is one; otherwise it consumes the following argument
        // by advancing i, so the loop skips that argument. Flags that never call next, such as
        // --burst, ignore an inline value.
        const auto next = [&]() -> std::string {
            if (hasValue)
                return value;
            if (i + 1 >= argc)
                fail(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        } else if (option == "--version") {
            std::puts("lapix-reader-emulator " LAPIX_VERSION);
            std::exit(0);
        } else if (option == "--port") {
            o.port = next();
            if (lapix::comport::numberOf(o.port) < 0)
                fail("--port wants COM1 to COM99, not '" + o.port + "'");
        } else if (option == "--device") {
            o.device = next();
        } else if (option == "--tag-mode") {
            // The range check rejects non-numbers and anything outside 16 to 24; the test below
            // then rejects 17 to 23.
            const long bits = integer(option, next(), 16, 24);
            if (bits != 16 && bits != 24)
                fail("--tag-mode wants 16 or 24");
            o.width = bits == 24 ? wire::TagWidth::Bits24 : wire::TagWidth::Bits16;
        } else if (option == "--scenario") {
            o.scenario = next();
        } else if (option == "--runners") {
            // --runners does not set raceOptions, because the later checks test the count itself
            // being nonzero.
            o.race.runners = static_cast<int>(integer(option, next(), 1, MaxRunners));
        } else if (option == "--laps") {
            o.race.laps = static_cast<int>(integer(option, next(), 1, MaxLaps));
            o.raceOptions = true;
        } else if (option == "--relay") {
            o.race.legs = static_cast<int>(integer(option, next(), 1, MaxLegs));
            o.raceOptions = true;
        } else if (option == "--start") {
            const std::string text = next();
            const auto start = parseTimeOfDay(text);
            if (!start)
                fail("--start wants HH:MM:SS, not '" + text + "'");
            o.race.startMs = *start;
            o.haveStart = true;
            o.raceOptions = true;
        } else if (option == "--first-runner") {
            o.race.firstRunner = static_cast<int>(integer(option, next(), 1, MaxRunners));
            o.raceOptions = true;
        } else if (option == "--lap-seconds") {
            o.race.lapSeconds = decimal(option, next(), MinLapSeconds, 86400);
            o.raceOptions = true;
        } else if (option == "--seed") {
            // The same value seeds the race generator and Settings::seed, so one seed reproduces
            // both the race and the emulator's random choices.
            o.race.seed = static_cast<std::uint32_t>(integer(option, next(), 0, INT_MAX));
            o.settings.seed = o.race.seed;
        } else if (option == "--reader") {
            const std::string reader = next();
            if (reader != "A" && reader != "B")
                fail("--reader wants A or B");
            o.race.reader = reader[0];
            o.raceOptions = true;
        } else if (option == "--miss") {
            o.race.miss = decimal(option, next(), 0, 0.5);
            o.raceOptions = true;
        } else if (option == "--speed") {
            o.settings.speed = decimal(option, next(), 0.001, 1e6);
        } else if (option == "--burst") {
            o.settings.burst = true;
        } else if (option == "--no-pacing") {
            o.settings.pacing = false;
        } else if (option == "--noise") {
            o.settings.noise = decimal(option, next(), 0, 1);
        } else if (option == "--exit-when-done") {
            o.settings.exitWhenDone = true;
        } else if (option == "--hold-after") {
            // Starts at 1 because 0 in Settings means no read is held; leaving the option out
            // keeps 0.
            o.settings.holdAfter = static_cast<std::size_t>(integer(option, next(), 1, 1000000));
        } else if (option == "--protocol") {
            o.settings.protocol = static_cast<int>(integer(option, next(), 1, wire::ProtocolVersion));
        } else if (option == "--unplug-seconds") {
            o.unplugSeconds = decimal(option, next(), 0, 3600);
        } else {
            fail("unknown option '" + option + "' (see --help)");
        }
    }
    if (o.port.empty() && o.device.empty())
        fail("give --port COMn or --device PATH (see --help)");
    // Each check below sees the final values of all options, whatever order they were given in.
    if (!o.scenario.empty() && o.race.runners > 0)
        fail("--scenario and --runners exclude each other");
    if (o.race.runners == 0 && o.raceOptions)
        fail("--laps, --relay, --start, --lap-seconds, --reader and --miss go with --runners");
    // The last runner's number is firstRunner + runners - 1; for example --first-runner 5 with
    // --runners 10 ends at 14. Without a race, runners is 0, and firstRunner's own range already
    // passes this test.
    if (o.race.firstRunner + o.race.runners - 1 > MaxRunners)
        fail("runners are numbered up to " + std::to_string(MaxRunners));
    if (o.race.runners > 0 && !o.haveStart)
        fail("--runners needs --start HH:MM:SS");
    o.settings.width = o.width;
    // The bit rate is tied to the tag width and cannot be chosen separately. main opens the line
    // at this rate, and Settings carries the same rate to the emulator.
    o.settings.bitRate = o.width == wire::TagWidth::Bits24 ? 19200 : 9600;
    return o;
}

// The emulator's end of the line: a pseudo-terminal's far end, or a serial device.
struct Line
{
    // Set only for a pseudo-terminal. unplug uses it to tell the two kinds of line apart,
    // resetting it instead of closing fd.
    std::unique_ptr<lapix::serial::PseudoTerminal> pseudoTerminal;
    // The descriptor the emulator reads and writes: the pseudo-terminal's master, or the opened
    // device.
    int fd = -1;
    // Our own handle on the terminal side of a pseudo-terminal: while it is open
    // the pseudo-terminal survives the library closing and reopening the port.
    int terminalFd = -1;
    // The name linked into the COM port map: the terminal side's path, or the device path.
    std::string path;
};

// The Line only copies fd and terminalFd out of the PseudoTerminal. unplug closes them by
// resetting pseudoTerminal, never by closing fd.
Line openPseudoTerminal(int bitRate)
{
    Line line;
    line.pseudoTerminal = std::make_unique<lapix::serial::PseudoTerminal>(lapix::serial::speedOf(bitRate));
    if (!line.pseudoTerminal->ok())
        fail(line.pseudoTerminal->error());
    line.fd = line.pseudoTerminal->master();
    line.terminalFd = line.pseudoTerminal->terminal();
    line.path = line.pseudoTerminal->path();
    return line;
}

Line openDevice(const std::string &path, int bitRate)
{
    Line line;
    line.path = path;
    // Opened non-blocking because the emulator's loop expects a non-blocking line. O_NOCTTY keeps
    // the device from becoming the process's controlling terminal.
    line.fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (line.fd < 0)
        fail("cannot open " + path + ": " + std::strerror(errno));
    lapix::serial::makeRaw(line.fd, lapix::serial::speedOf(bitRate));
    return line;
}

// Lets the host take what was sent before the line goes away.
void drain(const Line &line)
{
    // A real device: tcdrain blocks until everything written has been transmitted.
    if (line.terminalFd < 0) {
        ::tcdrain(line.fd);
        return;
    }
    // The terminal passes written bytes on to its other side asynchronously, so
    // an empty input queue means something only after a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // After the fixed pause, waits at most one more second while the terminal side still has
    // unread bytes. A failing FIONREAD, or a count of zero, ends the wait early.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int unread = 0;
    while (::ioctl(line.terminalFd, FIONREAD, &unread) == 0 && unread > 0
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

// Parses options and builds the reads before any line exists, blocks the signals before creating
// the signalfd, and only then opens the line and starts the emulator.
int main(int argc, char **argv)
{
    // Line buffering makes the status lines appear at once even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const Options options = parse(argc, argv);

    // The largest tag a scenario may contain for the chosen width; loadScenario is given it so
    // that it can refuse wider tags.
    const std::uint32_t maxTag = options.width == wire::TagWidth::Bits24 ? 0xFFFFFF : 0xFFFF;
    std::vector<PlannedRead> reads;
    std::string error;
    // With neither --scenario nor --runners, reads stays empty.
    if (!options.scenario.empty()) {
        auto loaded = loadScenario(options.scenario, maxTag, &error);
        if (!loaded)
            fail(error);
        reads = std::move(*loaded);
    } else if (options.race.runners > 0) {
        auto generated = generateRace(options.race, &error);
        if (!generated)
            fail(error);
        reads = std::move(*generated);
        std::printf("%s\n", describeRace(options.race).c_str());
    }

    // Signals arrive through a descriptor so the emulator's loop can clean up.
    sigset_t stopSignals;
    // SIGUSR1 is in the set, so an unplug request also reaches the emulator through signalFd.
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&stopSignals, s);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // The signals are blocked before signalfd is created, so their default actions no longer end
    // the process and they are delivered only through this descriptor.
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0)
        fail(std::string("signalfd: ") + std::strerror(errno));

    const int bitRate = options.settings.bitRate;
    // Opens a fresh line and, with --port, links it under the COM name. It runs again after each
    // unplug, so a pseudo-terminal can come back under a new path while keeping the same COM name.
    const auto plugIn = [&] {
        Line line = options.device.empty() ? openPseudoTerminal(bitRate)
                                                 : openDevice(options.device, bitRate);
        if (!options.port.empty()) {
            if (!lapix::comport::link(options.port, line.path, &error))
                fail(error);
            std::printf("%s -> %s\n", options.port.c_str(), line.path.c_str());
        }
        return line;
    };
    // Removes the map entry only if it still points at this line's path, then closes the line.
    const auto unplug = [&](Line &line) {
        if (!options.port.empty())
            lapix::comport::unlinkIfTo(options.port, line.path);
        if (line.pseudoTerminal)
            line.pseudoTerminal.reset();
        else
            ::close(line.fd);
    };
    Line line = plugIn();
    std::printf("ready: %s tags at %d bit/s%s, %zu reads %s, clock speed %g%s\n",
                options.width == wire::TagWidth::Bits24 ? "24-bit" : "16-bit", bitRate,
                options.settings.pacing ? "" : " (not paced)", reads.size(),
                options.settings.burst ? "in a burst" : "on the reader clock", options.settings.speed,
                options.settings.noise > 0 ? ", with noise" : "");

    ReaderEmulator emulator(line.fd, signalFd, options.settings, std::move(reads));
    // The memory number is printed only when the protocol version reaches RewindVersion.
    if (options.settings.protocol >= wire::RewindVersion)
        std::printf("memory %08x\n", emulator.memory());
    ReaderEmulator::Outcome outcome = emulator.run();
    // Each Unplugged outcome closes the line, waits unplugSeconds, opens a new line and resumes
    // the same emulator, which keeps its memory, clock and polling state through replug.
    while (outcome == ReaderEmulator::Outcome::Unplugged) {
        // The device is gone: the host's line hangs up, and nothing of it is left.
        unplug(line);
        std::this_thread::sleep_for(std::chrono::duration<double>(options.unplugSeconds));
        line = plugIn();
        std::printf("plugged in again\n");
        emulator.replug(line.fd);
        outcome = emulator.run();
    }
    // Only a Finished run drains, so the host can take the last bytes before the line goes away;
    // Stopped and DeviceLost close at once.
    if (outcome == ReaderEmulator::Outcome::Finished)
        drain(line);
    unplug(line);
    // Exits 1 only when the device was lost. Stopped and Finished give 0, and usage errors have
    // already exited with 2 through fail.
    return outcome == ReaderEmulator::Outcome::DeviceLost ? 1 : 0;
}
