#pragma once

#include <QString>
#include <QStringList>

#include "database/TQuery.h"

#include <optional>
#include <vector>

class DatabaseError;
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
    // The database's own id (lapix_database), made now when it has none.
    QString databaseId();
    // The position stored for the journal; none when the database has no row for it.
    std::optional<quint64> find(const QString &journalId);
    // Enters a journal the database has no row for, stored up to pos.
    void enter(const QString &journalId, const QString &name, quint64 pos);
    // The position stored for the journal, 0 when none.
    quint64 stored(const QString &journalId) { return find(journalId).value_or(0); }
    // The read at pos is stored, with these timer lines.
    void record(const QString &journalId, quint64 pos, const QStringList &lines);
    // The timer lines of one read.
    struct ReadLines
    {
        quint64 pos;
        QStringList lines;
    };
    // The reads up to pos are stored, with the timer lines of those that sent any.
    // Throws a DatabaseError that isRowMissing() tells when the database has no
    // row for the journal (another database took the connection's place, or the
    // row was deleted): nothing of the work under way may be committed then.
    void record(const QString &journalId, quint64 pos, const std::vector<ReadLines> &reads);
    static bool isRowMissing(const DatabaseError &error);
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
    TQuery m_q; // the schema's statements
};
