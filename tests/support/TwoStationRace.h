#pragma once
// A race timed by two readers on one line, made from a seed: the true
// crossings of every runner, which reader read each of them and the passing
// time each reader gives it, and each reader's reads as a scenario for
// lapix-reader-emulator (CSV lines reader_time_ms,tag,event,pwstat). Plain
// values, no database: the two-station tests and a benchmark share it.
//   const TwoStationRace race = TwoStationRace::make({.seed = 7, .runners = 50});
//
// Runner i carries chip 1000+i and bib i (four digits); every runner starts at
// startMs. Reader A reads each crossing at its time, reader B 50-300 ms later;
// each read of a crossing is an S read and an E read 200-600 ms later, the
// passing their midpoint. Each reader misses a crossing on its own with its
// probability, never both: every crossing is read by one at least.

#include <QByteArray>
#include <QList>
#include <QString>

class TwoStationRace final
{
public:
    struct Options
    {
        unsigned seed = 1;
        int runners = 200; // 1-999
        int crossings = 3; // of each runner
        int lapSeconds = 60; // typical lap; each runner up to 10 % faster or slower, each lap varies by 3 %
        int minLapSeconds = 20; // no lap is shorter than this and a second
        double missA = 0.05; // probability that reader A misses a crossing
        double missB = 0.05;
        int startMs = 36000000; // the runners' start, reader time (10:00:00)
        // A quiet line: above 0, one crossing at a time, this far apart (ms): a
        // lap after the start the first, then each runner's in turn, a lap being
        // every runner's crossing (so runners * spacingMs long).
        int spacingMs = 0;
    };

    // One reader's reads of a crossing.
    struct Read
    {
        bool read = false;
        qint64 start = 0, end = 0; // its S and E reads (also when it missed the crossing)
        qint64 passing() const { return (start + end) / 2; }
    };

    struct Crossing
    {
        int runner = 0; // from 1
        int index = 0; // the runner's crossing, from 1
        Read a, b;
        // The true passing, as reader A gives it.
        qint64 passing() const { return a.passing(); }
    };

    static TwoStationRace make(const Options &options);

    static int chip(int runner) { return 1000 + runner; }
    static QString bib(int runner);

    Options options;
    // By runner, then crossing.
    QList<Crossing> crossings;
    // Each reader's reads in reader time order.
    QByteArray scenarioA, scenarioB;
    int readsA = 0, readsB = 0;

    const Crossing &crossing(int runner, int index) const
    {
        return crossings[(runner - 1) * options.crossings + index - 1];
    }
    // Crossings read by A only, by B only.
    int onlyA() const;
    int onlyB() const;
};
