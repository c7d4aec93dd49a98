#pragma once
// A station's chip path as the chip-path tests run it: the station's values for
// an individual race under "all but start" with CR, FINISH and START on, the
// window's controls, Timer1, the polling loop (or the chip path in a thread of
// its own) with the timer-line bytes kept as sent, and lapix-reader-emulator
// playing a scenario on the reader port. Named options, the common case as
// default:
//   ChipPathRig race(dm, log, {.port = 5});
//   race.start(reads, {.whole = true});

#include "ChipPathView.h"
#include "EmulatorProcess.h"
#include "RecordingDialogService.h"

#include "core/StationState.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class ChipPathThread;
class FunctionLinePort;
class PollingLoop;
class TDM1;
class TimerLineOutbox;
class TestRaceDb;
class TLog;

struct ChipPathOptions
{
    int port = 3; // the reader's COM port
    int tickMs = 50; // Timer1's interval
    int eventKind = 1; // SYUMOKU
    // The chip path in a thread of its own (ChipPathThread) with the lines
    // going out through an outbox, instead of a polling loop on this thread.
    bool thread = false;
};

// How lapix-reader-emulator plays the reads, and how the reader is opened.
struct ChipPathPlay
{
    // Every read as soon as polling is on; off: each as the reader clock reaches its time.
    bool burst = true;
    // Sent at the link's bit rate; off: as fast as the line takes them.
    bool paced = false;
    // The reader clock runs this many times as fast as real time.
    int speed = 1;
    // The reader clock set to this time of day (ms) of today before polling;
    // none: the reader keeps its own, the PC's.
    std::optional<int> clock = std::nullopt;
    // The first tick waits until the reader holds every read, so that they meet in slices.
    bool whole = false;
    // Further options of the emulator.
    QStringList more = {};
};

class ChipPathRig final
{
public:
    using Options = ChipPathOptions;
    using Play = ChipPathPlay;

    ChipPathRig(TDM1 &dm, TLog &log, Options chosen = {});
    ChipPathRig(const ChipPathRig &) = delete;
    ChipPathRig &operator=(const ChipPathRig &) = delete;
    // Stops Timer1 and releases the reader, if it is still open.
    ~ChipPathRig();

    // Writes the reads as the emulator's scenario, starts it on the reader port,
    // opens the reader as the reader frame does and starts Timer1. False when
    // any step failed.
    bool start(const QByteArray &reads, const Play &play = {});
    bool start(const QString &reads, const Play &play = {}) { return start(reads.toLatin1(), play); }
    // Opens the reader on an emulator already running on the port, its clock
    // set to this time of day (ms) of today if given, and starts Timer1.
    bool open(std::optional<int> clock = std::nullopt);

    // Close as the reader frame does: the next run that finds the queue empty releases the reader.
    void requestClose();

    PollingLoop &loop() { return *m_loop; }
    ChipPathThread &thread() { return *m_thread; }

    // The rows the chip path stores in tag, tag_data, tag_rec and result, each
    // table's in the order orderBy gives (empty: as the server gives them).
    static QStringList storedRows(TestRaceDb &db, const QString &orderBy = {});
    // Appends the bytes of the station's Default.log to bytes, less the lines
    // that hold leaveOut (empty: none left out). False when it cannot be read.
    static bool readLog(const TLog &log, QByteArray &bytes, const QByteArray &leaveOut = {});

    const Options options;
    QTemporaryDir dir; // holds the scenario
    StationState state;
    ChipPathView view;
    RecordingDialogService dialogs;
    QTimer timer1;
    // Every timer line's bytes as they left, while portUp; while it is down the
    // output takes no line.
    QByteArray sent;
    // Called with each line's bytes as they join sent.
    std::function<void(const QByteArray &bytes)> onSent;
    bool portUp = true;
    EmulatorProcess emulator;

private:
    bool openReader(std::optional<int> clock);
    void run();

    std::unique_ptr<FunctionLinePort> m_port;
    std::unique_ptr<TimerLineOutbox> m_outbox;
    std::unique_ptr<PollingLoop> m_loop;
    std::unique_ptr<ChipPathThread> m_thread;
};
