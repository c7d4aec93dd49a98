#pragma once
// A connection of its own to a race database on one server, to read what that
// server alone shows: its sessions, their transactions and locks. On a cluster
// each node shows only its own, so a test that looks at a station on another
// node than its TestRaceDb's looks there through this.
//   ServerLook node1(db.connectionText(cluster + "/node1"));

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

class ServerLook final
{
public:
    explicit ServerLook(const QString &connectionText)
        : m_name(QStringLiteral("look_%1").arg(reinterpret_cast<quintptr>(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
        db.setDatabaseName(connectionText);
        if (!db.open())
            qFatal("cannot connect to %s: %s", qPrintable(connectionText), qPrintable(db.lastError().text()));
    }
    ServerLook(const ServerLook &) = delete;
    ServerLook &operator=(const ServerLook &) = delete;
    ~ServerLook()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // The rows of a select, each row's columns as text joined by '|'.
    QStringList rows(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.setForwardOnly(true);
        if (!q.exec(sql))
            qFatal("test SQL failed: %s\n%s", qPrintable(sql), qPrintable(q.lastError().text()));
        QStringList out;
        while (q.next()) {
            QStringList columns;
            for (int i = 0; i < q.record().count(); ++i)
                columns << q.value(i).toString();
            out << columns.join(QLatin1Char('|'));
        }
        return out;
    }
    QString value(const QString &sql) { return rows(sql).value(0); }

private:
    QString m_name;
};
