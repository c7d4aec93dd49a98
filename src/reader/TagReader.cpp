#include "reader/TagReader.h"

#include <ktcomm/ktcomm.h>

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
    uint32_t tag = 0, time = 0, event = 0;
    uint8_t status = 0;
    if (ktcGetPowertagA(port, &tag, &time, &event, &status) == 0)
        return false;
    read = ChipRead{tag, time, event, status};
    return true;
}

bool destroy(int port)
{
    return ktcDestroyComm(port) != 0;
}

} // namespace TagReader
