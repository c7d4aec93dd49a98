#pragma once

#include "reader/ReadJournal.h"
#include "reader/TagReader.h"

#include <QDate>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

// The layer between the reader library and the processing of reads: every read
// taken from the library goes into the port's journal of the day before it is
// handed on, and the reads of the journal that the database has not stored
// yet are handed on first. Reads the reader sends again (after a rewind) that
// the journal already holds are dropped here.
class ReadFeed final
{
public:
    using Today = std::function<QDate()>;

    explicit ReadFeed(QString folder = ReadJournal::defaultFolder(), Today today = &QDate::currentDate);

    // Opens the journal of COM<port> for today: "COMn-YYYY-MM-DD.journal".
    // Throws JournalError.
    void open(int port);
    void close();
    bool isOpen() const { return m_journal.isOpen(); }
    const ReadJournal &journal() const { return m_journal; }
    ReadJournal &journal() { return m_journal; }
    // The journal's length when it was opened: its reads before that are
    // another run's, those after it this one's.
    quint64 openedSize() const { return m_openedSize; }
    // What opening the journal found that the log should say (ReadJournal::takeNotices).
    QStringList takeNotices() { return m_journal.takeNotices(); }
    // The journal's file name without its extension.
    QString name() const { return m_name; }

    // The reads up to position pos are stored: the next one handed on is pos + 1.
    void resumeAfter(quint64 pos);

    // Asks the reader for every read after the journal's last one of the
    // reader's memory: those made while no station listened, or lost in
    // buffers when the station stopped. A reader whose memory the journal does
    // not know sends again the reads queued here, and goes on with those it has
    // not sent. Polling is off while it asks, and on again after when
    // pollAfter. False for a reader without memory (or no answer); it works on
    // as before. Throws JournalError when the new memory cannot be marked.
    bool rewindReader(bool pollAfter);

    // The next read to process and its journal position; reads set aside and
    // holes are passed over. False when none waits. Throws JournalError when reads taken
    // from the reader cannot be written; they are kept and written by the next call.
    bool next(ChipRead &read, quint64 &pos);
    // The read next() would hand on, left for it. Throws JournalError as next().
    bool peek(ChipRead &read);
    // Up to most of the reads next() will hand on, in order, of those the
    // journal holds already; none is taken.
    std::vector<ChipRead> ahead(std::size_t most) const;

    // Takes every read the reader library holds into the journal, without
    // handing any on: while reads wait for the database, those behind them
    // are on disk, not only in the library's memory. Throws JournalError as next().
    void journalWaiting();
    // Reads in the journal not handed on yet.
    quint64 waiting() const { return m_journal.size() - std::min(m_cursor, m_journal.size()); }

private:
    bool isKnown(const ChipRead &read) const;
    bool passedOver(quint64 pos) const { return m_journal.isSetAside(pos) || m_journal.isHole(pos); }
    // Journals up to a slice of reads from the library; false when it held none.
    bool journalSlice();

    QString m_folder;
    Today m_today;
    QString m_name;
    int m_port = 0;
    ReadJournal m_journal;
    quint64 m_cursor = 0;               // position of the last read handed on
    quint64 m_openedSize = 0;
    std::vector<ChipRead> m_unwritten;  // taken from the reader, not yet in the journal
};
