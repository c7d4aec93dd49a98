#pragma once

#include <optional>

#include <QtGlobal>

// The tag reader library, wrapped once: the reader is addressed by its port
// number, times are milliseconds since midnight on the reader's clock. Called
// from the user-interface thread (the reader frame's buttons, the status
// strip's clock query and link statistics) and from the chip path's thread
// (taking reads, opening a reader that came back, the release at Close): the
// library's port table is locked, commands take turns, and taking reads never
// waits for a command.

// One read as the library hands it out.
struct ChipRead
{
    quint32 tag = 0;
    quint32 time = 0;   // ReaderTime
    quint32 event = 0;  // 83 "S", 69 "E", anything else passed on
    quint8 status = 0;  // power status
    // The reader's number for the read, counted within `session`, a number the
    // reader chose when its memory of reads began; session 0: a reader that
    // keeps no memory (numbers modulo 65536, not to be asked for again).
    quint32 seq = 0;
    quint32 session = 0;
};

// The link's health, for the status strip.
struct LinkStats
{
    quint32 readsReceived = 0; // since the port was opened
    quint32 readsPending = 0;  // in the library's queue, not yet taken
    quint32 faults = 0;        // bad frames, lost reads, unanswered commands, I/O errors
    bool deviceLost = false;
};

namespace TagReader {

bool create(int port, int tagMode, int bitRate);
bool exists(int port);
bool getTime(int port, quint32 &clockMs);
bool putTime(int port, int days, int clockMs);
bool enablePolling(int port, bool on);
bool take(int port, ChipRead &read);
// Reads the library holds and has not handed out; 0 when it cannot tell.
int pending(int port);
bool destroy(int port);
// The reader's device went away (unplugged, hung up); reads already queued can still be taken.
bool lost(int port);
// A reader with a memory of reads (protocol version 2 or later).
bool hasMemory(int port);
// The reader's answer to a rewind: its memory, the number of the next read it
// sends, and whether it sends again from the number asked for.
struct RewindReply
{
    quint32 memory = 0;
    quint32 next = 0;
    bool rewound = false;
};
// Asks a reader with a memory of reads for every read from number `from` of
// `session` on, and switches it to numbered reads. Nothing for a reader
// without memory, or without an answer.
std::optional<RewindReply> rewind(int port, quint32 session, quint32 from);
// False while the port is not open.
bool linkStats(int port, LinkStats &stats);

} // namespace TagReader
