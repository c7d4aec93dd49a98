/*
 * Reads and writes a two-line Latin-1 claim file beside the journal, with the journal id first and
 * the database id second, so a restarted station finds which database took the journal's reads.
 */
#include "chippath/JournalClaim.h"

#include <QFile>
#include <QSaveFile>

namespace {

QString claimPath(const QString &journalPath)
{
    return journalPath + QStringLiteral(".claim");
}

} // namespace

JournalClaim::Found JournalClaim::read(const QString &journalPath, const QString &journalId)
{
    QFile file(claimPath(journalPath));
    // A missing or unreadable file gives an empty Found with otherJournal false.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
    file.close();
    // A match needs both lines, the first equal to journalId and the second not empty; any other
    // content is moved to ".stale", replacing an earlier one.
    if (lines.size() >= 2 && lines.at(0) == journalId && !lines.at(1).isEmpty())
        return {lines.at(1), false};
    const QString stale = file.fileName() + QStringLiteral(".stale");
    QFile::remove(stale);
    QFile::rename(file.fileName(), stale);
    return {QString(), true};
}

bool JournalClaim::write(const QString &journalPath, const QString &journalId, const QString &databaseId)
{
    // Written whole under another name, flushed and renamed into place.
    QSaveFile file(claimPath(journalPath));
    // commit() runs only after a write of more than zero bytes; QSaveFile drops its temporary file
    // when it is not committed.
    return file.open(QIODevice::WriteOnly) && file.write((journalId + QLatin1Char('\n') + databaseId
                                                             + QLatin1Char('\n')).toLatin1())
                                                  > 0
        && file.commit();
}
