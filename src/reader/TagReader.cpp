#include "reader/TagReader.h"

#include <ktcomm/ktcomm.h>
#include <ktcomm/ktcomm_rewind.h>
#include <ktcomm/ktcomm_stats.h>

namespace TagReader {

bool create(int port, int tagMode, int bitRate)
{
    return ktcCreateCommEx(port, tagMode, bitRate) != 0;
}

bool exists(int port)
{
    return ktcIsCommExist(port) != 0;
}

bool getTime(int port, quint32 &clockMs)
{
    uint32_t unused = 0;
    uint32_t ms = 0;
    if (ktcGetTime(port, &unused, &ms) == 0)
        return false;
    clockMs = ms;
    return true;
}

bool putTime(int port, int days, int clockMs)
{
    return ktcPutTime(port, days, clockMs) != 0;
}

bool enablePolling(int port, bool on)
{
    return ktcEnablePolling(port, on ? 1 : 0) != 0;
}

bool take(int port, ChipRead &read)
{
    KtcRead r{};
    if (ktcGetRead(port, &r) == 0)
        return false;
    read = ChipRead{r.tag, r.timeMs, r.event, r.status, r.seq, r.memory};
    return true;
}

bool lost(int port)
{
    KtcLinkStats stats{};
    return ktcGetLinkStats(port, &stats) != 0 && stats.deviceLost != 0;
}

bool rewind(int port, quint32 session, quint32 from, quint32 &readerSession)
{
    uint32_t version = 0;
    if (ktcGetReaderVersion(port, &version) == 0 || version < 2)
        return false;
    uint32_t memory = 0;
    if (ktcRewind(port, session, from, &memory, nullptr, nullptr) == 0)
        return false;
    readerSession = memory;
    return true;
}

bool destroy(int port)
{
    return ktcDestroyComm(port) != 0;
}

} // namespace TagReader
