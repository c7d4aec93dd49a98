/*
 * Turns the facts that the polling loop, the pairing and the recording gather into the chip path's
 * decisions. Each function reads only its facts struct and keeps no state, so the functions can be
 * called in any order and any number of times. The term, store, pair and row rules branch on the
 * processing method first, and then on whether the bib is a relay runner.
 */
#include "core/ChipPathRules.h"

namespace chip {

QString legOf(const QString &bib)
{
    // An empty bib gives an empty leg.
    return bib.left(1);
}

int legDigit(const QString &bib)
{
    // "3123" gives 3, while "A123" and an empty bib give 0, which no relay leg matches.
    return !bib.isEmpty() && bib[0] >= u'0' && bib[0] <= u'9' ? bib[0].unicode() - u'0' : 0;
}

QString entryBib(const QString &bib)
{
    // "3123" gives "0123", and "3123X" also gives "0123". A bib shorter than four characters gives
    // a shorter text.
    return QLatin1Char('0') + bib.mid(1, 3);
}

QString termOf(const TermFacts &f)
{
    if (!f.hasStart)
        return QString::fromLatin1(StartTerm);
    // A lap needs no finish, a known lap or start time, and at least minLap since it: reference
    // 100000, passing 400000 and minLap 250000 give 300000 ≥ 250000, so the passing is a lap.
    if (!f.finished && f.reference > 0 && f.passing - f.reference >= f.minLap)
        return QString::fromLatin1(LapTerm);
    return QString::fromLatin1(IgnoredTerm);
}

Store storeRead(const LapFacts &f)
{
    const auto yes = [](bool stored) { return stored ? Store::Yes : Store::No; };
    switch (f.mode) {
    case FinishOnly:
        // Under FinishOnly only a relay's anchor leg (leg == legs) is stored, and a single runner
        // only one lap short of its target: lapTarget 5 with maxRun 4.
        return yes(f.relay ? f.leg == f.legs : f.maxRun == f.lapTarget - 1);
    case LapsOnly:
        if (f.relay)
            return f.leg != f.legs ? Store::Yes : Store::IfAnchorHasLapsLeft;
        return yes(f.maxRun < f.lapTarget - 1);
    case AllButStart:
        return Store::Yes;
    default:
        return Store::No;
    }
}

bool markPair(const LapFacts &f)
{
    switch (f.mode) {
    case FinishOnly:
        // The same tests as storeRead, except that a relay anchor under LapsOnly never marks its
        // rows.
        return f.relay ? f.leg == f.legs : f.maxRun == f.lapTarget - 1;
    case LapsOnly:
        return f.relay ? f.leg != f.legs : f.maxRun < f.lapTarget - 1;
    case AllButStart:
        return true;
    default:
        return false;
    }
}

int keepPair(const LapFacts &f)
{
    switch (f.mode) {
    case FinishOnly:
        // A relay under FinishOnly keeps the pair when the leg is half the target: leg 2 with
        // lapTarget 4.
        return (f.relay ? 2 * f.leg == f.lapTarget : f.maxRun == f.lapTarget - 1) ? 1 : 0;
    case LapsOnly:
        if (f.relay)
            return (2 * f.leg < f.lapTarget ? 1 : 0)
                + (f.leg == f.legs && f.nextRunCount < f.relayPassingsPerLap ? 1 : 0);
        return f.maxRun < f.lapTarget - 1 ? 1 : 0;
    case AllButStart:
        return 1;
    default:
        return 0;
    }
}

RowRule recordRow(const PassingFacts &f)
{
    if (f.relay) {
        bool store = false;
        switch (f.mode) {
        case FinishOnly:
            store = f.lastLeg;
            break;
        case LapsOnly:
            store = !f.lastLeg || f.nextRunCount < f.relayPassingsPerLap;
            break;
        case AllButStart:
            store = true;
            break;
        default:
            break;
        }
        // A relay's passing is shown exactly when it is stored.
        return {store, store};
    }
    switch (f.mode) {
    case FinishOnly:
        // A single runner's passing is always stored, and shown only at the finish: lapTarget 5
        // with maxRun 4.
        return {true, f.lapTarget - 1 == f.maxRun};
    case LapsOnly:
        return {true, f.maxRun < f.lapTarget};
    case AllButStart:
        return {true, true};
    default:
        // StartOnly and any unknown method store nothing and show nothing.
        return {};
    }
}

LineRule linesToSend(const PassingFacts &f)
{
    const bool start = f.term == QLatin1String(StartTerm);
    const bool lap = f.term == QLatin1String(LapTerm);
    // Ignored passings and relay starts send no line.
    if (f.term == QLatin1String(IgnoredTerm) || (f.relay && start))
        return {};
    if (f.relay) {
        // A class without a positive count of passings per lap has no n-th
        // passing to send: nothing goes out for it.
        if (f.passingsPerLap <= 0 || f.count % f.passingsPerLap != 0)
            return {};
        // Only every passingsPerLap-th passing goes out: with 2, count 4 sends and count 3 does
        // not.
        switch (f.mode) {
        case FinishOnly:
            return {f.lastLeg, false};
        case LapsOnly:
            return {f.legBeforeLast, false};
        case AllButStart:
            return {true, false};
        default:
            return {};
        }
    }
    // The run-time line goes out only with a finish, meaning a lap passing whose count equals
    // midCount while FINISH is ticked.
    const bool finish = f.sendFinish && f.count == f.midCount && lap;
    return {finish || (f.sendStart && start), finish};
}

Follow follow(const FollowFacts &f)
{
    if (!f.mainAlive)
        return Follow::TakeOver;
    constexpr qint64 Day = 24 * 3600 * 1000;
    if (f.mainStoredTo >= 0) {
        // The distance forward on a day of 86400000: mainStoredTo 5000 against readTime 86399000
        // gives 6000, so a read just before midnight is decided. A main behind the read gives at
        // least half a day, which is never Decide.
        const qint64 ahead = ((f.mainStoredTo - f.readTime) % Day + Day) % Day;
        if (ahead >= LineHoldMs && ahead < Day / 2)
            return Follow::Decide;
    }
    // A live main that has not stored past the read is waited on until its position has stood for
    // TakeoverMs.
    return f.stillMs >= TakeoverMs ? Follow::TakeOver : Follow::Wait;
}

} // namespace chip
