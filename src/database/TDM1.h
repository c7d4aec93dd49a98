#pragma once

#include "database/BackgroundReader.h"
#include "database/OdbcConnection.h"
#include "database/TDataSource.h"
#include "database/TQuery.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class DialogService;

// The data module: the connection to the race database, the eleven named
// statement objects that every part of the station shares, and the four data
// sources that feed grids. All of it is used on the thread that made it: the
// window's, or the chip path's for the chip path's own (ChipPath). What the
// windows show is read in the background, on a further connection to the same
// data source (background()).
class TDM1 final : public QObject
{
    Q_OBJECT

public:
    enum Profile { Local = 0, Test = 1, Server = 2, Release = 3 };

    // Connects at once with the load-time parameters (profile "VadevIzoda") and
    // opens Qtag_rec, whose lap records of every tournament are read a page at
    // a time. Throws DatabaseError when either fails.
    explicit TDM1(QObject *parent = nullptr);
    // A data module of its own for the chip path's thread, on a connection of
    // its own with the parameters in force at the window's (parameters()). It
    // reads nothing and connects at the first reconnect().
    struct ChipPath
    { };
    TDM1(ChipPath, const QStringList &parameters, QObject *parent = nullptr);
    ~TDM1() override;

    static QString dataSourceLine(int profile);
    static QStringList designTimeParameters();

    TQuery qList, qExec, Qdatack, Qtagdata, Qedit, Qtemp, Qclass, Qwork1, Qtipno, Qtag_rec, Qtemp2;
    TDataSource DSdatack, DStagdata, DStipno, DStag_rec;

    TQuery *query(const QString &name);

    // The profile switch of the "MySQL" selector. Asks before the Server profile,
    // falls back to Local when the chosen data source fails, and ends with
    // "set names sjis" (whose error, when even Local failed, is thrown).
    void switchProfile(int profile, DialogService &dialogs);

    // Runs "set names sjis" on qExec.
    void setNames();

    // Connects again with the parameters in force, after the server was lost or
    // its cluster node left the primary component: to the node in use when it
    // answers and is synced, else to the next such node of the profile's list
    // (see DataSources), round to the first. Throws DatabaseError when none is.
    void reconnect();

    // Takes the parameters of a profile switch made on another data module:
    // connects with them at once, or, when that fails, at the next reconnect().
    void useParameters(const QStringList &parameters);
    // Goes to the node of the profile's list that another data module of the
    // same parameters went on with after a failure (or the same node, with a
    // fresh connection), and takes its note (failoverNote()); the failover
    // itself was reported there. Returns at once: the connection is made on a
    // thread of its own and takes the old one's place once it answers.
    void followNode(const QString &dataSource, const QString &note);
    // Milliseconds the statement under way has been waiting for the server, 0
    // when none runs. Read from any thread.
    qint64 waitingMs() const { return m_connection.waitingMs(); }

    bool isConnected() const;
    // The data source in use: the profile's own, or one of its failover list.
    QString dataSource() const { return m_nodes.value(m_node); }
    // The cluster node's name (wsrep_node_name); empty on a server of its own.
    QString nodeName() const { return m_nodeName; }
    // Since the last profile switch the station went on with a later node of
    // the list: "08:25:01 VadevIzoda → VadevIzoda2"; empty when not.
    QString failoverNote() const { return m_failoverNote; }
    // Once per database: the text telling the operator that some of its per-read
    // tables have no transactions (MyISAM), found when connecting; empty when
    // there is nothing (more) to say.
    QString takeEngineWarning();
    // The session's isolation as the server reports it ("REPEATABLE-READ"),
    // read back after setting REPEATABLE READ at each connect; empty when the
    // server would not tell.
    QString isolation() const { return m_isolation; }
    // Why the chip path may not keep a read's rows nor store a slice of reads
    // in one transaction: the session is not at REPEATABLE READ, or triggers,
    // foreign keys or views act on its tables, or some of them have no
    // transactions. One finding a line; empty when none. One statement; throws
    // DatabaseError when the server does not answer it.
    QStringList chipPathFindings();
    // Seconds a statement may take (see OdbcConnection::setStatementTimeout).
    void setStatementTimeout(int seconds)
    {
        m_connection.setStatementTimeout(seconds);
        m_background.setStatementTimeout(seconds);
    }
    // See OdbcConnection::setIdleTransactionTimeout; the windows' reads keep the server's default.
    void setIdleTransactionTimeout(int seconds) { m_connection.setIdleTransactionTimeout(seconds); }
    // The windows' reads, on a connection of their own to the data source in use.
    BackgroundReader &background() { return m_background; }
    // Lets a statement object of another part of the station run on the connection.
    void attach(TQuery &query) { query.setConnection(m_connection); }
    const QStringList &parameters() const { return m_parameters; }
    int dbIndex() const { return m_dbIndex; }

    // Statement boundaries for work that must take effect whole or not at all.
    // Autocommit stays off from the first beginWork() until resumeAutoCommit().
    void beginWork();
    // See OdbcConnection::freshTransaction.
    bool freshWork() const { return m_connection.freshTransaction(); }
    void commitWork();
    void rollbackWork();
    // Autocommit on again, when no more work is coming soon (the reader was closed).
    void resumeAutoCommit();
    // Runs after each commitWork() that went through. A test throws from it to
    // play a commit whose reply was lost.
    void setAfterCommit(std::function<void()> hook) { m_afterCommit = std::move(hook); }
    // Runs work once the piece of work under way is committed (at once outside
    // one), so that what it reads on another connection sees that work; a
    // rollback drops it.
    void afterCommit(std::function<void()> work);
    // Runs work just before the piece of work under way commits (at once outside
    // one), in place of what the same owner gave before; a rollback drops it.
    void beforeCommit(const void *owner, std::function<void()> work);

    // A statement with parameter markers, prepared once per connection (see
    // OdbcConnection::query); values bound in order.
    OdbcConnection::Result query(const QString &sql, const QStringList &values)
    {
        return m_connection.query(sql, values);
    }
    // Returns the rows it changed (see OdbcConnection::run).
    qint64 run(const QString &sql, const QStringList &values) { return m_connection.run(sql, values); }
    // Rows of an insert (insert: "insert into t (a,b) values ", row: "(?,?)"),
    // their values one row after another, up to 16 rows a statement: a few
    // statement shapes are prepared, not one per count.
    void runRows(const QString &insert, const QString &row, qsizetype columns, const QStringList &values);
    // A list of items in one statement (mark: an item's markers, "?" or
    // "(?,?)"): their values are appended to values and the marks returned,
    // joined by commas. The list is padded to a power of two with its last
    // item, so that a few statement shapes are prepared, not one per count.
    static QString markList(QStringList &values, const QList<QStringList> &items, const QString &mark);

signals:
    // Label16: "サーバーに接続中" while the Server profile is in use, else empty.
    void serverLabelChanged(const QString &text);
    // Label11: the data-source line of the connected profile.
    void dataSourceLabelChanged(const QString &text);
    // The selector must show this profile (without starting another switch).
    void profileSelected(int profile);
    void dbIndexChanged(int index);
    // The station went on with another node of the profile's list; text says
    // from which data source to which, as the log keeps it.
    void failedOver(const QString &text);
    // A profile switch changed parameters(), here or through useParameters().
    void parametersChanged();
    // reconnect() went through (dataSource() and failoverNote() tell where to).
    void reconnected();

private:
    // Throws DatabaseError with the driver's text.
    void connectWith(const QStringList &parameters);
    bool tryConnectWith(const QStringList &parameters);
    // Connects to the first node, from m_nodes[start] on, that answers and is
    // synced; throws the first node's error when none is.
    void connectFrom(const QStringList &parameters, int start);
    // Throws DatabaseError (1047) when the server is a cluster node outside the
    // primary component or not synced.
    void checkNode(const QString &dsn);
    struct Node
    {
        bool cluster = false;
        QString name; // wsrep_node_name
    };
    // checkNode() on any connection, on any thread.
    static Node nodeOf(OdbcConnection &connection, const QString &dsn);
    void checkEngines();
    void setIsolation();
    // Sets REPEATABLE READ and reads back what the session runs at; any thread.
    static QString isolationOf(OdbcConnection &connection);
    // What a followNode() connected, on its own thread.
    struct Followed
    {
        std::unique_ptr<OdbcConnection> connection;
        int index = 0;
        Node node;
        QString isolation;
    };

    OdbcConnection m_connection;
    BackgroundReader m_background;
    QStringList m_parameters;
    QStringList m_nodes; // the profile's data source, then its failover list
    int m_node = 0;
    QString m_nodeName;
    bool m_cluster = false; // the server in use replicates (wsrep_on)
    int m_follows = 0; // followNode() calls made
    QString m_failoverNote;
    int m_dbIndex = 0;
    QStringList m_enginesChecked; // databases already looked at
    QString m_engineWarning;
    QString m_isolation;
    std::function<void()> m_afterCommit;
    QList<std::function<void()>> m_whenCommitted; // afterCommit()'s work
    QList<std::pair<const void *, std::function<void()>>> m_beforeCommit;
};
