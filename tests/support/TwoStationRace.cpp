/*
 * Generates a two-reader race deterministically from a seed. make walks each runner's crossings in
 * turn, drawing pace, lap length, read offsets and misses from one QRandomGenerator, so equal
 * Options give an equal race. Each read crossing adds S and E lines to its reader's list, and
 * scenario sorts that list into CSV text. onlyA and onlyB count the crossings the other reader
 * missed.
 */
#include "TwoStationRace.h"

#include <QRandomGenerator>

#include <algorithm>
#include <tuple>

namespace {

// A reader's S and E reads of a passing, 200-600 ms apart (an even number, so
// that the midpoint is the passing to the millisecond).
TwoStationRace::Read readAt(qint64 passing, QRandomGenerator &random)
{
    // bounded(101) gives 0 to 100, so half is 100 to 200 and the S and E reads are 200 to 400 ms
    // apart. Passing 36060000 with half 150 gives 36059850 and 36060150, whose midpoint is the
    // passing again.
    const qint64 half = 100 + random.bounded(101);
    return {.read = true, .start = passing - half, .end = passing + half};
}

struct Line
{
    qint64 time;
    int chip;
    char event;
    bool operator<(const Line &o) const
    {
        // Orders by time, then chip, then event. At equal time and chip an E line comes before an
        // S line, since 'E' is less than 'S'.
        return std::tie(time, chip, event) < std::tie(o.time, o.chip, o.event);
    }
};

QByteArray scenario(QList<Line> lines)
{
    std::sort(lines.begin(), lines.end());
    QByteArray csv;
    for (const Line &l : lines)
        csv += QByteArray::number(l.time) + ',' + QByteArray::number(l.chip) + ',' + l.event + ",1\n";
    return csv;
}

} // namespace

QString TwoStationRace::bib(int runner)
{
    return QStringLiteral("%1").arg(runner, 4, 10, QLatin1Char('0'));
}

TwoStationRace TwoStationRace::make(const Options &options)
{
    TwoStationRace race;
    race.options = options;
    // All draws come from this one generator in a fixed order. Adding or moving a draw changes
    // every later value for the same seed.
    QRandomGenerator random(options.seed);
    const auto chance = [&random](double p) { return random.generateDouble() < p; };
    QList<Line> linesA, linesB;
    for (int runner = 1; runner <= options.runners; ++runner) {
        // Each runner gets one pace between 0.9 and 1.1, applied to every one of its laps.
        const double pace = 0.9 + 0.2 * random.generateDouble();
        qint64 passing = options.startMs;
        for (int index = 1; index <= options.crossings; ++index) {
            const double lap = options.lapSeconds * 1000.0 * pace * (0.97 + 0.06 * random.generateDouble());
            // No lap is shorter than minLapSeconds plus one second. With the default 20, a drawn
            // lap of 18000 ms becomes 21000.
            passing += std::max(qint64(lap), qint64(options.minLapSeconds + 1) * 1000);
            // With spacingMs above 0, the times ignore pace: all runners' crossings of one round
            // follow each other. With 10 runners and spacing 1000, runner 3's second crossing is
            // at startMs + 60000 + 1000 × 12 = startMs + 72000.
            const qint64 at = options.spacingMs > 0 ? options.startMs + options.lapSeconds * 1000LL
                    + qint64(options.spacingMs) * ((index - 1) * options.runners + runner - 1)
                                                    : passing;
            const Read a = readAt(at, random);
            Crossing c{
                .runner = runner, .index = index, .a = a, .b = readAt(at + 50 + random.bounded(251), random)};
            bool missA = chance(options.missA), missB = chance(options.missB);
            // When both readers drew a miss, a coin picks one of them to read after all, so each
            // crossing keeps at least one read.
            if (missA && missB)
                (random.bounded(2) ? missA : missB) = false;
            c.a.read = !missA;
            c.b.read = !missB;
            // A missed read keeps its times in the Crossing but adds no lines to the scenario.
            for (const auto &[read, lines] : {std::pair{c.a, &linesA}, std::pair{c.b, &linesB}})
                if (read.read)
                    *lines << Line{read.start, chip(runner), 'S'} << Line{read.end, chip(runner), 'E'};
            race.crossings << c;
        }
    }
    // Two lines per read crossing. The stations' stored positions are later compared with these
    // counts.
    race.readsA = int(linesA.size());
    race.readsB = int(linesB.size());
    race.scenarioA = scenario(linesA);
    race.scenarioB = scenario(linesB);
    return race;
}

int TwoStationRace::onlyA() const
{
    return int(
        std::count_if(crossings.begin(), crossings.end(), [](const Crossing &c) { return !c.b.read; }));
}

int TwoStationRace::onlyB() const
{
    return int(
        std::count_if(crossings.begin(), crossings.end(), [](const Crossing &c) { return !c.a.read; }));
}
