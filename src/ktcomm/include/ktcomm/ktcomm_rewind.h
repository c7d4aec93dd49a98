#pragma once
// Reads that can be asked for again: readers of protocol version 2 keep every
// read they make, numbered within their memory of reads so that the number
// does not wrap within a race day. A host that knows which reads it already
// has asks for every read after those, and gets each read with its number.
// Readers of version 1 work as before; these calls then fail (or, for
// ktcGetRead, give number and memory 0).

#include "ktcomm/ktcomm.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KtcRead
{
    uint32_t tag;
    uint32_t timeMs;  // reader time, milliseconds since midnight
    uint32_t event;   // 83 'S' start, 69 'E' end, others passed on unchanged
    uint8_t status;   // the tag's power status
    uint32_t seq;     // the read's number within memory
    uint32_t memory;  // the reader's memory of reads; 0: a version 1 reader, seq counts modulo 65536
} KtcRead;

// The protocol version the reader gave when last identified (ktcIsCommExist).
KTCOMM_API unsigned char ktcGetReaderVersion(int32_t port, uint32_t *version);

// Switches the reader to numbered reads. When memory names the reader's memory
// of reads, the reader sends its reads again from number fromSeq on and the
// reads queued here are dropped (they come again); otherwise it goes on with
// the reads it has not sent yet. *readerMemory receives the reader's memory,
// *nextSeq the number of the next read it sends, *rewound whether it did rewind.
// Fails for a reader of version 1. Any of the out pointers may be null.
KTCOMM_API unsigned char ktcRewind(int32_t port, uint32_t memory, uint32_t fromSeq, uint32_t *readerMemory,
                                   uint32_t *nextSeq, uint8_t *rewound);

// Takes the oldest queued read, as ktcGetPowertagA does, with its number.
KTCOMM_API unsigned char ktcGetRead(int32_t port, KtcRead *read);

#ifdef __cplusplus
}
#endif
