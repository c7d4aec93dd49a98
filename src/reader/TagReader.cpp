/*
 * Wraps the reader library one function per call, turning the library's nonzero-on-success returns
 * into bool. Commands that talk to the reader (create, exists, getTime, putTime, enablePolling,
 * rewind, destroy) hold commandTurn for their whole call. The statistic and queue calls (take,
 * lost, pending, hasMemory, linkStats) take no lock. This keeps reads flowing while a command
 * waits for its reply.
 */
#include "reader/TagReader.h"

#include <ktcomm/ktcomm.h>
#include <ktcomm/ktcomm_rewind.h>
#include <ktcomm/ktcomm_stats.h>

#include <mutex>

namespace TagReader {

namespace {
// Commands to the reader wait for their reply; the status strip's clock query
// runs on a thread of its own, so commands take turns here. Taking reads needs
// no turn: it only empties the library's queue.
std::mutex commandTurn;
} // namespace

bool create(int port, int tagMode, int bitRate)
{
    const std::lock_guard turn(commandTurn);
    return ktcCreateCommEx(port, tagMode, bitRate) != 0;
}

bool exists(int port)
{
    const std::lock_guard turn(commandTurn);
    return ktcIsCommExist(port) != 0;
}

bool getTime(int port, quint32 &clockMs)
{
    const std::lock_guard turn(commandTurn);
    // The library's first output is discarded; only the milliseconds since midnight are returned.
    uint32_t unused = 0;
    uint32_t ms = 0;
    if (ktcGetTime(port, &unused, &ms) == 0)
        return false;
    // clockMs is written only on success; on failure the caller's value stays as it was.
    clockMs = ms;
    return true;
}

bool putTime(int port, int days, int clockMs)
{
    const std::lock_guard turn(commandTurn);
    return ktcPutTime(port, days, clockMs) != 0;
}

bool enablePolling(int port, bool on)
{
    const std::lock_guard turn(commandTurn);
    return ktcEnablePolling(port, on ? 1 : 0) != 0;
}

bool take(int port, ChipRead &read)
{
    KtcRead r{};
    if (ktcGetRead(port, &r) == 0)
        return false;
    // The library's memory field becomes ChipRead::session. On failure read is left untouched.
    read = ChipRead{r.tag, r.timeMs, r.event, r.status, r.seq, r.memory};
    return true;
}

bool lost(int port)
{
    KtcLinkStats stats{};
    return ktcGetLinkStats(port, &stats) != 0 && stats.deviceLost != 0;
}

bool hasMemory(int port)
{
    uint32_t version = 0;
    // Takes no lock, which matters because rewind calls it while already holding commandTurn;
    // std::mutex is not recursive.
    return ktcGetReaderVersion(port, &version) != 0 && version >= 2;
}

std::optional<RewindReply> rewind(int port, quint32 session, quint32 from)
{
    const std::lock_guard turn(commandTurn);
    if (!hasMemory(port))
        return std::nullopt;
    RewindReply reply;
    uint8_t rewound = 0;
    if (ktcRewind(port, session, from, &reply.memory, &reply.next, &rewound) == 0)
        return std::nullopt;
    reply.rewound = rewound != 0;
    return reply;
}

int pending(int port)
{
    KtcLinkStats stats{};
    // A failed statistics call yields 0, the same as an empty queue.
    return ktcGetLinkStats(port, &stats) != 0 ? static_cast<int>(stats.readsPending) : 0;
}

bool destroy(int port)
{
    const std::lock_guard turn(commandTurn);
    return ktcDestroyComm(port) != 0;
}

bool linkStats(int port, LinkStats &stats)
{
    KtcLinkStats s{};
    if (ktcGetLinkStats(port, &s) == 0)
        return false;
    // The four library fault counters are added into a single faults figure.
    stats = LinkStats{s.readsReceived, s.readsPending,
                      s.badFrames + s.lostReads + s.noReply + s.ioErrors, s.deviceLost != 0};
    return true;
}

} // namespace TagReader
