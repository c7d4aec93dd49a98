#include "reader/ReadFeed.h"

#include <algorithm>
#include <utility>

namespace {

// Reads are journalled in slices of at most this many, one flush to stable
// storage each: a burst is not held back until all of it is on disk. No more
// than the journal takes for one append when it tells a torn one.
constexpr std::size_t SliceReads = ReadJournal::AppendLimit;

} // namespace

ReadFeed::ReadFeed(QString folder, Today today) : m_folder(std::move(folder)), m_today(std::move(today)) {}

void ReadFeed::open(int port)
{
    m_port = port;
    m_name = QStringLiteral("COM%1-%2").arg(port).arg(m_today().toString(Qt::ISODate));
    m_unwritten.clear();
    m_cursor = 0;
    m_journal.open(m_folder + QLatin1Char('/') + m_name + QStringLiteral(".journal"));
    m_openedSize = m_journal.size();
}

void ReadFeed::close()
{
    m_journal.close();
    m_unwritten.clear();
}

void ReadFeed::resumeAfter(quint64 pos)
{
    m_cursor = std::min<quint64>(pos, m_journal.size());
}

bool ReadFeed::rewindReader(bool pollAfter)
{
    if (!TagReader::hasMemory(m_port))
        return false;
    // The last read the journal has of the reader's memory, or the mark of a
    // memory it has none of yet (written when that memory was first met).
    ReadJournal::ReaderStart asked;
    for (quint64 pos = m_journal.size(); pos > 0; --pos) {
        const ChipRead &last = m_journal.at(pos);
        if (last.session != 0) {
            asked = {last.session, last.seq + 1};
            break;
        }
    }
    const auto mark = m_journal.readerStart();
    if (mark && mark->memory != asked.memory)
        asked = {mark->memory, mark->from};

    // With polling off, the reads queued here are the last ones the reader sent.
    TagReader::enablePolling(m_port, false);
    auto reply = TagReader::rewind(m_port, asked.memory, asked.from);
    if (reply && !reply->rewound) {
        // A memory the journal does not know: the reads queued here (taken
        // before the reader numbered them) are its reads just before `next`.
        // They are asked for again, and where they start is on disk before
        // any of them is taken, so that they are asked for again after a crash.
        const auto queued = static_cast<quint32>(std::max(0, TagReader::pending(m_port)));
        const quint32 from = reply->next - std::min(queued, reply->next);
        m_journal.setReaderStart({reply->memory, from});
        reply = TagReader::rewind(m_port, reply->memory, from);
    }
    if (pollAfter)
        TagReader::enablePolling(m_port, true);
    return reply.has_value();
}

// A read from a reader with a memory is known when the journal (or the slice
// waiting for it) already has that number or a later one of the same memory.
bool ReadFeed::isKnown(const ChipRead &read) const
{
    if (read.session == 0)
        return false;
    const ChipRead *last = !m_unwritten.empty() ? &m_unwritten.back()
                           : m_journal.size() > 0 ? &m_journal.at(m_journal.size())
                                                  : nullptr;
    return last && last->session == read.session && read.seq <= last->seq;
}

bool ReadFeed::journalSlice()
{
    ChipRead taken;
    while (m_unwritten.size() < SliceReads && TagReader::take(m_port, taken))
        if (!isKnown(taken))
            m_unwritten.push_back(taken);
    if (m_unwritten.empty())
        return false;
    m_journal.append(m_unwritten);
    m_unwritten.clear();
    return true;
}

void ReadFeed::journalWaiting()
{
    while (journalSlice()) { }
}

bool ReadFeed::next(ChipRead &read, quint64 &pos)
{
    if (!peek(read))
        return false;
    pos = ++m_cursor;
    return true;
}

std::vector<ChipRead> ReadFeed::ahead(std::size_t most) const
{
    std::vector<ChipRead> reads;
    for (quint64 pos = m_cursor + 1; pos <= m_journal.size() && reads.size() < most; ++pos)
        if (!passedOver(pos))
            reads.push_back(m_journal.at(pos));
    return reads;
}

bool ReadFeed::peek(ChipRead &read)
{
    // A read set aside is in the set-aside file, and only there; a hole's read
    // cannot be read, and may be stored already.
    for (;;) {
        while (m_cursor < m_journal.size() && passedOver(m_cursor + 1))
            ++m_cursor;
        if (m_cursor < m_journal.size())
            break;
        if (!journalSlice())
            return false;
    }
    read = m_journal.at(m_cursor + 1);
    return true;
}
