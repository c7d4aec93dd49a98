#pragma once

#include "reader/TagReader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

// The journal cannot be opened, read or written (disk full, no permission).
class JournalError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The station's own record of every read taken from the reader, on disk before
// the read is processed: an append-only file of fixed-size entries, each with a
// CRC-32, flushed to stable storage once per appended slice. The reads of an
// append are handed on only after its flush returned.
//
// A read's position is its entry's number, from 1. The journal has a random id,
// written at creation, so that the database's record of progress refers to this
// very file and not to a later one of the same name.
//
// Bad entries (failing their CRC, or a fragment at the end) are of two kinds.
// A power cut during an append can leave any of its pages on disk without the
// others: bad entries, maybe with valid ones of the same append after them. None
// of its reads was handed on, so the file is cut at its first bad entry and the
// reader (with a memory) is asked for them again. Each entry carries its index
// within its append: a bad entry is taken for part of such a torn append when no
// valid entry after it began a later append and it lies within AppendLimit
// entries of the end (all there is to go by for entries written before the
// index was kept). Any other bad entry was handed on and may be stored: it stays
// a hole at its position, never handed on again, so that the positions of the
// entries after it, which the database's stored progress refers to, hold.
// Both are said in the notices.
//
// The side files beside the journal (reader memory mark, reads set aside) carry
// the journal's id: one of another journal of the same name (moved away, or of
// an older version) is moved aside unused ("….stale-<time>") and noticed. A
// read set aside beyond the journal's end is dropped from the record, so that
// it never applies to a read written at that position later.
class ReadJournal final
{
public:
    // The most reads one append should carry: bad entries further from the end
    // than that are never taken for a torn append.
    static constexpr std::size_t AppendLimit = 256;

    ReadJournal() = default;
    ~ReadJournal();
    ReadJournal(const ReadJournal &) = delete;
    ReadJournal &operator=(const ReadJournal &) = delete;

    // The folder of the journals: "Orvo Rare/Lapix/journal" in the user's state
    // folder ($XDG_STATE_HOME, else ~/.local/state).
    static QString defaultFolder();

    // Opens the journal at path, creating it (and its folder) when missing.
    // Throws JournalError.
    void open(const QString &path);
    void close();
    bool isOpen() const { return m_fd >= 0; }

    QString path() const { return m_path; }
    // The file's id, 32 hexadecimal digits.
    QString id() const { return m_id; }
    quint64 size() const { return m_reads.size(); }
    // The read at position pos (1 to size()); a hole reads as an empty read
    // (session 0, no memory to ask again).
    const ChipRead &at(quint64 pos) const { return m_reads.at(pos - 1); }
    // An entry that could not be read: its read is never handed on.
    bool isHole(quint64 pos) const { return m_holes.count(pos) > 0; }

    // What open() found and did that the station's log should say (a torn
    // append cut, holes, side files of another journal moved aside), in the
    // station's words; taken once.
    QStringList takeNotices() { return std::exchange(m_notices, {}); }

    // Appends the reads and flushes them to stable storage. Throws
    // JournalError; then none of them counts as written.
    void append(const std::vector<ChipRead> &reads);

    // A reader memory the journal has no read of yet, and the number of its
    // first read that belongs here. Kept in a small file beside the journal
    // ("….journal.reader"), so that reads of a new memory taken but not yet
    // journalled when the station stopped are asked for again.
    struct ReaderStart
    {
        quint32 memory = 0;
        quint32 from = 0;
    };
    std::optional<ReaderStart> readerStart() const { return m_readerStart; }
    // Writes the mark and flushes it to stable storage. Throws JournalError.
    void setReaderStart(ReaderStart start);

    // Reads written to the set-aside file instead of the database. Kept in a
    // small file beside the journal ("….journal.aside"), flushed before the
    // read goes to the set-aside file, so that the read is never handed on
    // again beside that file, even when the database never learnt of it.
    bool isSetAside(quint64 pos) const { return m_aside.count(pos) > 0; }
    // The reads set aside after position pos, in order.
    std::vector<quint64> setAsideAfter(quint64 pos) const;
    // Records the read at pos as set aside, on stable storage. Throws JournalError.
    void markSetAside(quint64 pos);
    // The read at pos is handed on again in this run after all: the set-aside
    // file does not have it. The record on disk stays.
    void unmarkSetAside(quint64 pos) { m_aside.erase(pos); }

private:
    void create();
    void load();
    void loadReaderStart();
    void loadAside();
    // The side file's header: magic and the journal's id.
    QByteArray sideHeader(const char (&magic)[8]) const;
    // Moves a side file of another journal (or an unreadable one) out of the way.
    void setStaleAside(const QString &path, bool otherJournal);
    void notice(const QString &text);

    QString m_path;
    QString m_id;
    QByteArray m_idBytes;
    int m_fd = -1;
    std::vector<ChipRead> m_reads;
    std::optional<ReaderStart> m_readerStart;
    std::set<quint64> m_aside;
    std::set<quint64> m_holes;
    QStringList m_notices;
};
