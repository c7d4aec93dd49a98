#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class OdbcConnection;

// A named statement object of the data module: its SQL is a list of lines that
// the caller clears and fills, then opens (rows expected) or executes. The
// lines reach the server each ended by CR LF.
//
// The ODBC connector reports no result size, so an open statement reads its
// rows once into memory; that also lets a grid show them and several readers
// walk them without going back to the server.
class TQuery final : public QObject
{
    Q_OBJECT

public:
    explicit TQuery(const QString &name, QObject *parent = nullptr);

    // The connection the statement runs on.
    void setConnection(OdbcConnection &connection) { m_connection = &connection; }

    QString name() const { return objectName(); }

    // The lines of the statement.
    void clear();
    void add(const QString &line);
    const QStringList &lines() const { return m_lines; }
    void setLines(const QStringList &lines);
    QString text() const;
    // The text of a statement of these lines, as text() gives it.
    static QString textOf(const QStringList &lines);

    // Runs the statement and keeps its rows; the cursor is on the first row.
    // Throws DatabaseError.
    void open();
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

signals:
    // Emitted after the rows changed, so bound grids can reset.
    void opened();
    void closed();

private:
    // Throws DatabaseError when there is no connection.
    OdbcConnection &connection() const;
    int columnIndex(const QString &column) const;

    OdbcConnection *m_connection = nullptr;
    QStringList m_lines;
    QStringList m_columns;
    QVector<QVector<QVariant>> m_rows;
    int m_row = 0;
    bool m_open = false;
};
