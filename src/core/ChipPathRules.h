#pragma once
// The chip path's codes and decisions by name. The polling loop, the pairing,
// the recording and the term resolution gather the facts from the database and
// carry out the statements; what each read and passing leads to is decided here,
// in plain functions of those facts.

#include <QString>
#include <QtGlobal>

namespace chip {

// The event of a read: the chip entered the reader's field ("S"), or left it ("E").
inline constexpr quint32 StartEvent = 83;
inline constexpr quint32 EndEvent = 69;

// The tournament's event kind (SYUMOKU) of a relay.
inline constexpr int RelayEventKind = 10;

// The processing method (ProcessMode, rgLast).
enum Mode : int {
    FinishOnly = 0,  // the finish passings only
    LapsOnly = 1,    // all but the finish and the start
    AllButStart = 2, // laps and the finish
    StartOnly = 3,   // start signals only
};

// The tournament code while none is running.
inline constexpr char NoTournament[] = "000000000";

// What a passing is for its bib.
inline constexpr char StartTerm[] = "C0";   // its start
inline constexpr char LapTerm[] = "C1";     // a lap or the finish
inline constexpr char IgnoredTerm[] = "??"; // too soon after the last one, or after the finish

// A relay runner's bib: the leg number, then the entry's number.
// Its first character (BibHeadText, relaymember.num).
QString legOf(const QString &bib);
// Its first character as a number, 0 when that is no digit.
int legDigit(const QString &bib);
// The bib of the relay entry, under which its result row is found ("0" and the
// next three characters; tmrzek of relaymember).
QString entryBib(const QString &bib);

// The term of a passing. Times in ten-thousandths of a second since midnight.
struct TermFacts
{
    bool hasStart = false; // the bib has a start time
    bool finished = false; // and a finish time
    qint64 reference = 0;  // its latest lap passing, else its start
    qint64 passing = 0;
    qint64 minLap = 0;     // the class's minimum lap time
};
QString termOf(const TermFacts &f);

// Where a runner stands in its laps or legs, for a read or a pair.
struct LapFacts
{
    int mode = FinishOnly;
    bool relay = false;
    int leg = 0;        // legDigit of the bib
    int legs = 0;       // legs of the relay class
    int maxRun = 0;     // highest lap count recorded for the bib (CurrentMaxRun)
    int lapTarget = 0;  // passings to the finish (LapTarget)
    int nextRunCount = 0;        // count the anchor's next passing would get (NextRunCount)
    int relayPassingsPerLap = 0; // passings per lap of the anchor's class (RelayPassingsPerLap)
};

// Whether a read's tag row is stored (and its end event paired). The anchor of
// a relay under LapsOnly depends on its lap records: asked only then.
enum class Store { No, Yes, IfAnchorHasLapsLeft };
Store storeRead(const LapFacts &f);

// Whether a pair marks the chip's tag rows processed.
bool markPair(const LapFacts &f);
// How often a pair is kept in tag_data and handed to the recording: 0, 1 or 2
// (a relay's anchor under LapsOnly can pass both tests).
int keepPair(const LapFacts &f);

// A passing as the recording sees it.
struct PassingFacts
{
    int mode = FinishOnly;
    bool relay = false;
    QString term;
    int count = 0;         // its number among the bib's records of that term
    bool lastLeg = false;  // BibHeadText equals ClassCountText (the legs of the class)
    bool legBeforeLast = false; // BibHeadText sorts before ClassCountText, as text
    int maxRun = 0;
    int lapTarget = 0;
    int nextRunCount = 0;
    int relayPassingsPerLap = 0;
    int passingsPerLap = 0; // of the relay class (PassingsPerLap)
    int midCount = 0;       // the count of the finish passing (MidCount)
    bool sendFinish = false; // FINISH ticked
    bool sendStart = false;  // START ticked
};

// Whether the passing is stored in tag_rec, and whether mTmr shows it (mTmr2 always does).
struct RowRule
{
    bool store = false;
    bool showInMTmr = false;
};
RowRule recordRow(const PassingFacts &f);

// Which lines go out on the timer line, in this order.
struct LineRule
{
    bool timerLine = false;
    bool runTimeLine = false;
};
LineRule linesToSend(const PassingFacts &f);

// A station's place on its line (a tournament and a processing method): the
// main decides every passing it reads; a standby on its own mats decides only
// the crossings the main did not read (LineRole in the settings' [Port]).
enum LineRole : int {
    MainRole = 0,
    StandbyRole = 1,
};

// Reader clocks of two stations differ, and a main pairs a crossing only
// once its end event is in: a standby's read waits until the main has stored
// a read this much later than it, or heard its reader this much later with
// every read stored.
inline constexpr qint64 LineHoldMs = 3000;
// Two passings of one bib this close are one crossing, read by two readers.
inline constexpr qint64 SameCrossingMs = 3000;
// A main whose stored position has not moved for this long while a standby's
// read waits has stopped storing: the standby decides without it.
inline constexpr qint64 TakeoverMs = 10000;
// A main that has not said where it stands for this long is down (timed on
// the watching station's own clock, from the last change of the main's row).
inline constexpr qint64 PartnerSilentMs = 5000;
// A station whose row has not changed for this long has left the line: it is
// no partner, and its row is deleted (it writes it again when it comes back).
// A row never seen to change is no partner once PartnerSilentMs has passed.
inline constexpr qint64 LineGoneMs = 120000;
// A station's transaction that waits this long for its next statement is
// ended by the server, so that a frozen station holds no lock for longer.
inline constexpr int IdleTransactionSeconds = 5;
// A station that lost the database for a while gives a main that still spoke
// when it lost it this long, from its own return, to speak again: the main
// was out of the same database, and comes back after its own retry.
inline constexpr qint64 PartnerBackMs = 10000;

// What a standby knows of its line's main when its next read is due or not.
struct FollowFacts
{
    bool mainAlive = false; // a main of the line said where it stands lately, its reader answering
    // Reader time the main has stored past: its last stored read, or its reader's
    // clock when it last had nothing more to give and every read was stored; -1: none yet.
    qint64 mainStoredTo = -1;
    qint64 readTime = 0; // the standby's read
    qint64 stillMs = 0; // how long the main's position stood while reads waited here
};
// Wait: the main may still store this crossing. Decide: it has stored past it
// (on the reader's day: up to half a day ahead, so that a read just before
// midnight is decided by a main past it).
// TakeOver: the main stopped storing (down, its reader lost, or standing).
enum class Follow { Wait, Decide, TakeOver };
Follow follow(const FollowFacts &f);

} // namespace chip
