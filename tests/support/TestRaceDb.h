#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A fresh race database on the test run's private MariaDB server (or on a
// server of the test's own), and an odbc.ini for this process in which
// "VadevIzoda" (Local) names it. "VorevAdar" (Test) names a second fresh
// database only when asked for; Server and Release stay undefined. Also a
// connection of its own to look at and change tables behind the station's back.
// Make one per test process: unixODBC reads the data sources of a process only
// once.
class TestRaceDb final
{
public:
    // server: the folder of a server the test runs itself (scripts/racedb DIR);
    // empty for the test run's server.
    explicit TestRaceDb(bool demo = false, bool withTestProfile = false, const QString &server = QString());
    ~TestRaceDb();

    QString name() const { return m_name; }
    QString folder() const { return m_dir.path(); }

    // Runs statements (separated by ';' at line ends) on the test database.
    void exec(const QString &sql);
    // The rows of a select, each row's columns as text joined by '|'.
    QStringList rows(const QString &sql);
    QString value(const QString &sql);
    // Empties the race tables, as a result program does before it sets up a
    // race; the station's own tables (lapix_*) stay as the stations left them.
    void clearTables();
    // Empties the chip tables only (tag, tag_data, tag_rec, tag_st), as a
    // result program does before the race is played again.
    void clearChipTables();
    // The read journals the database holds a stored position of (lapix_progress),
    // in the database in use or the one named; none before a station made the
    // table. A test's own journal is one not among those it found at its start.
    QStringList journals(const QString &database = QString());
    // The stored position of each journal not among earlier.
    QStringList positions(const QStringList &earlier, const QString &database = QString());
    // Connects again, after a server of the test's own was stopped and started.
    void reconnect();

    // How Qt SQL's ODBC driver reaches this database on the server in folder
    // server: another node of a cluster, to look at what that node shows.
    QString connectionText(const QString &server) const;

    // The server's folder (scripts/racedb DIR).
    static QString serverFolder();
    static QString racedbScript();

private:
    QStringList progress(const QString &database);
    static void writeOdbcIni(const QString &content);

    QTemporaryDir m_dir;
    QString m_server;
    QString m_name;
    QString m_testName;
    QString m_connection;
};
