#pragma once

#include <QList>
#include <QString>

#include <optional>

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
