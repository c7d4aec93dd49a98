#include "database/TDM1.h"

#include "core/DatabaseError.h"
#include "core/DialogService.h"
#include "database/DataSources.h"

#include <QThread>
#include <QTime>

#include <algorithm>

#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr int kDataSourceLine = 2; // the line the profile switch replaces
constexpr int kPassThroughLine = 10;
// Rows of the lap records read at a time: a few screens of the auxiliary window.
constexpr int kLapRecordPage = 500;

QString valueOf(const QStringList &parameters, const QString &key)
{
    for (const QString &line : parameters)
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    return {};
}

} // namespace

TDM1::TDM1(QObject *parent) : TDM1(ChipPath{}, designTimeParameters(), parent)
{
    // Load-time statements.
    Qdatack.setLines({
        QStringLiteral("select a.zek,a.tcode,a.runtime,b.runtime as 1st,"),
        QStringLiteral("c.runtime as 2nd,d.runtime as 3rd,e.runtime as 4th"),
        QStringLiteral("from result a"),
        QStringLiteral("left join relaymember b on a.zek=b.zek and a.tcode = b.tcode"),
        QStringLiteral("left join relaymember c on a.zek=c.zek and a.tcode = c.tcode"),
        QStringLiteral("left join relaymember d on a.zek=d.zek and a.tcode = d.tcode"),
        QStringLiteral("left join relaymember e on a.zek=e.zek and a.tcode = e.tcode"),
        QStringLiteral("where b.num = 1 and c.num=2 and d.num=3 and e.num=4"),
        QStringLiteral("and a.tcode='201302042'"),
    });
    Qtipno.setLines({QStringLiteral("select * from tagid_zek "),
                     QStringLiteral("order by zek desc,num desc")});
    Qtag_rec.setLines({QStringLiteral("select * from tag_rec"), QString()});
    // Every earlier tournament's records are in it: the start reads only what
    // the auxiliary window shows first, and a failure still ends the start.
    Qtag_rec.setPageSize(kLapRecordPage);

    try {
        connectWith(m_parameters);
    } catch (const DatabaseError &error) {
        throw DatabaseError(m_parameters[kDataSourceLine] + QLatin1String(": ") + error.message());
    }
    Qtag_rec.open();
}

TDM1::TDM1(ChipPath, const QStringList &parameters, QObject *parent)
    : QObject(parent)
    , qList(QStringLiteral("qList"), this)
    , qExec(QStringLiteral("qExec"), this)
    , Qdatack(QStringLiteral("Qdatack"), this)
    , Qtagdata(QStringLiteral("Qtagdata"), this)
    , Qedit(QStringLiteral("Qedit"), this)
    , Qtemp(QStringLiteral("Qtemp"), this)
    , Qclass(QStringLiteral("Qclass"), this)
    , Qwork1(QStringLiteral("Qwork1"), this)
    , Qtipno(QStringLiteral("Qtipno"), this)
    , Qtag_rec(QStringLiteral("Qtag_rec"), this)
    , Qtemp2(QStringLiteral("Qtemp2"), this)
    , DSdatack(QStringLiteral("DSdatack"), Qdatack, this)
    , DStagdata(QStringLiteral("DStagdata"), Qtagdata, this)
    , DStipno(QStringLiteral("DStipno"), Qtipno, this)
    , DStag_rec(QStringLiteral("DStag_rec"), Qtag_rec, this)
    , m_parameters(parameters)
{
    setObjectName(QStringLiteral("DM1"));
    for (TQuery *q : {&qList, &qExec, &Qdatack, &Qtagdata, &Qedit, &Qtemp, &Qclass, &Qwork1, &Qtipno,
                      &Qtag_rec, &Qtemp2}) {
        q->setConnection(m_connection);
        q->setBackground(m_background);
    }
}

void TDM1::useParameters(const QStringList &parameters)
{
    m_connection.disconnect();
    m_parameters = parameters;
    m_nodes.clear();
    m_node = 0;
    tryConnectWith(m_parameters);
    emit parametersChanged();
}

// The connecting happens on a thread of its own: a node that does not answer
// holds that thread for its time-out, never the window. The new connection
// takes the old one's place between two of the window's statements.
void TDM1::followNode(const QString &dataSource, const QString &note)
{
    m_failoverNote = note;
    const int node = m_nodes.indexOf(dataSource);
    if (node < 0)
        return;
    const int generation = ++m_follows;
    auto found = std::make_shared<Followed>();
    QThread *job = QThread::create([found, nodes = m_nodes, node, parameters = m_parameters,
                                    timeout = m_connection.statementTimeout(),
                                    idle = m_connection.idleTransactionTimeout()] {
        const QString user = valueOf(parameters, QStringLiteral("USER NAME"));
        const QString password = valueOf(parameters, QStringLiteral("PASSWORD"));
        for (int i = 0; i < nodes.size(); ++i) {
            const int at = (node + i) % int(nodes.size());
            auto connection = std::make_unique<OdbcConnection>();
            connection->setStatementTimeout(timeout);
            connection->setIdleTransactionTimeout(idle);
            try {
                connection->connect(nodes[at], user, password);
                found->node = nodeOf(*connection, nodes[at]);
            } catch (const DatabaseError &) {
                continue;
            }
            found->isolation = isolationOf(*connection);
            found->index = at;
            found->connection = std::move(connection);
            return;
        }
    });
    connect(job, &QThread::finished, this, [this, found, generation] {
        // A later follow, or work under way on the old connection, wins: the
        // window's next failing statement says so if the old one is gone.
        if (generation != m_follows || !found->connection || m_connection.inTransaction())
            return;
        m_connection.swap(*found->connection);
        found->connection.reset();
        m_node = found->index;
        m_cluster = found->node.cluster;
        m_nodeName = found->node.name;
        m_isolation = found->isolation;
        m_background.setDataSource(m_nodes[m_node], valueOf(m_parameters, QStringLiteral("USER NAME")),
                                   valueOf(m_parameters, QStringLiteral("PASSWORD")));
    });
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    job->start();
}

TDM1::~TDM1()
{
    for (TQuery *q : {&qList, &qExec, &Qdatack, &Qtagdata, &Qedit, &Qtemp, &Qclass, &Qwork1,
                      &Qtipno, &Qtag_rec, &Qtemp2})
        q->close();
}

QStringList TDM1::designTimeParameters()
{
    return {
        QStringLiteral("DATABASE NAME="),
        QStringLiteral("USER NAME=root"),
        QStringLiteral("ODBC DSN=VadevIzoda"),
        QStringLiteral("OPEN MODE=READ/WRITE"),
        QStringLiteral("BATCH COUNT=200"),
        QStringLiteral("LANGDRIVER="),
        QStringLiteral("MAX ROWS=-1"),
        QStringLiteral("SCHEMA CACHE DIR="),
        QStringLiteral("SCHEMA CACHE SIZE=8"),
        QStringLiteral("SCHEMA CACHE TIME=-1"),
        QStringLiteral("SQLPASSTHRU MODE=SHARED AUTOCOMMIT"),
        QStringLiteral("SQLQRYMODE="),
        QStringLiteral("ENABLE SCHEMA CACHE=FALSE"),
        QStringLiteral("ENABLE BCD=FALSE"),
        QStringLiteral("ROWSET SIZE=20"),
        QStringLiteral("BLOBS TO CACHE=64"),
        QStringLiteral("BLOB SIZE=32"),
        QStringLiteral("PASSWORD=noril"),
    };
}

QString TDM1::dataSourceLine(int profile)
{
    switch (profile) {
    case Test: return QStringLiteral("ODBC DSN=VorevAdar");
    case Server: return QStringLiteral("ODBC DSN=DudadEdaviz");
    case Release: return QStringLiteral("ODBC DSN=RovarOdurive");
    default: return QStringLiteral("ODBC DSN=VadevIzoda");
    }
}

TQuery *TDM1::query(const QString &name)
{
    return findChild<TQuery *>(name, Qt::FindDirectChildrenOnly);
}

bool TDM1::isConnected() const
{
    return m_connection.isOpen();
}

void TDM1::connectWith(const QStringList &parameters)
{
    const QString dsn = valueOf(parameters, QStringLiteral("ODBC DSN"));
    m_nodes = QStringList{dsn} + dataSources::failover(dsn);
    m_node = 0;
    m_failoverNote.clear();
    connectFrom(parameters, 0);
}

void TDM1::connectFrom(const QStringList &parameters, int start)
{
    const int previous = m_node;
    const QString user = valueOf(parameters, QStringLiteral("USER NAME"));
    const QString password = valueOf(parameters, QStringLiteral("PASSWORD"));
    std::optional<DatabaseError> first;
    for (int i = 0; i < m_nodes.size(); ++i) {
        const int node = (start + i) % int(m_nodes.size());
        try {
            m_connection.connect(m_nodes[node], user, password);
            checkNode(m_nodes[node]);
        } catch (const DatabaseError &error) {
            m_connection.disconnect();
            if (!first)
                first = error;
            continue;
        }
        m_node = node;
        m_background.setDataSource(m_nodes[node], user, password);
        setIsolation();
        checkEngines();
        if (node != previous) {
            const QString to = m_nodeName.isEmpty()
                ? m_nodes[node]
                : QStringLiteral("%1 (%2)").arg(m_nodes[node], m_nodeName);
            m_failoverNote =
                QStringLiteral("%1 %2 → %3")
                    .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), m_nodes[previous], to);
            emit failedOver(QStringLiteral("データベースの接続先を %1 から %2 に切り替えました")
                                .arg(m_nodes[previous], to));
        }
        return;
    }
    throw *first;
}

// A cluster node that left the primary component, or has not caught up yet,
// refuses statements (1047) or would serve an old state: the station takes
// only a node that is ready and synced. A server without Galera says nothing.
TDM1::Node TDM1::nodeOf(OdbcConnection &connection, const QString &dsn)
{
    OdbcConnection::Result on;
    try {
        on = connection.exec(
            QStringLiteral("select @@global.wsrep_on as wsrep_on, @@global.wsrep_node_name as node_name"));
    } catch (const DatabaseError &error) {
        if (error.nativeError() == 1047)
            throw;
        return {}; // a server without Galera's variables replicates nothing
    }
    if (on.number(u"wsrep_on") == 0)
        return {};
    const OdbcConnection::Result status = connection.exec(QStringLiteral(
        "show global status where variable_name in ('wsrep_ready','wsrep_local_state_comment')"));
    QString ready, state;
    const qsizetype name = status.column(u"Variable_name");
    const qsizetype value = status.column(u"Value");
    for (const auto &row : status.rows) {
        if (row.value(name).toString().compare(QLatin1String("wsrep_ready"), Qt::CaseInsensitive) == 0)
            ready = row.value(value).toString();
        else
            state = row.value(value).toString();
    }
    if (ready.compare(QLatin1String("ON"), Qt::CaseInsensitive) != 0
        || state.compare(QLatin1String("Synced"), Qt::CaseInsensitive) != 0)
        throw DatabaseError(QStringLiteral("%1: クラスタのノードが同期していません (wsrep_ready=%2, "
                                           "wsrep_local_state_comment=%3)")
                                .arg(dsn, ready, state),
                            QStringLiteral("08S01"), 1047);
    // A commit made on the node before, whose reply was lost with it, may still
    // wait to be applied here. One causal read makes this node apply everything
    // committed before it, so that the stored journal position the station reads
    // next is the cluster's, and a read stored there is not stored again.
    connection.execute(QStringLiteral("set session wsrep_sync_wait=1"));
    connection.exec(QStringLiteral("select 1"));
    connection.execute(QStringLiteral("set session wsrep_sync_wait=@@global.wsrep_sync_wait"));
    return {true, on.text(u"node_name")};
}

void TDM1::checkNode(const QString &dsn)
{
    m_cluster = false;
    m_nodeName.clear();
    const Node node = nodeOf(m_connection, dsn);
    m_cluster = node.cluster;
    m_nodeName = node.name;
}

// A result program's change committed during a piece of work must not show in
// its later statements: what a read keeps and what it asks again then agree.
// A DBA may have made READ COMMITTED the server's default.
void TDM1::setIsolation()
{
    m_isolation = isolationOf(m_connection);
}

QString TDM1::isolationOf(OdbcConnection &connection)
{
    QString isolation;
    try {
        connection.execute(QStringLiteral("SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ"));
    } catch (const DatabaseError &) {
        // Read back below: whatever the session runs at is said.
    }
    for (const char *variable : {"@@session.tx_isolation", "@@session.transaction_isolation"}) {
        try {
            isolation = connection.exec(QStringLiteral("select %1 as isolation").arg(QLatin1String(variable)))
                            .text(u"isolation");
            break;
        } catch (const DatabaseError &) {
            // The other name (MySQL 8 knows only the second, older servers only the first).
        }
    }
    qInfo("lapix-station: database session isolation: %s",
          qUtf8Printable(isolation.isEmpty() ? QStringLiteral("unknown") : isolation));
    return isolation;
}

namespace {

const QString ChipPathTables =
    QStringLiteral("'execinfo','result','relaymember','env','tagid_zek','tag_st','tag',"
                   "'tag_data','tag_rec','lapix_progress','lapix_outbox','lapix_start'");

} // namespace

QStringList TDM1::chipPathFindings()
{
    QStringList findings;
    if (m_isolation != QLatin1String("REPEATABLE-READ") && m_isolation != QLatin1String("SERIALIZABLE"))
        findings << QStringLiteral("セッションの分離レベルが %1 です")
                        .arg(m_isolation.isEmpty() ? QStringLiteral("不明") : m_isolation);
    // The server keeps no list of the tables a view uses: a view naming one of them counts.
    QStringList named;
    for (const QString &table : ChipPathTables.split(QLatin1Char(',')))
        named << QStringLiteral("lower(view_definition) like '%`") + QString(table).remove(QLatin1Char('\''))
                + QStringLiteral("`%'");
    // One statement, so that checking again while the station runs costs one round trip.
    const QString sql =
        QStringLiteral(
            "select 1 as kind, event_object_table as a, trigger_name as b from information_schema.triggers"
            " where trigger_schema = database() and lower(event_object_table) in (%1)"
            " union all select 2, table_name, referenced_table_name"
            " from information_schema.referential_constraints where constraint_schema = database()"
            " and (lower(table_name) in (%1) or lower(referenced_table_name) in (%1))"
            " union all select 3, table_name, '' from information_schema.views"
            " where table_schema = database() and (%2)"
            " union all select 4, t.table_name, t.engine from information_schema.tables t"
            " left join information_schema.engines e on e.engine = t.engine"
            " where t.table_schema = database() and lower(t.table_name) in (%1)"
            " and coalesce(e.transactions, 'NO') <> 'YES'"
            " order by 1, 2, 3")
            .arg(ChipPathTables, named.join(QStringLiteral(" or ")));
    static const QString texts[] = {
        QStringLiteral("表 %1 にトリガー %2 があります"),
        QStringLiteral("表 %1 に外部キーがあります（%2）"),
        QStringLiteral("ビュー %1 がチップ処理の表を使っています%2"),
        QStringLiteral("表 %1 はトランザクションに対応していません（%2）"),
    };
    const OdbcConnection::Result found = m_connection.exec(sql);
    const qsizetype kind = found.column(u"kind");
    const qsizetype a = found.column(u"a");
    const qsizetype b = found.column(u"b");
    for (const auto &row : found.rows)
        findings << texts[std::clamp(row.value(kind).toInt(), 1, 4) - 1].arg(row.value(a).toString(),
                                                                             row.value(b).toString());
    return findings;
}

// A table without transactions ignores the rollback of a read that failed half
// way: its retry then stores rows twice and shifts the lap counts. On a cluster
// only InnoDB tables replicate: another engine's rows stay on the node that
// wrote them and are gone for the station after a failover. The result
// programs own the database, so the station only says so, once per database.
void TDM1::checkEngines()
{
    OdbcConnection::Result found;
    QString database;
    try {
        database = m_connection.exec(QStringLiteral("select database() as db")).text(u"db");
        if (m_enginesChecked.contains(database))
            return;
        const QString tables =
            QStringLiteral("select t.table_name, t.engine from information_schema.tables t"
                           " left join information_schema.engines e on e.engine = t.engine"
                           " where t.table_schema = database()"
                           " and lower(t.table_name) in "
                           "('execinfo','result','tagid_zek','tag_st','tag','tag_data','tag_rec',"
                           "'lapix_progress','lapix_outbox')");
        found = m_connection.exec(
            tables
            + (m_cluster ? QStringLiteral(
                   " and upper(coalesce(t.engine, '')) <> 'INNODB' order by lower(t.table_name)")
                         : QStringLiteral(
                             " and coalesce(e.transactions, 'NO') <> 'YES' order by lower(t.table_name)")));
    } catch (const DatabaseError &) {
        return; // the check must never keep the station from its database
    }
    m_enginesChecked.append(database);
    if (found.rows.isEmpty())
        return;
    QStringList tables;
    const qsizetype tableColumn = found.column(u"table_name");
    const qsizetype engineColumn = found.column(u"engine");
    for (const auto &row : found.rows)
        tables << QStringLiteral("%1 (%2)").arg(row.value(tableColumn).toString(), row.value(engineColumn).toString());
    if (m_cluster)
        m_engineWarning =
            QStringLiteral(
                "レースデータベース %1 の次の表は InnoDB ではありません: %2。"
                "クラスタは InnoDB の表だけを複製するため、これらの表に書いた行は他のノードに届かず、"
                "ノードが切り替わると見えなくなります。結果プログラムの管理者に、これらの表を InnoDB "
                "にするよう相談してください。")
                .arg(database, tables.join(QStringLiteral(", ")));
    else
        m_engineWarning =
            QStringLiteral(
                "レースデータベース %1 の次の表はトランザクションに対応していません: %2。"
                "読み取りの保存が途中で失敗すると、書きかけの行が残り、再試行で二重に記録されて周回数がずれる"
                "ことがあります。結果プログラムの管理者に、これらの表を InnoDB にするよう相談してください。")
                .arg(database, tables.join(QStringLiteral(", ")));
}

QString TDM1::takeEngineWarning()
{
    return std::exchange(m_engineWarning, QString());
}

bool TDM1::tryConnectWith(const QStringList &parameters)
{
    try {
        connectWith(parameters);
        return true;
    } catch (const DatabaseError &) {
        return false;
    }
}

void TDM1::reconnect()
{
    m_connection.disconnect();
    if (m_nodes.isEmpty())
        connectWith(m_parameters);
    else
        connectFrom(m_parameters, m_node);
    emit reconnected();
}

void TDM1::setNames()
{
    qExec.clear();
    qExec.add(QStringLiteral("set names sjis"));
    qExec.execute();
}

void TDM1::switchProfile(int profile, DialogService &dialogs)
{
    emit serverLabelChanged(QString());
    if (profile == Server) {
        if (dialogs.confirm(QStringLiteral("確認してください。"),
                            QStringLiteral("サーバーのデータベースに接続しようとしています。"
                                           "十分注意して作業してください。接続してよろしいですか？"))) {
            emit serverLabelChanged(QStringLiteral("サーバーに接続中"));
        } else {
            emit serverLabelChanged(QString());
            profile = Local;
            emit profileSelected(Local);
        }
    }

    m_connection.disconnect();
    m_parameters = designTimeParameters();
    m_parameters[kPassThroughLine] = QStringLiteral("SQLPASSTHRU MODE=SHARED NOAUTOCOMMIT");
    m_parameters[kDataSourceLine] = dataSourceLine(profile);

    if (tryConnectWith(m_parameters)) {
        m_dbIndex = profile;
        emit dbIndexChanged(m_dbIndex);
        emit dataSourceLabelChanged(m_parameters[kDataSourceLine]);
    } else {
        dialogs.information(m_parameters[kDataSourceLine]
                            + QStringLiteral(" の接続に失敗しました。「Local」に接続します。"));
        emit profileSelected(Local);
        emit serverLabelChanged(QString());
        m_dbIndex = Local;
        emit dbIndexChanged(m_dbIndex);
        m_parameters[kDataSourceLine] = dataSourceLine(Local);
        // A second failure is left to surface through the statement below.
        if (tryConnectWith(m_parameters))
            emit dataSourceLabelChanged(m_parameters[kDataSourceLine]);
    }
    emit parametersChanged();
    setNames();
}

void TDM1::beginWork()
{
    m_connection.beginTransaction();
}

void TDM1::commitWork()
{
    for (const auto &[owner, work] : std::exchange(m_beforeCommit, {}))
        work();
    m_connection.commit();
    if (m_afterCommit)
        m_afterCommit();
    for (const auto &work : std::exchange(m_whenCommitted, {}))
        work();
}

void TDM1::afterCommit(std::function<void()> work)
{
    if (m_connection.inTransaction())
        m_whenCommitted.append(std::move(work));
    else
        work();
}

void TDM1::beforeCommit(const void *owner, std::function<void()> work)
{
    if (!m_connection.inTransaction()) {
        work();
        return;
    }
    for (auto &[earlier, waiting] : m_beforeCommit)
        if (earlier == owner) {
            waiting = std::move(work);
            return;
        }
    m_beforeCommit.append({owner, std::move(work)});
}

void TDM1::rollbackWork()
{
    m_whenCommitted.clear();
    m_beforeCommit.clear();
    // It runs while a statement's error is already on its way; a connection that
    // cannot roll back (the server is lost) has nothing to keep either.
    try {
        m_connection.rollback();
    } catch (const DatabaseError &) {
    }
}

void TDM1::resumeAutoCommit()
{
    m_connection.resumeAutoCommit();
}

void TDM1::runRows(const QString &insert, const QString &row, qsizetype columns, const QStringList &values)
{
    constexpr qsizetype Batch = 16;
    for (qsizetype at = 0; at < values.size();) {
        const qsizetype rows = qMin(Batch, (values.size() - at) / columns);
        QString sql = insert + row;
        for (qsizetype r = 1; r < rows; ++r)
            sql += QLatin1Char(',') + row;
        run(sql, values.mid(at, rows * columns));
        at += rows * columns;
    }
}

QString TDM1::markList(QStringList &values, const QList<QStringList> &items, const QString &mark)
{
    qsizetype n = 1;
    while (n < items.size())
        n *= 2;
    QString marks;
    for (qsizetype i = 0; i < n; ++i) {
        values += items.at(std::min(i, items.size() - 1));
        marks += (i ? QStringLiteral(",") : QString()) + mark;
    }
    return marks;
}
