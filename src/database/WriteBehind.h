#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The writes of an open transaction that may wait until something needs them.
//
// Why this is sound: a transaction's own writes are invisible to every other
// connection until its commit, so only this transaction could tell when they
// reached the server. A read of a table is preceded by that table's queued
// writes, in order, so it sees what it would have seen; a statement whose tables
// cannot be told is preceded by all of them, in their original order; the commit
// sends what is left first. Different tables are independent: the race tables
// have no triggers and no foreign keys that tie one to another, and the station
// reads tables, never views over them.
//
// Only writes whose effect cannot depend on when they run are kept: a single-table
// INSERT ... VALUES of literal rows, and an UPDATE that sets columns to literals
// under a WHERE of columns and literals. No functions (NOW(), RAND(), ...), no
// subqueries, no variables, no ON DUPLICATE KEY, no INSERT ... SELECT, no comments.
//
// What is sent is fewer statements for the same rows: adjacent queued INSERTs
// with the same text before VALUES become one multi-row INSERT (same rows, same
// order), and an UPDATE of one column is dropped when the next queued write of
// its table updates the same column under the same WHERE, which does not mention
// that column: both touch the same rows, and only the last value stays. A caller
// that asks the server for LAST_INSERT_ID() or ROW_COUNT() must not defer.
//
// An error of a queued statement surfaces later: at the statement that needed it
// sent, or at the commit. The caller must then roll the transaction back.
class WriteBehind final
{
public:
    // Queues sql when it is such a write; false when it must be sent now.
    bool defer(const QString &sql);
    bool isEmpty() const { return m_queue.isEmpty(); }
    // The statements to send before a read of table (lower case), taken off the queue.
    QStringList takeFor(const QString &table);
    // Every queued statement, in the order issued, taken off the queue.
    QStringList takeAll();
    void clear() { m_queue.clear(); }

private:
    struct Write
    {
        QString table; // lower case
        QString sql;
        // An INSERT: its text before VALUES and its rows' own text; empty for an UPDATE.
        QString insertHead;
        QStringList rows;
        // An UPDATE of one column (lower case) that a later one may replace; empty otherwise.
        QString column;
        QString where;
    };
    static bool parse(const QString &sql, Write &write);
    static QStringList merged(const QList<Write> &writes);

    QList<Write> m_queue;
};
