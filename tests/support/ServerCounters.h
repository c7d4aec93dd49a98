#pragma once

#include "TestRaceDb.h"

#include <QList>
#include <QStringList>

// Status counters of the test run's server (QUESTIONS, COM_STMT_PREPARE, ...)
// since the last look, the looks' own statements left out. The counters are the
// server's: ctest runs one test at a time.
class ServerCounters final
{
public:
    ServerCounters(TestRaceDb &db, const QStringList &names)
        : m_db(db)
        , m_names(names)
        , m_last(names.size(), 0)
    {
        since();
    }

    QList<qint64> since()
    {
        QStringList sums;
        for (const QString &c : m_names)
            sums << QStringLiteral("SUM(IF(VARIABLE_NAME='%1',VARIABLE_VALUE,0))").arg(c);
        const QString sql = QStringLiteral("SELECT ") + sums.join(u',')
            + QStringLiteral(" FROM information_schema.GLOBAL_STATUS");
        const auto read = [&] {
            QList<qint64> values;
            for (const QString &v : m_db.value(sql).split(u'|'))
                values << v.toLongLong();
            return values;
        };
        const QList<qint64> now = read();
        const QList<qint64> again = read();
        QList<qint64> out;
        for (qsizetype i = 0; i < m_names.size(); ++i) {
            const qint64 own = again[i] - now[i]; // what one look costs
            out << now[i] - m_last[i] - own;
            m_last[i] = now[i] + own;
        }
        return out;
    }

private:
    TestRaceDb &m_db;
    QStringList m_names;
    QList<qint64> m_last;
};
