#pragma once

#include <QString>
#include <QStringList>

#include "database/TQuery.h"

#include <vector>

class TDM1;

// The race database's record of how far a read journal is stored, and the
// timer lines of stored reads (schema/lapix_progress.sql). record() runs in the
// transaction of the reads it names, so that the position and the reads' rows
// are committed together or not at all. Every method throws DatabaseError.
class ReadProgress final
{
public:
    explicit ReadProgress(TDM1 &dm);

    // Creates the tables when they are missing.
    void createTables();
    // The position stored for the journal. A journal the database has not seen
    // is entered at its current length: its reads so far belong to another
    // database (or none), not to this one.
    quint64 claim(const QString &journalId, const QString &name, quint64 length);
    // The position stored for the journal, 0 when none.
    quint64 stored(const QString &journalId);
    // The read at pos is stored, with these timer lines.
    void record(const QString &journalId, quint64 pos, const QStringList &lines);
    // The timer lines of one read.
    struct ReadLines
    {
        quint64 pos;
        QStringList lines;
    };
    // The reads up to pos are stored, with the timer lines of those that sent any.
    void record(const QString &journalId, quint64 pos, const std::vector<ReadLines> &reads);
    // The timer lines recorded with the read at pos.
    QStringList linesOf(const QString &journalId, quint64 pos);

    struct StoredLine
    {
        quint64 pos;
        int n;
        QString line;
    };
    // The timer lines recorded after line n of the read at pos, in order.
    std::vector<StoredLine> linesAfter(const QString &journalId, quint64 pos, int n);
    // Forgets the lines up to line n of the read at pos: they have left.
    void forgetLines(const QString &journalId, quint64 pos, int n);

private:
    TDM1 &m_dm;
    TQuery m_q;
};
