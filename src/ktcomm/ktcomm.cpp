// The C entry points: a table of open ports, each a ReaderLink. Nothing thrown
// inside may cross the C boundary, so every call is guarded.

#include "ktcomm/ktcomm.h"
#include "ktcomm/ktcomm_rewind.h"
#include "ktcomm/ktcomm_stats.h"

#include "ReaderLink.h"
#include "lapix/comportmap.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

using ktcomm::ReaderLink;
namespace wire = ktcomm::wire;

// Guards only the table, not the links; ktcCreateCommEx holds it while opening the device, so two
// calls for the same port cannot both open it, while commands on an open link run without it.
std::mutex g_mutex;
// Keyed by the caller's port number n; an entry exists from a successful ktcCreateCommEx until
// ktcDestroyComm removes it.
std::map<std::int32_t, std::shared_ptr<ReaderLink>> g_links;

// A shared pointer keeps the link alive for a call that is still running while
// another thread releases the port.
std::shared_ptr<ReaderLink> linkOf(std::int32_t port)
{
    std::lock_guard lock(g_mutex);
    // A copy of the pointer is returned, so the link outlives its removal from the table; null for
    // a port never opened or already released.
    const auto it = g_links.find(port);
    return it == g_links.end() ? nullptr : it->second;
}

// Turns the callable's bool into 1 or 0 and any exception, such as std::length_error from
// encodeFrame or a failed allocation, into 0.
template<class F>
unsigned char guarded(F &&f) noexcept
{
    try {
        return f() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

extern "C" {

unsigned char ktcCreateCommEx(int32_t port, int32_t tagMode, int32_t bitRate)
{
    return guarded([&] {
        // Any tagMode other than 0 or 1 is refused before the table is looked at.
        if (tagMode != 0 && tagMode != 1)
            return false;
        const auto width = tagMode == 1 ? wire::TagWidth::Bits24 : wire::TagWidth::Bits16;
        std::lock_guard lock(g_mutex);
        // A port already in the table is refused and its existing link is left untouched.
        if (g_links.contains(port))
            return false;
        const std::string device = lapix::comport::resolve(port);
        if (device.empty())
            return false;
        // The bit rate is checked inside ReaderLink::open, which also starts the reader thread, so
        // reads are queued from the moment the entry exists.
        std::shared_ptr<ReaderLink> link = ReaderLink::open(device, width, bitRate);
        if (!link)
            return false;
        g_links.emplace(port, std::move(link));
        return true;
    });
}

unsigned char ktcIsCommExist(int32_t port)
{
    return guarded([&] {
        const auto link = linkOf(port);
        // identify also stores the version the reader gives, which ktcGetReaderVersion reports and
        // rewind compares against wire::RewindVersion.
        return link && link->identify();
    });
}

unsigned char ktcGetTime(int32_t port, uint32_t *unused, uint32_t *clockMs)
{
    return guarded([&] {
        const auto link = linkOf(port);
        if (!link)
            return false;
        const auto clock = link->clock();
        if (!clock)
            return false;
        // A null out pointer is skipped and the call still succeeds.
        if (unused)
            *unused = clock->days;
        if (clockMs)
            *clockMs = clock->ms;
        return true;
    });
}

unsigned char ktcPutTime(int32_t port, int32_t days, int32_t clockMs)
{
    return guarded([&] {
        // Checked before the casts, which would turn a negative value into a large unsigned one;
        // clockMs must be below wire::MsPerDay.
        if (days < 0 || clockMs < 0 || static_cast<std::uint32_t>(clockMs) >= wire::MsPerDay)
            return false;
        const auto link = linkOf(port);
        return link
               && link->setClock(static_cast<std::uint32_t>(days), static_cast<std::uint32_t>(clockMs));
    });
}

unsigned char ktcEnablePolling(int32_t port, int32_t on)
{
    return guarded([&] {
        const auto link = linkOf(port);
        // Any non-zero value means on; setPolling also fails when the reply reports a state other
        // than the one asked for.
        return link && link->setPolling(on != 0);
    });
}

unsigned char ktcGetPowertagA(int32_t port, uint32_t *tag, uint32_t *timeMs, uint32_t *event,
                              uint8_t *status)
{
    return guarded([&] {
        const auto link = linkOf(port);
        if (!link)
            return false;
        // takeRead only pops the queue and sends nothing, so reads already queued are still handed
        // out after the device is lost.
        const auto read = link->takeRead();
        if (!read)
            return false;
        if (tag)
            *tag = read->tag;
        if (timeMs)
            *timeMs = read->timeMs;
        if (event)
            *event = read->event;
        if (status)
            *status = read->status;
        return true;
    });
}

unsigned char ktcDestroyComm(int32_t port)
{
    return guarded([&] {
        std::shared_ptr<ReaderLink> link;
        {
            std::lock_guard lock(g_mutex);
            const auto it = g_links.find(port);
            if (it == g_links.end())
                return false;
            // Moved out and erased under the lock, so later calls no longer find the port; a call
            // already holding a copy keeps the link alive, and the link's destructor runs when the
            // last copy goes.
            link = std::move(it->second);
            g_links.erase(it);
        }
        // The reader thread is stopped and the line closed outside the table lock.
        link.reset();
        return true;
    });
}

unsigned char ktcGetLinkStats(int32_t port, KtcLinkStats *stats)
{
    return guarded([&] {
        const auto link = linkOf(port);
        // A null stats pointer counts as failure.
        if (!link || !stats)
            return false;
        *stats = link->stats();
        return true;
    });
}

unsigned char ktcGetReaderVersion(int32_t port, uint32_t *version)
{
    return guarded([&] {
        const auto link = linkOf(port);
        if (!link || !version)
            return false;
        *version = link->version();
        return true;
    });
}

unsigned char ktcRewind(int32_t port, uint32_t memory, uint32_t fromSeq, uint32_t *readerMemory, uint32_t *nextSeq,
                        uint8_t *rewound)
{
    return guarded([&] {
        const auto link = linkOf(port);
        if (!link)
            return false;
        // Fails when the version last identified is below wire::RewindVersion, or when the reader
        // refuses or does not answer.
        const auto reply = link->rewind(memory, fromSeq);
        if (!reply)
            return false;
        if (readerMemory)
            *readerMemory = reply->memory;
        if (nextSeq)
            *nextSeq = reply->next;
        if (rewound)
            *rewound = reply->rewound ? 1 : 0;
        return true;
    });
}

unsigned char ktcGetRead(int32_t port, KtcRead *read)
{
    return guarded([&] {
        const auto link = linkOf(port);
        if (!link || !read)
            return false;
        const auto taken = link->takeRead();
        if (!taken)
            return false;
        *read = KtcRead{taken->tag, taken->timeMs, taken->event, taken->status, taken->seq, taken->memory};
        return true;
    });
}

} // extern "C"
