/*
 * Builds the list of reads a reader emulator plays, either parsed from a CSV scenario file or
 * generated from a RaceSetup, and turns times of day into text and back. Both sources produce
 * PlannedRead values whose timeMs is milliseconds since midnight and must stay below MsPerDay.
 * loadScenario checks every field of every line through parseRead and stops at the first bad one.
 * generateRace draws all its times from generators seeded by RaceSetup::seed, so one seed always
 * yields the same race, then sorts the reads by time. describeRace and timeText only format values
 * for the operator.
 */
#include "Playlist.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

namespace lapix::emulator {
namespace {

constexpr std::uint32_t MsPerDay = 86'400'000;

std::string trimmed(const std::string &s)
{
    // Carriage returns count as blanks, so lines of a file written with CRLF endings parse like
    // the others.
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::optional<std::uint64_t> parseNumber(const std::string &text)
{
    // At most ten digits, so the value always fits in 64 bits and callers can range-check it
    // without overflow; a sign, blank or any other character gives nullopt.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

std::vector<std::string> fieldsOf(const std::string &line)
{
    // Splits on every comma with no quoting, and an empty field is kept: "1,,2" gives three
    // fields, the middle one empty, which parseNumber then refuses.
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const auto comma = line.find(',', from);
        fields.push_back(trimmed(line.substr(from, comma - from)));
        if (comma == std::string::npos)
            return fields;
        from = comma + 1;
    }
}

// Why a scenario line is not a read; empty when it is one.
std::string parseRead(const std::string &line, std::uint32_t maxTag, PlannedRead *read)
{
    const auto fields = fieldsOf(line);
    if (fields.size() != 4)
        return "expected reader_time_ms,tag,event,pwstat";
    const auto time = parseNumber(fields[0]);
    if (!time || *time >= MsPerDay)
        return "reader time '" + fields[0] + "' is not 0 to 86399999 ms";
    const auto tag = parseNumber(fields[1]);
    if (!tag || *tag > maxTag)
        return "tag '" + fields[1] + "' is not 0 to " + std::to_string(maxTag);
    std::optional<std::uint64_t> event;
    if (fields[2] == "S")
        event = StartEvent;
    else if (fields[2] == "E")
        event = EndEvent;
    else
        event = parseNumber(fields[2]);
    if (!event || *event > 255)
        return "event '" + fields[2] + "' is not S, E or 0 to 255";
    const auto status = parseNumber(fields[3]);
    if (!status || *status > 255)
        return "pwstat '" + fields[3] + "' is not 0 to 255";
    *read = PlannedRead{static_cast<std::uint32_t>(*time), static_cast<std::uint32_t>(*tag),
                        static_cast<std::uint8_t>(*event), static_cast<std::uint8_t>(*status)};
    return {};
}

} // namespace

std::optional<std::vector<PlannedRead>> loadScenario(const std::string &path, std::uint32_t maxTag,
                                                     std::string *error)
{
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return std::nullopt;
    }
    std::vector<PlannedRead> reads;
    std::string line;
    // number counts every line read, skipped ones included, so the line in an error message is the
    // line in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        line = trimmed(line);
        if (line.empty() || line.front() == '#')
            continue;
        PlannedRead read;
        if (const std::string why = parseRead(line, maxTag, &read); !why.empty()) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
        reads.push_back(read);
    }
    return reads;
}

std::uint32_t tagOf(int runner, int leg)
{
    // A leg below 1 counts as 1, which is how an individual race gets 1000 + runner: runner 7 with
    // leg 0 gives 1007, and leg 3 of team 7 gives 3007.
    return static_cast<std::uint32_t>(1000 * std::max(leg, 1) + runner);
}

std::optional<std::vector<PlannedRead>> generateRace(const RaceSetup &race, std::string *error)
{
    std::mt19937 random(race.seed);
    // Own mapping from the generator's output, so a seed gives the same race everywhere.
    const auto between = [&](double low, double high) {
        // Dividing a 32-bit draw by 2^32 gives a fraction in [0, 1), so the result lies in [low,
        // high).
        return low + (high - low) * (static_cast<double>(random()) / 4294967296.0);
    };
    const auto ms = [&](std::uint32_t low, std::uint32_t high) {
        // Inclusive on both ends: ms(200, 600) can return 200 through 600.
        return low + static_cast<std::uint32_t>(random() % (high - low + 1));
    };

    // The two readers of a line draw from a generator of their own, so that
    // the race itself is the same whether one reader or two read it.
    std::mt19937 line(race.seed ^ 0x9e3779b9u);
    std::vector<std::pair<std::uint64_t, PlannedRead>> timed;
    const auto cross = [&](std::uint32_t tag, std::uint64_t at) {
        // dwell comes from the race generator before the reader check, so that generator draws the
        // same sequence whether the line has one reader or two.
        const std::uint32_t dwell = ms(200, 600);
        if (race.reader != 0) {
            const double u = static_cast<double>(line()) / 4294967296.0;
            // B reads 50 to 300 ms after A. A misses when u < miss and B when miss <= u < 2*miss;
            // the ranges never overlap, so at least one reader gets each crossing.
            const std::uint32_t late = 50 + line() % 251;
            // Start signals reach both readers.
            const bool missed =
                tag > 1 && (race.reader == 'A' ? u < race.miss : u >= race.miss && u < 2 * race.miss);
            if (missed)
                return;
            if (race.reader == 'B')
                at += late;
        }
        timed.push_back({at, PlannedRead{0, tag, StartEvent, 1}});
        timed.push_back({at + dwell, PlannedRead{0, tag, EndEvent, 1}});
    };

    // The start signals are crossed first, with tags 0 and 1, and cross never drops them, so timed
    // is never empty when it is sorted.
    cross(0, race.startMs);
    cross(1, race.startMs);
    for (int runner = race.firstRunner; runner < race.firstRunner + race.runners; ++runner) {
        const double pace = between(0.9, 1.1);
        // t is not reset between legs, so each relay leg starts where the previous leg's last lap
        // ended.
        std::uint64_t t = race.startMs;
        for (int leg = 1; leg <= std::max(race.legs, 1); ++leg) {
            const std::uint32_t tag = tagOf(runner, race.legs > 0 ? leg : 0);
            cross(tag, t + ms(500, 3500));
            for (int lap = 1; lap <= race.laps; ++lap) {
                // For example lapSeconds 60, pace 1.05 and a draw of 1.0 add 63000 ms to t.
                t += static_cast<std::uint64_t>(race.lapSeconds * 1000 * pace * between(0.97, 1.03));
                cross(tag, t);
            }
        }
    }

    // Stable, so reads with equal times keep the order they were pushed in: tag 0's start before
    // tag 1's, a crossing's start event before its end event.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // The last read after sorting is the latest one; checking it before the cast to 32 bits keeps
    // a time past midnight from wrapping around.
    if (timed.back().first >= MsPerDay) {
        *error = "the race would run past midnight";
        return std::nullopt;
    }
    std::vector<PlannedRead> reads;
    reads.reserve(timed.size());
    for (auto &[at, read] : timed) {
        read.timeMs = static_cast<std::uint32_t>(at);
        reads.push_back(read);
    }
    return reads;
}

std::string describeRace(const RaceSetup &race)
{
    // The first eight characters are HH:MM:SS, dropping the milliseconds.
    const std::string start = timeText(race.startMs).substr(0, 8);
    const std::string lapText = std::to_string(static_cast<int>(race.lapSeconds)) + " s";
    const std::string laps = std::to_string(race.laps) + (race.laps == 1 ? " lap" : " laps");
    std::string text;
    if (race.legs > 0)
        text = "relay: " + std::to_string(race.runners) + " teams, " + std::to_string(race.legs)
               + " legs, " + laps + " per leg of about " + lapText + ", start "
               + start + "; leg k of team i reads as tag 1000*k+i ("
               + std::to_string(tagOf(race.firstRunner, 1)) + ".."
               + std::to_string(tagOf(race.firstRunner + race.runners - 1, race.legs)) + ")";
    else
        text = "race: " + std::to_string(race.runners) + " runners, " + laps + " of about "
               + lapText + ", start " + start
               + "; runner i reads as tag 1000+i (" + std::to_string(tagOf(race.firstRunner, 0)) + ".."
               + std::to_string(tagOf(race.firstRunner + race.runners - 1, 0)) + ")";
    return text + "; start signals on tags 0 and 1";
}

std::string timeText(std::uint32_t msOfDay)
{
    char text[32];
    // 36000000 ms gives "10:00:00.000".
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", msOfDay / 3'600'000,
                  msOfDay / 60'000 % 60, msOfDay / 1000 % 60, msOfDay % 1000);
    return text;
}

std::optional<std::uint32_t> parseTimeOfDay(const std::string &text)
{
    const auto first = text.find(':');
    const auto second = text.find(':', first == std::string::npos ? first : first + 1);
    // Checks the shape before parsing: the two colons must be three apart and the text must end
    // two characters after the second, so "9:05:07" passes with first at 1 and second at 4.
    if (first == std::string::npos || second == std::string::npos || second - first != 3
        || text.size() - second != 3)
        return std::nullopt;
    const auto h = parseNumber(text.substr(0, first));
    const auto m = parseNumber(text.substr(first + 1, 2));
    const auto s = parseNumber(text.substr(second + 1));
    // first > 2 refuses an hour of more than two digits; "9:05:07" gives (9*3600 + 5*60 + 7) *
    // 1000 = 32707000 ms.
    if (!h || !m || !s || first > 2 || *h > 23 || *m > 59 || *s > 59)
        return std::nullopt;
    return static_cast<std::uint32_t>((*h * 3600 + *m * 60 + *s) * 1000);
}

} // namespace lapix::emulator
