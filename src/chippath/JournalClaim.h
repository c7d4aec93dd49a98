#pragma once

#include <QString>

// Which race database took a read journal's reads first, in a small file beside
// the journal ("….journal.claim") that carries the journal's id too. A database
// that finds no progress row of its own for a journal asks it: when no database
// took any of the journal's reads, every read in it is this database's, also
// those journalled while the database was out at Open; when another one did,
// those reads are that database's (see PollingLoop::claimJournal).
class JournalClaim final
{
public:
    struct Found
    {
        QString database; // empty when no database took the journal's reads
        bool otherJournal = false; // the file named another journal: it was set aside
    };
    // A file that names another journal (one moved away, its name used again)
    // is renamed "….claim.stale" and counts as none.
    static Found read(const QString &journalPath, const QString &journalId);
    // Records the database, on stable storage. False when the file cannot be written.
    static bool write(const QString &journalPath, const QString &journalId, const QString &databaseId);
};
