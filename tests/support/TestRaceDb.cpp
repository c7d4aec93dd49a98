/*
 * Creates a throwaway race database for each TestRaceDb through the racedb script, points unixODBC
 * at it with an odbc.ini for this process, and keeps a named Qt SQL connection for the test's own
 * queries. The constructor runs mkdb, writes the data sources and opens the connection. exec, rows
 * and value run SQL on that connection and end the process on any failure. The destructor drops
 * the databases it made and removes the connection. progress reads lapix_progress, from which
 * journals and positions pick one column each.
 */
#include "TestRaceDb.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QRegularExpression>
#include <QTest>

namespace {

QString runRacedb(const QStringList &args)
{
    QProcess p;
    p.start(TestRaceDb::racedbScript(), args);
    // The script gets two minutes. A timeout or a non-zero exit ends the whole test process with
    // the script's stderr, so a caller never continues after a failed setup.
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        qFatal("racedb %s failed: %s", qPrintable(args.join(' ')),
               p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString driverPath()
{
    // Uses the first of these driver files that exists. Failing all of them, the driver is given
    // by its registered name instead.
    for (const char *path : {"/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so",
                             "/usr/lib/aarch64-linux-gnu/odbc/libmaodbc.so",
                             "/usr/lib/odbc/libmaodbc.so"})
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    return QStringLiteral("MariaDB Unicode");
}

QString dsn(const QString &name, const QString &server, const QString &database)
{
    // One odbc.ini section. Several sections are concatenated into one file, so each ends with a
    // blank line.
    return QStringLiteral("[%1]\nDriver=%2\nSOCKET=%3/mysqld.sock\nDATABASE=%4\nUSER=root\n"
                          "PASSWORD=noril\nCHARSET=utf8mb4\n\n")
        .arg(name, driverPath(), server, database);
}

} // namespace

void TestRaceDb::writeOdbcIni(const QString &content)
{
    // unixODBC reads the data sources of a process once: one file per process.
    static QTemporaryDir dir;
    // dir is static, so every call writes the same file in the same directory, which lives until
    // the process ends. A later call replaces the earlier content.
    QFile f(dir.filePath(QStringLiteral("odbc.ini")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(content.toUtf8());
    f.close();
    // Setting ODBCINI makes the ODBC driver manager read this file for the process's data sources.
    qputenv("ODBCINI", f.fileName().toLocal8Bit());
}

QString TestRaceDb::serverFolder()
{
    const QByteArray dir = qgetenv("LAPIX_TEST_RACEDB");
    if (dir.isEmpty())
        qFatal("LAPIX_TEST_RACEDB is not set: run the test through ctest");
    return QString::fromLocal8Bit(dir);
}

QString TestRaceDb::racedbScript()
{
    // When LAPIX_SOURCE_DIR is unset, this becomes the absolute path "/scripts/racedb".
    return QString::fromLocal8Bit(qgetenv("LAPIX_SOURCE_DIR")) + QStringLiteral("/scripts/racedb");
}

TestRaceDb::TestRaceDb(bool demo, bool withTestProfile, const QString &server)
    : m_server(server.isEmpty() ? serverFolder() : server)
{
    // Counts instances within the process, so two TestRaceDb objects in one process get distinct
    // database names.
    static int instance = 0;
    QString base = QString::fromLocal8Bit(qgetenv("LAPIX_TEST_NAME"));
    if (base.isEmpty())
        base = QStringLiteral("test");
    // Hyphens become underscores so the name works as a database identifier. Test "chip-path" in
    // process 4242, first instance, gives t_chip_path_4242_0.
    base.replace(QLatin1Char('-'), QLatin1Char('_'));
    m_name = QStringLiteral("t_%1_%2_%3").arg(base).arg(QCoreApplication::applicationPid()).arg(instance++);
    QStringList mk{QStringLiteral("mkdb"), m_server, m_name};
    if (demo)
        mk << QStringLiteral("--demo");
    runRacedb(mk);
    QString ini = dsn(QStringLiteral("VadevIzoda"), m_server, m_name);
    if (withTestProfile) {
        // The second database is the first one's name with "_b" appended. The destructor drops it
        // only when this name is non-empty.
        m_testName = m_name + QStringLiteral("_b");
        runRacedb({QStringLiteral("mkdb"), m_server, m_testName});
        ini += dsn(QStringLiteral("VorevAdar"), m_server, m_testName);
    }
    writeOdbcIni(ini);

    // The connection name is unique to this database, so several instances keep separate Qt SQL
    // connections.
    m_connection = QStringLiteral("verify_") + m_name;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_connection);
    // Connects with a driver string rather than a data source name, so this connection does not
    // depend on what odbc.ini holds.
    db.setDatabaseName(connectionText(m_server));
    if (!db.open())
        qFatal("cannot connect to %s: %s", qPrintable(m_name), qPrintable(db.lastError().text()));
}

QString TestRaceDb::connectionText(const QString &server) const
{
    return QStringLiteral("DRIVER={%1};SOCKET=%2/mysqld.sock;DATABASE=%3;UID=root;PWD=noril;CHARSET=utf8mb4")
        .arg(driverPath(), server, m_name);
}

TestRaceDb::~TestRaceDb()
{
    {
        // The inner scope destroys db and q before removeDatabase, since Qt expects no
        // QSqlDatabase copy of the connection to be in use then. Passing false keeps database()
        // from reopening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        QSqlQuery q(db);
        q.exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(m_name));
        if (!m_testName.isEmpty())
            q.exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(m_testName));
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

void TestRaceDb::reconnect()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    db.close();
    if (!db.open())
        qFatal("cannot connect to %s: %s", qPrintable(m_name), qPrintable(db.lastError().text()));
}

void TestRaceDb::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // Splits at a semicolon followed by optional whitespace and then a line end or the end of the
    // text, so a semicolon in the middle of a line stays in its statement. For example, "A;\nB;"
    // gives A and B.
    for (const QString &statement : sql.split(QRegularExpression(QStringLiteral(";\\s*(\\n|$)")),
                                              Qt::SkipEmptyParts)) {
        if (statement.trimmed().isEmpty())
            continue;
        if (!q.exec(statement))
            qFatal("test SQL failed: %s\n%s", qPrintable(statement), qPrintable(q.lastError().text()));
    }
}

QStringList TestRaceDb::rows(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // Forward-only, since the rows are read once, in order.
    q.setForwardOnly(true);
    if (!q.exec(sql))
        qFatal("test SQL failed: %s\n%s", qPrintable(sql), qPrintable(q.lastError().text()));
    QStringList out;
    while (q.next()) {
        QStringList cols;
        // Every column becomes text, so a row (1, 'x') comes out as "1|x".
        for (int i = 0; i < q.record().count(); ++i)
            cols << q.value(i).toString();
        out << cols.join(QLatin1Char('|'));
    }
    return out;
}

QString TestRaceDb::value(const QString &sql)
{
    // The first row, or an empty string when the select returns no rows.
    return rows(sql).value(0);
}

void TestRaceDb::clearTables()
{
    // As a result program sets up a race: the station's own tables (lapix_*) stay as the stations left them.
    for (const char *table : {"execinfo", "tiki", "CS_MAIN", "CS_MASTER", "env", "result", "relaymember",
                              "tagid_zek", "tag_st", "tag", "tag_data", "tag_rec"})
        exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
}

void TestRaceDb::clearChipTables()
{
    for (const char *table : {"tag", "tag_data", "tag_rec", "tag_st"})
        exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
}

// Each journal's row as "journal|pos"; none before a station made the table.
QStringList TestRaceDb::progress(const QString &database)
{
    // With no database named, the check looks at the connection's current schema through
    // database(). Otherwise it looks at the named schema, given as a string literal.
    const QString schema = database.isEmpty() ? QStringLiteral("database()") : u'\'' + database + u'\'';
    if (value(QStringLiteral("SELECT count(*) FROM information_schema.tables WHERE table_schema = %1"
                             " AND table_name = 'lapix_progress'")
                  .arg(schema))
        == QLatin1String("0"))
        return {};
    // A named database prefixes the table with `name`., so the query reads another schema over the
    // same connection.
    return rows(QStringLiteral("SELECT journal, pos FROM %1lapix_progress ORDER BY journal")
                    .arg(database.isEmpty() ? QString() : u'`' + database + QStringLiteral("`.")));
}

QStringList TestRaceDb::journals(const QString &database)
{
    QStringList ids;
    for (const QString &row : progress(database))
        ids << row.section(u'|', 0, 0);
    return ids;
}

QStringList TestRaceDb::positions(const QStringList &earlier, const QString &database)
{
    QStringList positions;
    for (const QString &row : progress(database))
        if (!earlier.contains(row.section(u'|', 0, 0)))
            positions << row.section(u'|', 1, 1);
    return positions;
}
