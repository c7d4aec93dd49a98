#pragma once

#include "database/OdbcConnection.h"
#include "database/TDataSource.h"
#include "database/TQuery.h"

#include <QObject>
#include <QStringList>

class DialogService;

// The data module: the one connection to the race database, the eleven named
// statement objects that every part of the station shares, and the four data
// sources that feed grids. All of it is used on the user-interface thread only.
class TDM1 final : public QObject
{
    Q_OBJECT

public:
    enum Profile { Local = 0, Test = 1, Server = 2, Release = 3 };

    // Connects at once with the load-time parameters (profile "VadevIzoda") and
    // opens Qtag_rec. Throws DatabaseError when either fails.
    explicit TDM1(QObject *parent = nullptr);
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

    // Connects again with the parameters in force, after the server was lost.
    // Throws DatabaseError when it still cannot connect.
    void reconnect();

    bool isConnected() const;
    // Once per database: the text telling the operator that some of its per-read
    // tables have no transactions (MyISAM), found when connecting; empty when
    // there is nothing (more) to say.
    QString takeEngineWarning();
    // Seconds a statement may take (see OdbcConnection::setStatementTimeout).
    void setStatementTimeout(int seconds) { m_connection.setStatementTimeout(seconds); }
    // Lets a statement object of another part of the station run on the connection.
    void attach(TQuery &query) { query.setConnection(m_connection); }
    const QStringList &parameters() const { return m_parameters; }
    int dbIndex() const { return m_dbIndex; }

    // Statement boundaries for work that must take effect whole or not at all.
    // Autocommit stays off from the first beginWork() until resumeAutoCommit().
    void beginWork();
    void commitWork();
    void rollbackWork();
    // Autocommit on again, when no more work is coming soon (the reader was closed).
    void resumeAutoCommit();

    // Repeated SELECTs inside one piece of work answered from its earlier answers
    // (on by default; off for comparison).
    void setAnswerCache(bool on) { m_connection.setAnswerCache(on); }
    // Plain writes inside a piece of work sent only when needed, as fewer
    // statements (see OdbcConnection::setDeferWrites); off by default. On any
    // DatabaseError the work must be rolled back.
    void setDeferWrites(bool on) { m_connection.setDeferWrites(on); }
    void sendDeferredWrites() { m_connection.sendDeferredWrites(); }

signals:
    // Label16: "サーバーに接続中" while the Server profile is in use, else empty.
    void serverLabelChanged(const QString &text);
    // Label11: the data-source line of the connected profile.
    void dataSourceLabelChanged(const QString &text);
    // The selector must show this profile (without starting another switch).
    void profileSelected(int profile);
    void dbIndexChanged(int index);

private:
    // Throws DatabaseError with the driver's text.
    void connectWith(const QStringList &parameters);
    bool tryConnectWith(const QStringList &parameters);
    void checkEngines();

    OdbcConnection m_connection;
    QStringList m_parameters;
    int m_dbIndex = 0;
    QStringList m_enginesChecked; // databases already looked at
    QString m_engineWarning;
};
