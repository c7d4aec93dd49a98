#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <optional>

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
//
// The chip path also asks one row (a runner's result, a class's settings) for
// different lists of its columns. A SELECT of bare columns is answered from
// the whole row, `select * from T` with the same WHERE, when that found at most
// one row (see fromRow).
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
    void clear()
    {
        m_answers.clear();
        m_rows.clear();
    }

    // The answer to a SELECT of bare columns over one table, taken from its
    // table's row: kept from an earlier `select * from T` with the same WHERE,
    // or asked now through fetchRow (nullopt when that statement failed). Nullopt
    // when it cannot be answered so: the statement is then to be sent as it is.
    using FetchRow = std::function<std::optional<Answer>(const QString &sql)>;
    std::optional<Answer> fromRow(const QString &sql, const FetchRow &fetchRow);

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
    // Answers of `select * from T <where>` by T and the WHERE with its spacing
    // evened out; with more than one row only that fact is kept.
    struct Row
    {
        QString table;
        bool many = false;
        Answer answer;
    };
    QHash<QByteArray, Row> m_rows;
};
