#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The race the chip-path tests run, as the statements that enter it: the
// running tournament in execinfo, its classes in env, runners and relay
// entries in result and relaymember, their chips in tagid_zek. Named options
// with the common case as default:
//   TestRace{.runners = 6}.sql()
// is class 1 (two laps and the finish, one passing a lap) with runners 0001 to
// 0006 on chips 1001 to 1006, all started at 10:00:00.
struct TestRace
{
    // A row of env: the class, its laps before the finish (lapn), its relay
    // legs (relayn, 0 for individuals) and its passings a lap (1lapn).
    struct Class
    {
        int number = 1;
        int laps = 2;
        int legs = 0;
        int passingsPerLap = 1;
    };
    // A leg of the relay entry with a chip of its own: tagid_zek names it by
    // the leg and the entry (leg 2 of 0015 is 2015).
    struct Leg
    {
        int number = 1;
        int chip = 0; // 0: the leg's own bib as chip number
        QString started = QStringLiteral("10:00:00.0000");
    };
    // A relay entry: its result row, and a relaymember row and a chip a leg.
    struct Relay
    {
        int entry = 15;
        int classNumber = 11;
        QList<Leg> legs = {};
    };

    QString game = QStringLiteral("202612130");
    QList<Class> classes{Class{}};
    // Runners 0001 to this many in the first class.
    int runners = 0;
    // How many of the runners, in bib order, started at 10:00:00; the others
    // have neither start time nor status. -1: all of them.
    int started = -1;
    // The chip of runner 0001; each next runner's chip counts on.
    int firstChip = 1001;
    std::optional<Relay> relay = std::nullopt;

    QString sql() const;
};

// The reads of such a race as lapix-reader-emulator plays them: every passing
// a start event (S) and an end event (E) 300 ms later, power status 1, all in
// reader time order. Named options like TestRace's:
//   TestReads{.runners = 6}.csv()
// is three passings of chips 1001 to 1006, the first at 10:05:00, the runners
// a second apart and each runner's passings five minutes apart.
struct TestReads
{
    int runners = 1; // chips 1001 to 1000 + runners
    int passings = 3; // of each runner
    int first = 36300000; // reader time (ms) of the first passing
    int lapGap = 300000; // between a runner's passings
    int runnerGap = 1000; // between one runner's passing and the next runner's
    // Further passings, (reader time, chip).
    QList<std::pair<int, int>> more = {};

    QByteArray csv() const;
};
