#pragma once
// Link health of an open reader port, for diagnostics beside the reader API.

#include "ktcomm/ktcomm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KtcLinkStats
{
    uint32_t framesReceived; // frames with a good checksum
    uint32_t readsReceived;  // reads queued since the port was opened
    uint32_t readsPending;   // reads queued and not yet taken
    uint32_t garbageBytes;   // bytes skipped between frames
    uint32_t badFrames;      // frames rejected: impossible length, bad checksum, cut off
    uint32_t unknownFrames;  // good checksum, but a type or size this library does not know
    uint32_t lostReads;      // reads missing from the reader's sequence numbers
    uint32_t noReply;        // commands sent that got no answer in time
    uint32_t ioErrors;       // failed reads and writes on the device
    uint8_t deviceLost;      // non-zero once the device has gone (hang-up, end of file, I/O error)
} KtcLinkStats;

// Fills *stats for an open port; false when the port is not open.
KTCOMM_API unsigned char ktcGetLinkStats(int32_t port, KtcLinkStats *stats);

#ifdef __cplusplus
}
#endif
