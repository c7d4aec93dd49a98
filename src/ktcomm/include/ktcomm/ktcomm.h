#pragma once
// Tag reader library: the reader on serial port COMn is addressed by n alone.
// Every function returns non-zero on success. A call for a port that is not
// open, or was released, returns zero and changes nothing. The functions may be
// called for several ports at once, but not concurrently for the same port,
// except the calls that take reads (ktcGetPowertagA, ktcGetRead) and
// ktcGetLinkStats, which may run beside any other call.

#include <stdint.h>

#if defined(KTCOMM_BUILDING)
#define KTCOMM_API __attribute__((visibility("default")))
#else
#define KTCOMM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Opens COMn (resolved through the COM port map) 8N1 at bitRate (9600 or 19200)
// for tags of tagMode (0: 16-bit, 1: 24-bit), and starts taking reads off the
// line. Fails for a port already open here or a device that cannot be opened.
KTCOMM_API unsigned char ktcCreateCommEx(int32_t port, int32_t tagMode, int32_t bitRate);

// True when a reader of the same tag mode answers; gives up after about a second.
KTCOMM_API unsigned char ktcIsCommExist(int32_t port);

// The reader clock: *unused receives its day (days since 1970-01-01), *clockMs
// the milliseconds since its midnight.
KTCOMM_API unsigned char ktcGetTime(int32_t port, uint32_t *unused, uint32_t *clockMs);

// Sets the reader clock to a day (days since 1970-01-01) and the milliseconds
// since that day's midnight (0 to 86 399 999).
KTCOMM_API unsigned char ktcPutTime(int32_t port, int32_t days, int32_t clockMs);

// Non-zero on: the reader starts reporting reads; zero: it stops.
KTCOMM_API unsigned char ktcEnablePolling(int32_t port, int32_t on);

// Takes the oldest queued read: tag number, reader time in milliseconds since
// midnight, event (83 'S' start, 69 'E' end, others passed on unchanged) and the
// tag's power status. False when no read is queued. Reads already queued can
// still be taken after the device was lost.
KTCOMM_API unsigned char ktcGetPowertagA(int32_t port, uint32_t *tag, uint32_t *timeMs,
                                         uint32_t *event, uint8_t *status);

// Releases the port; reads still queued are discarded.
KTCOMM_API unsigned char ktcDestroyComm(int32_t port);

#ifdef __cplusplus
}
#endif
