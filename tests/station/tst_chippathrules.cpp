// The chip path's decisions, case by case, without a database: which read is
// stored, which pair is marked and kept, which passing gets a row and shows in
// mTmr, which lines are sent, and what term a passing is.

#include "core/ChipPathRules.h"

#include <QTest>

using namespace chip;

// QTest::addColumn and QFETCH carry each facts and result type through QVariant, so every one must
// be registered as a metatype.
Q_DECLARE_METATYPE(chip::TermFacts)
Q_DECLARE_METATYPE(chip::LapFacts)
Q_DECLARE_METATYPE(chip::PassingFacts)
Q_DECLARE_METATYPE(chip::Store)
Q_DECLARE_METATYPE(chip::FollowFacts)
Q_DECLARE_METATYPE(chip::Follow)

class TstChipPathRules final : public QObject
{
    Q_OBJECT

private slots:
    // Each check has a _data slot whose rows QtTest feeds to the check one at a time, so a failure
    // names the row that broke.
    void bib_data();
    void bib();
    void term_data();
    void term();
    void storeRead_data();
    void storeRead();
    void pair_data();
    void pair();
    void recording_data();
    void recording();
    void follow_data();
    void follow();
};

void TstChipPathRules::bib_data()
{
    // bib is split three ways: leg is its first character, legDigit is that character as a number,
    // and entry is '0' followed by at most three characters after the leg.
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QString>("leg");
    QTest::addColumn<int>("legDigit");
    QTest::addColumn<QString>("entry");
    // 3012 gives leg 3 and entry 0 plus 012, so 0012.
    QTest::newRow("third leg of entry 12") << "3012" << "3" << 3 << "0012";
    QTest::newRow("individual bib") << "0457" << "0" << 0 << "0457";
    // A letter still comes back from legOf as the leg, but legDigit gives 0 for it, the same as an
    // individual bib's leg.
    QTest::newRow("letter first") << "A123" << "A" << 0 << "0123";
    QTest::newRow("short bib") << "52" << "5" << 5 << "02";
    // Only three characters after the leg are kept: 123456 gives 0 plus 234, and the trailing 56
    // is dropped.
    QTest::newRow("longer bib keeps three after the leg") << "123456" << "1" << 1 << "0234";
    // An empty bib yields an empty leg, but entryBib still returns its leading '0'.
    QTest::newRow("empty") << "" << "" << 0 << "0";
}

void TstChipPathRules::bib()
{
    QFETCH(QString, bib);
    QFETCH(QString, leg);
    QFETCH(int, legDigit);
    QFETCH(QString, entry);
    QCOMPARE(legOf(bib), leg);
    // Qualified with chip:: because QFETCH above declares a local int named legDigit, which hides
    // the function.
    QCOMPARE(chip::legDigit(bib), legDigit);
    QCOMPARE(entryBib(bib), entry);
}

void TstChipPathRules::term_data()
{
    QTest::addColumn<TermFacts>("facts");
    QTest::addColumn<QString>("term");
    // Ten-thousandths: a minimum lap of 60 s is 600000.
    QTest::newRow("no start") << TermFacts{.passing = 360000000, .minLap = 600000} << "C0";
    // Having no start wins over being finished: the row still gets C0.
    QTest::newRow("no start, even when finished") << TermFacts{.finished = true} << "C0";
    // The boundary case: 360000000 + 600000 is exactly 360600000, and it is accepted as a lap.
    QTest::newRow("a minimum lap after the start")
        << TermFacts{.hasStart = true, .reference = 360000000, .passing = 360600000, .minLap = 600000} << "C1";
    QTest::newRow("too soon after the last lap")
        << TermFacts{.hasStart = true, .reference = 360000000, .passing = 360599999, .minLap = 600000} << "??";
    // Once a start exists, a finished runner's passings are ignored, even one far beyond the
    // minimum lap.
    QTest::newRow("finished") << TermFacts{.hasStart = true, .finished = true, .reference = 360000000,
                                           .passing = 370000000, .minLap = 600000}
                              << "??";
    // With minLap left at 0, a passing equal to the reference already counts as a lap.
    QTest::newRow("no minimum lap: any passing after the reference")
        << TermFacts{.hasStart = true, .reference = 360000000, .passing = 360000000} << "C1";
    QTest::newRow("before the reference") << TermFacts{.hasStart = true, .reference = 360000000, .passing = 350000000}
                                          << "??";
    // With the reference left unset, the passing is refused even though it would pass the other
    // rules.
    QTest::newRow("no reference time") << TermFacts{.hasStart = true, .passing = 360000000} << "??";
}

void TstChipPathRules::term()
{
    QFETCH(TermFacts, facts);
    QFETCH(QString, term);
    QCOMPARE(termOf(facts), term);
}

void TstChipPathRules::storeRead_data()
{
    QTest::addColumn<LapFacts>("facts");
    // FinishOnly and LapsOnly split at maxRun == lapTarget − 1. With a target of 3, maxRun 2 is
    // stored only under FinishOnly, and maxRun 1 only under LapsOnly.
    QTest::addColumn<Store>("store");
    // An individual race of 3 passings to the finish: maxRun 2 is the last lap.
    QTest::newRow("finish only, last lap") << LapFacts{.mode = FinishOnly, .maxRun = 2, .lapTarget = 3} << Store::Yes;
    QTest::newRow("finish only, laps left") << LapFacts{.mode = FinishOnly, .maxRun = 1, .lapTarget = 3} << Store::No;
    // maxRun 3 is past the finish, so FinishOnly does not store it either.
    QTest::newRow("finish only, beyond the finish")
        << LapFacts{.mode = FinishOnly, .maxRun = 3, .lapTarget = 3} << Store::No;
    QTest::newRow("laps only, laps left") << LapFacts{.mode = LapsOnly, .maxRun = 1, .lapTarget = 3} << Store::Yes;
    QTest::newRow("laps only, last lap") << LapFacts{.mode = LapsOnly, .maxRun = 2, .lapTarget = 3} << Store::No;
    // AllButStart stores whatever maxRun is, even 9 against a target of 3.
    QTest::newRow("all but start") << LapFacts{.mode = AllButStart, .maxRun = 9, .lapTarget = 3} << Store::Yes;
    // StartOnly never stores a read here, in individual races or relays.
    QTest::newRow("start only") << LapFacts{.mode = StartOnly, .maxRun = 2, .lapTarget = 3} << Store::No;
    // Relay rows decide by leg against legs instead of maxRun: leg 4 of 4 is the anchor.
    QTest::newRow("relay finish only, anchor") << LapFacts{.mode = FinishOnly, .relay = true, .leg = 4, .legs = 4}
                                               << Store::Yes;
    QTest::newRow("relay finish only, first leg") << LapFacts{.mode = FinishOnly, .relay = true, .leg = 1, .legs = 4}
                                                  << Store::No;
    QTest::newRow("relay laps only, first leg") << LapFacts{.mode = LapsOnly, .relay = true, .leg = 1, .legs = 4}
                                                << Store::Yes;
    // For the anchor under LapsOnly the answer is deferred. Store::IfAnchorHasLapsLeft leaves the
    // decision to the anchor's own lap count, which these facts do not carry.
    QTest::newRow("relay laps only, anchor: its laps decide")
        << LapFacts{.mode = LapsOnly, .relay = true, .leg = 4, .legs = 4} << Store::IfAnchorHasLapsLeft;
    QTest::newRow("relay all but start") << LapFacts{.mode = AllButStart, .relay = true, .leg = 4, .legs = 4}
                                         << Store::Yes;
    QTest::newRow("relay start only") << LapFacts{.mode = StartOnly, .relay = true, .leg = 4, .legs = 4} << Store::No;
}

void TstChipPathRules::storeRead()
{
    QFETCH(LapFacts, facts);
    QFETCH(Store, store);
    QCOMPARE(chip::storeRead(facts), store);
}

void TstChipPathRules::pair_data()
{
    QTest::addColumn<LapFacts>("facts");
    QTest::addColumn<bool>("mark");
    // kept is how many passings of the pair are kept. Individual rows keep one exactly when they
    // mark, following the same maxRun split as storeRead.
    QTest::addColumn<int>("kept");
    QTest::newRow("finish only, last lap") << LapFacts{.mode = FinishOnly, .maxRun = 2, .lapTarget = 3} << true << 1;
    // maxRun 0 with laps left: FinishOnly neither marks nor keeps.
    QTest::newRow("finish only, laps left") << LapFacts{.mode = FinishOnly, .maxRun = 0, .lapTarget = 3} << false
                                            << 0;
    QTest::newRow("laps only, laps left") << LapFacts{.mode = LapsOnly, .maxRun = 1, .lapTarget = 3} << true << 1;
    QTest::newRow("laps only, last lap") << LapFacts{.mode = LapsOnly, .maxRun = 2, .lapTarget = 3} << false << 0;
    QTest::newRow("all but start") << LapFacts{.mode = AllButStart, .maxRun = 7, .lapTarget = 3} << true << 1;
    // StartOnly never marks a pair, matching its Store::No above.
    QTest::newRow("start only") << LapFacts{.mode = StartOnly, .maxRun = 2, .lapTarget = 3} << false << 0;
    // A relay of 4 legs with 2 passings per lap: LapTarget 8. The kept passings
    // compare twice the leg with it, the mark compares the leg with the legs.
    QTest::newRow("relay finish only, anchor")
        << LapFacts{.mode = FinishOnly, .relay = true, .leg = 4, .legs = 4, .lapTarget = 8} << true << 1;
    QTest::newRow("relay finish only, first leg")
        << LapFacts{.mode = FinishOnly, .relay = true, .leg = 1, .legs = 4, .lapTarget = 8} << false << 0;
    // With leg and legs unset, FinishOnly still marks the pair but keeps none of it.
    QTest::newRow("relay finish only, unknown bib")
        << LapFacts{.mode = FinishOnly, .relay = true, .lapTarget = 8} << true << 0;
    QTest::newRow("relay laps only, first leg")
        << LapFacts{.mode = LapsOnly, .relay = true, .leg = 1, .legs = 4, .lapTarget = 8} << true << 1;
    // Twice leg 3 is 6, under LapTarget 8, so laps are left: relayPassingsPerLap 2 passings are
    // kept, though the pair is not marked.
    QTest::newRow("relay laps only, anchor with laps left, kept twice")
        << LapFacts{.mode = LapsOnly, .relay = true, .leg = 3, .legs = 3, .lapTarget = 8, .nextRunCount = 1,
                    .relayPassingsPerLap = 2}
        << false << 2;
    // Twice leg 4 is 8, equal to LapTarget 8: the anchor is on its last lap and nothing is kept.
    QTest::newRow("relay laps only, anchor on its last lap")
        << LapFacts{.mode = LapsOnly, .relay = true, .leg = 4, .legs = 4, .lapTarget = 8, .nextRunCount = 2,
                    .relayPassingsPerLap = 2}
        << false << 0;
    // AllButStart marks and keeps one whatever the leg is.
    QTest::newRow("relay all but start") << LapFacts{.mode = AllButStart, .relay = true, .leg = 2, .legs = 4}
                                         << true << 1;
}

void TstChipPathRules::pair()
{
    QFETCH(LapFacts, facts);
    QFETCH(bool, mark);
    QFETCH(int, kept);
    // Both results come from the same facts, so each row pins the mark and the kept count
    // together.
    QCOMPARE(markPair(facts), mark);
    QCOMPARE(keepPair(facts), kept);
}

void TstChipPathRules::recording_data()
{
    QTest::addColumn<PassingFacts>("facts");
    QTest::addColumn<bool>("store");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("timerLine");
    // runTimeLine is true in only two rows, both individual: a finish or last lap reached with
    // sendFinish set. No relay row sends it.
    QTest::addColumn<bool>("runTimeLine");

    // Individual race, 3 passings to the finish (MidCount 3).
    QTest::newRow("finish only, the finish with FINISH ticked")
        << PassingFacts{.mode = FinishOnly, .term = "C1", .count = 3, .maxRun = 2, .lapTarget = 3, .midCount = 3,
                        .sendFinish = true}
        << true << true << true << true;
    // The first row sends both lines because count 3 reaches midCount 3 with FINISH ticked. Here
    // count 2 is a lap: it is stored but not shown in mTmr, and nothing is sent even with
    // sendFinish.
    QTest::newRow("finish only, a lap: stored, shown only in mTmr2")
        << PassingFacts{.mode = FinishOnly, .term = "C1", .count = 2, .maxRun = 1, .lapTarget = 3, .midCount = 3,
                        .sendFinish = true}
        << true << false << false << false;
    // The finish is shown in mTmr either way, but lines go out only when sendFinish is set.
    QTest::newRow("finish only, the finish with FINISH not ticked")
        << PassingFacts{.mode = FinishOnly, .term = "C1", .count = 3, .maxRun = 2, .lapTarget = 3, .midCount = 3}
        << true << true << false << false;
    // Under LapsOnly, count 3 reaching midCount 3 is the last lap. It is still shown, and with
    // sendFinish it sends both lines.
    QTest::newRow("laps only, the last lap still shown")
        << PassingFacts{.mode = LapsOnly, .term = "C1", .count = 3, .maxRun = 2, .lapTarget = 3, .midCount = 3,
                        .sendFinish = true}
        << true << true << true << true;
    // count 4 is past midCount 3: stored, but neither shown nor sent.
    QTest::newRow("laps only, beyond the finish")
        << PassingFacts{.mode = LapsOnly, .term = "C1", .count = 4, .maxRun = 3, .lapTarget = 3, .midCount = 3}
        << true << false << false << false;
    // A C0 start with sendStart sends the timer line but never a run-time line.
    QTest::newRow("all but start, the start with START ticked")
        << PassingFacts{.mode = AllButStart, .term = "C0", .count = 1, .sendStart = true}
        << true << true << true << false;
    // sendFinish alone does not send a start's line; the start still gets its row.
    QTest::newRow("start with only FINISH ticked")
        << PassingFacts{.mode = AllButStart, .term = "C0", .count = 1, .midCount = 1, .sendFinish = true}
        << true << true << false << false;
    QTest::newRow("ignored passing: stored, nothing sent")
        << PassingFacts{.mode = AllButStart, .term = "??", .count = 3, .midCount = 3, .sendFinish = true,
                        .sendStart = true}
        << true << true << false << false;
    // The only row where lines go out with no row stored.
    QTest::newRow("start only: no row, but the lines go out")
        << PassingFacts{.mode = StartOnly, .term = "C0", .count = 1, .sendStart = true}
        << false << false << true << false;

    // Relay of 4 legs with 2 passings per lap.
    QTest::newRow("relay finish only, anchor's second passing")
        << PassingFacts{.mode = FinishOnly, .relay = true, .term = "C1", .count = 2, .lastLeg = true,
                        .passingsPerLap = 2}
        << true << true << true << false;
    // The anchor's second passing, count 2 against passingsPerLap 2, sends the timer line. The
    // first passing, count 1, does not.
    QTest::newRow("relay finish only, anchor's first passing")
        << PassingFacts{.mode = FinishOnly, .relay = true, .term = "C1", .count = 1, .lastLeg = true,
                        .passingsPerLap = 2}
        << true << true << false << false;
    // Under FinishOnly a leg before the last gives nothing at all: no row, no display, no line.
    QTest::newRow("relay finish only, first leg")
        << PassingFacts{.mode = FinishOnly, .relay = true, .term = "C1", .count = 2, .legBeforeLast = true,
                        .passingsPerLap = 2}
        << false << false << false << false;
    QTest::newRow("relay laps only, first leg")
        << PassingFacts{.mode = LapsOnly, .relay = true, .term = "C1", .count = 2, .legBeforeLast = true,
                        .passingsPerLap = 2}
        << true << true << true << false;
    // The anchor still has laps left, so its passing is stored and shown but held back from the
    // line.
    QTest::newRow("relay laps only, anchor with laps left: stored, not sent")
        << PassingFacts{.mode = LapsOnly, .relay = true, .term = "C1", .count = 2, .lastLeg = true, .nextRunCount = 1,
                        .relayPassingsPerLap = 2, .passingsPerLap = 2}
        << true << true << false << false;
    // On the anchor's last lap under LapsOnly nothing happens at all, as keepPair gives 0 for the
    // same case above.
    QTest::newRow("relay laps only, anchor on its last lap")
        << PassingFacts{.mode = LapsOnly, .relay = true, .term = "C1", .count = 2, .lastLeg = true, .nextRunCount = 2,
                        .relayPassingsPerLap = 2, .passingsPerLap = 2}
        << false << false << false << false;
    // With passingsPerLap 1, the first passing already completes the lap, so its timer line goes
    // out.
    QTest::newRow("relay laps only, leg 10 of 9 sorts before as text")
        << PassingFacts{.mode = LapsOnly, .relay = true, .term = "C1", .count = 1, .legBeforeLast = true,
                        .passingsPerLap = 1}
        << true << true << true << false;
    // A relay C0 sends no line even with sendStart set.
    QTest::newRow("relay start never sent")
        << PassingFacts{.mode = AllButStart, .relay = true, .term = "C0", .count = 2, .passingsPerLap = 2,
                        .sendStart = true}
        << true << true << false << false;
    // passingsPerLap left unset means no count ever completes a lap, so nothing is sent.
    QTest::newRow("relay class without passings per lap sends nothing")
        << PassingFacts{.mode = AllButStart, .relay = true, .term = "C1", .count = 2} << true << true << false << false;
    QTest::newRow("relay start only: nothing")
        << PassingFacts{.mode = StartOnly, .relay = true, .term = "C1", .count = 2, .lastLeg = true,
                        .passingsPerLap = 2}
        << false << false << false << false;
}

void TstChipPathRules::recording()
{
    QFETCH(PassingFacts, facts);
    QFETCH(bool, store);
    QFETCH(bool, shown);
    QFETCH(bool, timerLine);
    QFETCH(bool, runTimeLine);
    // recordRow and linesToSend take the same facts, so one row pins both what is stored and what
    // goes out.
    const RowRule row = recordRow(facts);
    QCOMPARE(row.store, store);
    QCOMPARE(row.showInMTmr, shown);
    const LineRule lines = linesToSend(facts);
    QCOMPARE(lines.timerLine, timerLine);
    QCOMPARE(lines.runTimeLine, runTimeLine);
}

void TstChipPathRules::follow_data()
{
    QTest::addColumn<FollowFacts>("facts");
    QTest::addColumn<Follow>("expected");
    // Times here are milliseconds of the day: 36000000 ms is 10:00:00.
    const qint64 read = 36000000; // 10:00:00.000
    // Stored through exactly read + LineHoldMs is enough to decide.
    QTest::newRow("main stored past the read and the hold")
        << FollowFacts{.mainAlive = true, .mainStoredTo = read + LineHoldMs, .readTime = read}
        << Follow::Decide;
    // One millisecond short of the hold waits.
    QTest::newRow("main short of the hold waits")
        << FollowFacts{.mainAlive = true, .mainStoredTo = read + LineHoldMs - 1, .readTime = read}
        << Follow::Wait;
    // mainStoredTo -1 means the main has stored nothing. One ms short of TakeoverMs standing
    // still, it is still waited for.
    QTest::newRow("main stored nothing yet waits")
        << FollowFacts{.mainAlive = true, .mainStoredTo = -1, .readTime = read, .stillMs = TakeoverMs - 1}
        << Follow::Wait;
    // The main is 5 s behind the read and has stood still for TakeoverMs, so this station takes
    // over.
    QTest::newRow("main standing still while reads wait: take over")
        << FollowFacts{.mainAlive = true,
                       .mainStoredTo = read - 5000,
                       .readTime = read,
                       .stillMs = TakeoverMs}
        << Follow::TakeOver;
    // Once the main is past the read plus the hold, stillMs no longer matters, even at three times
    // TakeoverMs.
    QTest::newRow("main past the read decides however long it stood")
        << FollowFacts{.mainAlive = true,
                       .mainStoredTo = read + 60000,
                       .readTime = read,
                       .stillMs = TakeoverMs * 3}
        << Follow::Decide;
    // A main that is not alive is taken over at once, however far it has stored.
    QTest::newRow("main down or its reader lost: take over at once")
        << FollowFacts{.mainAlive = false, .mainStoredTo = read + 60000, .readTime = read}
        << Follow::TakeOver;
    const qint64 lastSeconds = 86398000; // 23:59:58.000
    // 1500 ms past midnight is 86400000 − 86398000 + 1500 = 3500 ms after the read, counted across
    // the day boundary.
    QTest::newRow("read at 23:59:58, main past midnight: decide")
        << FollowFacts{.mainAlive = true, .mainStoredTo = 1500, .readTime = lastSeconds} << Follow::Decide;
    // 500 ms past midnight is only 2500 ms after the read, still within the hold.
    QTest::newRow("read at 23:59:58, main just past midnight, within the hold: wait")
        << FollowFacts{.mainAlive = true, .mainStoredTo = 500, .readTime = lastSeconds} << Follow::Wait;
    // A main whose reader clock was set back is behind the read, not a day ahead of it.
    QTest::newRow("main's clock set back 40 minutes: wait")
        << FollowFacts{.mainAlive = true, .mainStoredTo = read - 2400000, .readTime = read} << Follow::Wait;
}

void TstChipPathRules::follow()
{
    QFETCH(FollowFacts, facts);
    QFETCH(Follow, expected);
    // Qualified with chip:: because this slot is itself named follow, which hides the free
    // function.
    QCOMPARE(chip::follow(facts), expected);
}

// The rules touch no Qt application state, so the test runs without a QCoreApplication.
QTEST_APPLESS_MAIN(TstChipPathRules)
#include "tst_chippathrules.moc"
