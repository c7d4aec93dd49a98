#pragma once
// Two stations on one timing line of one race database, as two sites run them:
// the line's main on reader A and its standby on reader B, each with its own
// data module, Default.log folder, lapix-reader-emulator on its own COM port,
// timer-line bytes, and chip path in a thread of its own (ChipPathRig). A
// station may be stopped mid-race and started again: its reader reads on
// meanwhile, and the station resumes from its journal and rewinds the reader,
// as a station killed and started again does. faults() checks the race's
// result against the true crossings:
//   TwoStationRig rig(db, race);
//   QVERIFY(rig.start({.speed = 2, .clock = ...}));
//   QTRY_VERIFY_WITH_TIMEOUT(rig.settled(), Wait);
//   QVERIFY2(rig.faults().isEmpty(), ...);

#include "ChipPathRig.h"
#include "EmulatorProcess.h"
#include "ServerLook.h"
#include "StationProcess.h"
#include "TwoStationRace.h"

#include "chippath/TimingLine.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <array>
#include <memory>
#include <optional>

class TDM1;
class TestRaceDb;
class TLog;

// How both emulators play their reads.
struct TwoStationPlay
{
    // Every read as soon as polling is on; off: each as its reader clock reaches its time.
    bool burst = false;
    // The reader clocks run this many times as fast as real time.
    int speed = 1;
    // Both reader clocks set to this time of day (ms) when their stations open.
    std::optional<int> clock = std::nullopt;
    // The main's set to this one instead.
    std::optional<int> mainClock = std::nullopt;
};

class TwoStationRig final
{
public:
    enum Station { Main = 0, Standby = 1 };
    struct Options
    {
        int mainPort = 3;
        int standbyPort = 4;
        int tickMs = 50;
        QString minLap = QStringLiteral("00:00:20"); // class 1's
        // The main in a process of its own (lapix-test-station), which freeze() can stop.
        bool mainApart = false;
        // The main's own odbc.ini (its profile on another node of a cluster); empty: this process's.
        QString mainOdbcIni = {};
        // The folder of the server (node) the main is connected to, where its
        // transactions show; empty: the rig's database's.
        QString mainServer = {};
        // Off: the main alone on its line; reader B reads nothing.
        bool standby = true;
        // Reads the main's reader makes before the race's (a test read, as
        // lapix-reader-emulator scenario lines): its reader holds the race's
        // reads after them until its clock is set (setClock). They are the
        // main's stored reads too; faults() looks for the race's alone in the
        // chip tables, which a result program clears of them before the race.
        QByteArray mainFirst = {};
    };

    TwoStationRig(TestRaceDb &db, const TwoStationRace &race, Options options);
    TwoStationRig(TestRaceDb &db, const TwoStationRace &race) : TwoStationRig(db, race, Options{}) { }
    TwoStationRig(const TwoStationRig &) = delete;
    TwoStationRig &operator=(const TwoStationRig &) = delete;
    ~TwoStationRig();

    // Starts both emulators and opens the main; once the main's row is on the
    // line, the standby (its reader clock set as far on as the main's is).
    // False, with error saying why, when a step failed.
    bool start(const TwoStationPlay &play);
    // Stops the station's chip path and reader connection, as a kill does: its
    // journal stays, its emulator reads on. Stopping the main opens a stretch in
    // which the standby's times are right for crossings A read (mainGaps).
    void stop(Station station);
    // Starts the station again on its journal and the running emulator.
    bool restart(Station station);
    bool running(Station station) const { return m_seats[station].rig || m_seats[station].process; }
    // The main was restarted and the standby left deciding alone: the stretch ends
    // at what the standby has stored by now.
    void closeGap();
    // Sets the station's reader clock to this time of day (ms), as the reader
    // frame's "時刻セット" does while the reader is open.
    bool setClock(Station station, int ms);
    // The station's reader clock now (ms of day), from its last setting and the
    // play's speed; -1 when it was never set.
    qint64 readerClock(Station station) const;
    // What the station last said of its line (its status strip).
    LineStatus line(Station station) const { return m_seats[station].line; }

    // A station in a process of its own (Options::mainApart) stopped where it
    // stands by SIGSTOP, as a hung PC or a lost network stops it: its
    // connections, and any transaction it had open, stay on the server. Freezing
    // the main opens a stretch as stop() does; wake() lets it go on (SIGCONT).
    bool freeze(Station station);
    bool wake(Station station);
    // Freezes the main at a moment its connection holds a transaction that has
    // written rows, its bibs' locks, (not its row on the line): frozen, asked,
    // woken and tried again until then. False, with error saying why, when ms
    // passed first. Its connections are those it opened at start().
    bool freezeInTransaction(int ms);

    // The start of its name in lapix_station: "host/COMn#" (the journal's id follows).
    // Rows of that name the earlier races left are not this rig's stations'.
    QString name(Station station) const;
    // What its row in lapix_station says; empty when it has none or stored nothing.
    std::optional<qint64> storedTo(Station station);
    bool deciding(Station station);
    bool hasRow(Station station);
    // Its journal's stored position in lapix_progress; 0 before any.
    int storedPos(Station station);
    // The reader time of the last read the station's reader released (-1: none
    // yet), or 86,400,000 once it released all its reads.
    qint64 readerAt(Station station);
    // Every timer line the station sent, over all its runs.
    QByteArray sent(Station station) const;
    // Both journals stored to their last read, no timer line waiting in either station.
    bool settled();
    // The one station's journal stored to its last read, no timer line waiting in it.
    bool settled(Station station);
    // As many timer lines out as the runners' finishes send.
    bool linesOut() const;

    // Every fault of the result, one line each: a runner's C1 rows against its
    // true crossings, the source of each time (the main's passing, or the
    // standby's only where A missed it or the main was down), each crossing
    // decided once (lapix_crossing), every read stored once in tag and paired,
    // no start event left unpaired, and each finish's timer lines sent once
    // across both stations, by the station that decided it. Empty: all right.
    QStringList faults();
    // How many C1 times came from each reader, for the test's log.
    QString summary();
    // The summary and every fault into the test's log; what a failed check
    // says: how many faults and the first one, empty when there is none.
    QString report();

    QString error;
    // Reader-time stretches (from the main's stored position when it stopped
    // to the standby's when the main took its place again) in which the
    // standby rightly decided crossings that A read.
    struct Gap
    {
        qint64 from = -1, to = -1; // to -1: still open
    };
    QList<Gap> mainGaps;

private:
    struct Seat
    {
        int port = 0;
        int role = 0;
        QTemporaryDir dir; // scenario and Default.log
        std::unique_ptr<TLog> log;
        EmulatorProcess emulator;
        std::unique_ptr<TDM1> dm;
        std::unique_ptr<ChipPathRig> rig;
        std::unique_ptr<StationProcess> process; // instead of dm and rig
        QByteArray sentBefore; // by its earlier runs
        qint64 clockSetTo = -1;
        QElapsedTimer clockSince;
        LineStatus line;
    };
    bool open(Station station, std::optional<int> clock);
    bool waitForRow(Station station);
    bool hasTable(const char *table);
    bool standbyRight(const TwoStationRace::Crossing &c) const;
    static QByteArray sentNow(const Seat &seat);
    // A select on the main's server.
    QStringList onMainServer(const QString &sql);
    // The ids of the stations' connections to the race database on the main's server.
    QStringList connections();
    // trxRead: since innodb_trx was last read.
    bool mainInTransaction(QElapsedTimer &trxRead);
    // Leaves out the rows of lapix_station, lapix_crossing and lapix_start (column
    // station) and of lapix_progress (column journal) that were there before this rig.
    QString ours(const char *column = "station") const;
    // Of this rig's station in lapix_station.
    QString rowOf(Station station) const;

    TestRaceDb &m_db;
    const TwoStationRace &m_race;
    const Options m_options;
    std::array<Seat, 2> m_seats;
    int m_speed = 1;
    QStringList m_mainConnections; // a main apart's, as it opened
    std::unique_ptr<ServerLook> m_mainServer; // when not the rig's database's
    QStringList m_earlierStations, m_earlierJournals;
};
