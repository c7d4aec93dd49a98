#pragma once
// The reads a reader emulator plays: from a scenario file or generated for a race.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lapix::emulator {

inline constexpr std::uint8_t StartEvent = 83; // 'S'
inline constexpr std::uint8_t EndEvent = 69;   // 'E'

struct PlannedRead
{
    std::uint32_t timeMs = 0; // reader time, milliseconds since midnight
    std::uint32_t tag = 0;
    std::uint8_t event = 0;
    std::uint8_t status = 0;
};

// CSV lines "reader_time_ms,tag,event,pwstat"; event is S, E or a number 0..255.
// Blank lines and lines starting with # are skipped. Reads keep the file's order.
// nullopt with *error set ("FILE:LINE: what") on the first bad line.
std::optional<std::vector<PlannedRead>> loadScenario(const std::string &path, std::uint32_t maxTag,
                                                     std::string *error);

struct RaceSetup
{
    int runners = 0;        // individual runners, or teams in a relay
    int firstRunner = 1;    // number of the first runner (team); the others follow
    int laps = 1;           // laps per runner (per leg in a relay)
    int legs = 0;           // 0: individual race
    std::uint32_t startMs = 0;
    double lapSeconds = 60; // typical lap; each runner is up to 10 % faster or slower
    std::uint32_t seed = 1;
    // Two readers on one line, A and B: each misses a crossing with probability
    // miss, never both the same one, and B reads each 50-300 ms after A. 0: the
    // line's only reader, which reads every crossing.
    char reader = 0;
    double miss = 0;
};

// Highest values a race can be generated for, so that tags stay readable (see tagOf).
inline constexpr int MaxRunners = 999;
inline constexpr int MaxLegs = 9;
inline constexpr int MaxLaps = 99;
inline constexpr double MinLapSeconds = 5;

// Runner i (1..999) of an individual race carries tag 1000 + i; in a relay the
// runner of leg k (1..9) of team i carries tag 1000 * k + i, so the thousands
// digit is the leg, as in relay bibs.
std::uint32_t tagOf(int runner, int leg);

// Start signals on tags 0 and 1 at the start time; every runner crosses the line
// a few seconds after the start (after the hand-over in a relay) and at the end
// of every lap. Each crossing is a start event followed 200-600 ms later by an
// end event. Sorted by time. nullopt with *error set when the race would run past midnight.
std::optional<std::vector<PlannedRead>> generateRace(const RaceSetup &race, std::string *error);

// One line telling which tag stands for which runner.
std::string describeRace(const RaceSetup &race);

// "10:00:00.000"
std::string timeText(std::uint32_t msOfDay);

// "HH:MM:SS" (hour may have one digit) to milliseconds since midnight.
std::optional<std::uint32_t> parseTimeOfDay(const std::string &text);

} // namespace lapix::emulator
