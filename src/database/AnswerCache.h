#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// The answers of one transaction's plain SELECTs, by exact statement text.
//
// Why this is sound: the race tables are InnoDB and the session runs at
// REPEATABLE READ, the server's default. There every plain (non-locking) SELECT
// of a transaction reads the snapshot taken at its first read, plus the
// transaction's own changes. So a SELECT repeated word for word, over tables
// the transaction has not written since it was first answered, cannot be
// answered differently by the server: it is answered here. A write to a table
// drops every answer that read it; a statement whose tables cannot be told
// drops them all. The cache lives for one transaction only: at its commit or
// rollback the snapshot ends, and so do the answers.
//
// Only single-table SELECTs are kept (the chip path asks nothing else); joins,
// subqueries, unions and locking reads are always sent to the server.
class AnswerCache final
{
public:
    struct Answer
    {
        QStringList columns;
        QVector<QVector<QVariant>> rows;
    };

    // The answer given before to this statement, if it is still valid.
    const Answer *find(const QString &sql) const;
    // Keeps the answer of a statement that was sent; ignores statements it cannot key.
    void keep(const QString &sql, const Answer &answer);
    // A statement other than a kept kind of SELECT was sent: drop what it may have changed.
    void wrote(const QString &sql);
    void clear() { m_answers.clear(); }

    // The one table a cacheable SELECT reads, lower case; empty when it is not one.
    static QString selectTable(const QString &sql);
    // The table an INSERT, UPDATE, DELETE or REPLACE writes, lower case; empty when unknown.
    static QString writtenTable(const QString &sql);

private:
    struct Entry
    {
        QString table;
        Answer answer;
    };
    QHash<QString, Entry> m_answers;
};
