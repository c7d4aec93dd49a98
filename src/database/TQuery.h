#pragma once

#include "database/OdbcConnection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>

class BackgroundReader;

// A named statement object of the data module: its SQL is a list of lines that
// the caller clears and fills, then opens (rows expected) or executes. The
// lines reach the server each ended by CR LF.
//
// The ODBC connector reports no result size, so an open statement reads its
// rows once into memory; that also lets a grid show them and several readers
// walk them without going back to the server.
//
// A statement that a window shows may instead be opened in the background (on
// the background reader's connection), keeping its rows until the new ones are
// there; and one over a table that grows without bound (the lap records of
// every tournament) may be read a page at a time, as a grid scrolls to them.
class TQuery final : public QObject
{
    Q_OBJECT

public:
    explicit TQuery(const QString &name, QObject *parent = nullptr);

    // The connection the statement runs on.
    void setConnection(OdbcConnection &connection) { m_connection = &connection; }
    // Where openInBackground() and the pages run.
    void setBackground(BackgroundReader &reader) { m_background = &reader; }

    QString name() const { return objectName(); }

    // The lines of the statement.
    // clear() and setLines() also end reading by pages.
    void clear();
    void add(const QString &line);
    const QStringList &lines() const { return m_lines; }
    void setLines(const QStringList &lines);
    QString text() const;
    // The text of a statement of these lines, as text() gives it.
    static QString textOf(const QStringList &lines);

    // From now on the statement held is read in pages of this many rows: its
    // text followed by "limit N offset K", in the server's order of the whole
    // statement. open() reads the first page; canFetchMore() and fetchMore()
    // the next. For a statement without ORDER BY or LIMIT of its own.
    void setPageSize(int rows) { m_pageSize = rows; }
    int pageSize() const { return m_pageSize; }

    // Runs the statement and keeps its rows; the cursor is on the first row.
    // Throws DatabaseError.
    void open();
    // Runs the statement on the background reader; the rows held so far stay
    // until the answer replaces them (opened()). done is then called with an
    // empty text, or with the error's text when the statement failed (the rows
    // stay as they were). An answer to lines that changed meanwhile is dropped
    // without a call. A newer call while one runs replaces any that waits.
    void openInBackground(std::function<void(const QString &error)> done = {});
    bool openingInBackground() const;
    // The answer on its way is dropped when it comes, without a call.
    void dropBackgroundAnswer() { ++m_openRequests; }
    // Runs a statement that returns no rows. Throws DatabaseError.
    void execute();
    void close();
    bool isOpen() const { return m_open; }

    int rowCount() const { return m_rows.size(); }
    void first() { m_row = 0; }
    void next();
    bool eof() const { return m_row >= m_rows.size(); }
    int rowIndex() const { return m_row; }

    // Columns by name, without regard to case. NULL reads as "" or 0.
    QString fieldText(const QString &column) const;
    int fieldInt(const QString &column) const;
    bool hasField(const QString &column) const;

    // Raw access for grids.
    const QStringList &columnNames() const { return m_columns; }
    QVariant value(int row, int column) const;

    // Reading by pages: whether a next page may hold rows, and asking for it
    // in the background (its rows are appended when they come).
    bool canFetchMore() const;
    void fetchMore();

signals:
    // Emitted after the rows changed, so bound grids can reset.
    void opened();
    void closed();
    // Rows first..last are about to be appended, and have been.
    void rowsAboutToBeAppended(int first, int last);
    void rowsAppended();

private:
    // Throws DatabaseError when there is no connection.
    OdbcConnection &connection() const;
    int columnIndex(const QString &column) const;
    QString pageText(int offset) const;
    void take(OdbcConnection::Result result);

    OdbcConnection *m_connection = nullptr;
    BackgroundReader *m_background = nullptr;
    int m_pageSize = 0;
    bool m_lastPage = true; // no more rows behind the ones held
    bool m_fetching = false; // a next page is on its way
    quint64 m_generation = 0; // counts the times the rows were replaced
    quint64 m_openRequests = 0; // the latest openInBackground() is the one applied
    QStringList m_lines;
    QStringList m_columns;
    QVector<QVector<QVariant>> m_rows;
    int m_row = 0;
    bool m_open = false;
};
