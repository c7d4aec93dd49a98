// The data module on a real three-node Galera cluster of its own (scripts/racedb
// cluster): the profile's data source names the others as its failover list.

#include "RecordingDialogService.h"
#include "chippath/ReadRetry.h"
#include "core/DatabaseError.h"
#include "database/OdbcConnection.h"
#include "database/TDM1.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString racedb()
{
    return qEnvironmentVariable("LAPIX_SOURCE_DIR") + QStringLiteral("/scripts/racedb");
}

} // namespace

class TestFailover final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void connectTakesOnlyASyncedNode();
    void lostNodeFailsOverOnceAndStays();
    void nodeOutsideThePrimaryComponentIsLeft();
    void certificationConflictIsTransient();
    void tablesNotInnoDbToldOnce();

private:
    QString cluster(const QStringList &args);
    QString sql(int node, const QString &statement);
    // Node n answers Synced again.
    void waitSynced(int node);

    QTemporaryDir m_dir;
    QString m_cluster;
};

QString TestFailover::cluster(const QStringList &args)
{
    QProcess p;
    p.start(racedb(), QStringList{QStringLiteral("cluster")} + args);
    // No qFatal here: the test must go on to cleanupTestCase, which stops the nodes.
    if (!p.waitForFinished(240000) || p.exitCode() != 0) {
        qWarning("racedb cluster %s failed: %s", qPrintable(args.join(u' ')),
                 p.readAllStandardError().constData());
        return QStringLiteral("(failed)");
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString TestFailover::sql(int node, const QString &statement)
{
    return cluster({QStringLiteral("sql"), m_cluster, QString::number(node), QStringLiteral("lapix"),
                    QStringLiteral("-N"), QStringLiteral("-e"), statement})
        .trimmed();
}

void TestFailover::waitSynced(int node)
{
    QTRY_COMPARE_WITH_TIMEOUT(sql(node, QStringLiteral("show status like 'wsrep_local_state_comment'")),
                              QStringLiteral("wsrep_local_state_comment\tSynced"), 120000);
}

void TestFailover::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The nodes run as the mysql user, who must reach their folders.
    QFile::setPermissions(m_dir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    m_cluster = m_dir.filePath(QStringLiteral("cluster"));
    QProcess start;
    start.start(racedb(),
                {QStringLiteral("cluster"), QStringLiteral("start"), m_cluster, QStringLiteral("--nodes"),
                 QStringLiteral("3"), QStringLiteral("--demo")});
    if (!start.waitForFinished(600000) || start.exitCode() != 0) {
        const QByteArray error = start.readAllStandardError();
        cluster({QStringLiteral("stop"), m_cluster});
        QFAIL(error.constData());
    }
    // Local on node 1, failing over to nodes 2 and 3. unixODBC reads a process's
    // data sources once: this file serves every test here.
    QFile ini(m_dir.filePath(QStringLiteral("odbc.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(cluster({QStringLiteral("odbc"), m_cluster, QStringLiteral("1")}).toUtf8());
    ini.close();
    qputenv("ODBCINI", ini.fileName().toLocal8Bit());
}

void TestFailover::cleanupTestCase()
{
    if (!m_cluster.isEmpty())
        cluster({QStringLiteral("stop"), m_cluster});
}

void TestFailover::init()
{
    // Every test starts with three synced nodes.
    for (int node = 1; node <= 3; ++node) {
        QProcess p;
        p.start(racedb(),
                {QStringLiteral("cluster"), QStringLiteral("restart"), m_cluster, QString::number(node)});
        QVERIFY(p.waitForFinished(240000));
        QCOMPARE(p.exitCode(), 0);
    }
}

// A node that is not synced (here desynced on purpose, as a donor is) is passed
// over at connect; the node taken is named, and that it was not the first choice.
void TestFailover::connectTakesOnlyASyncedNode()
{
    sql(1, QStringLiteral("SET GLOBAL wsrep_desync=ON"));
    const auto resync = qScopeGuard([this] { sql(1, QStringLiteral("SET GLOBAL wsrep_desync=OFF")); });
    QTRY_VERIFY_WITH_TIMEOUT(sql(1, QStringLiteral("show status like 'wsrep_local_state_comment'"))
                                 .contains(QLatin1String("Desynced")),
                             30000);

    TDM1 dm;
    QCOMPARE(dm.dataSource(), QStringLiteral("VadevIzoda2"));
    QCOMPARE(dm.nodeName(), QStringLiteral("node2"));
    QVERIFY2(dm.failoverNote().endsWith(QStringLiteral("VadevIzoda → VadevIzoda2 (node2)")),
             qPrintable(dm.failoverNote()));
}

// The node in use is killed: its statement fails as a lost connection, and
// the reconnect goes to the next node once. When the first node is back, a
// reconnect keeps the node in use; only the profile switch returns to the first.
void TestFailover::lostNodeFailsOverOnceAndStays()
{
    TDM1 dm;
    TDM1 window; // another data module of the same parameters, as the window's beside the chip path's
    QCOMPARE(dm.dataSource(), QStringLiteral("VadevIzoda"));
    QCOMPARE(dm.nodeName(), QStringLiteral("node1"));
    QCOMPARE(dm.failoverNote(), QString());
    QSignalSpy failovers(&dm, &TDM1::failedOver);

    cluster({QStringLiteral("kill"), m_cluster, QStringLiteral("1")});
    dm.Qtemp.setLines({QStringLiteral("select count(*) as n from tag_rec")});
    try {
        dm.Qtemp.open();
        QFAIL("a statement on the killed node succeeded");
    } catch (const DatabaseError &error) {
        QVERIFY2(ReadRetry::needsReconnect(error), qPrintable(error.message()));
    }
    dm.reconnect();
    QCOMPARE(dm.dataSource(), QStringLiteral("VadevIzoda2"));
    QCOMPARE(dm.nodeName(), QStringLiteral("node2"));
    QCOMPARE(failovers.count(), 1);
    QCOMPARE(failovers.at(0).at(0).toString(),
             QStringLiteral("データベースの接続先を VadevIzoda から VadevIzoda2 (node2) に切り替えました"));
    // The window's module follows on a thread of its own: the call returns before
    // it connects, and the new connection takes the old one's place afterwards.
    window.followNode(dm.dataSource(), dm.failoverNote());
    QCOMPARE(window.dataSource(), QStringLiteral("VadevIzoda"));
    QTRY_COMPARE_WITH_TIMEOUT(window.dataSource(), QStringLiteral("VadevIzoda2"), 30000);
    QCOMPARE(window.nodeName(), QStringLiteral("node2"));
    QCOMPARE(window.failoverNote(), dm.failoverNote());
    window.Qtemp.setLines({QStringLiteral("select count(*) as n from tag_rec")});
    window.Qtemp.open();
    // Writes go on, and reach the others.
    dm.qExec.setLines({QStringLiteral("insert into tag_st values ('202612130','12:00:00.0','1')")});
    dm.qExec.execute();
    QTRY_COMPARE(sql(3, QStringLiteral("select count(*) from tag_st where time='12:00:00.0'")),
                 QStringLiteral("1"));

    cluster({QStringLiteral("restart"), m_cluster, QStringLiteral("1")});
    dm.reconnect();
    QCOMPARE(dm.dataSource(), QStringLiteral("VadevIzoda2"));
    QCOMPARE(failovers.count(), 1);
    QCOMPARE(sql(1, QStringLiteral("select count(*) from tag_st where time='12:00:00.0'")),
             QStringLiteral("1"));

    RecordingDialogService dialogs;
    dm.switchProfile(TDM1::Local, dialogs);
    QCOMPARE(dm.dataSource(), QStringLiteral("VadevIzoda"));
    QCOMPARE(dm.failoverNote(), QString());
    sql(1, QStringLiteral("delete from tag_st"));
}

// A node cut off from the others leaves the primary component: it refuses
// statements (1047), which the retry treats as a lost connection, and the
// reconnect does not take it again while it is not synced.
void TestFailover::nodeOutsideThePrimaryComponentIsLeft()
{
    TDM1 dm;
    QCOMPARE(dm.nodeName(), QStringLiteral("node1"));
    sql(1, QStringLiteral("SET GLOBAL wsrep_provider_options='gmcast.isolate=1'"));
    const auto rejoin = qScopeGuard([this] {
        sql(1, QStringLiteral("SET GLOBAL wsrep_provider_options='gmcast.isolate=0'"));
        waitSynced(1);
    });
    QTRY_VERIFY_WITH_TIMEOUT(
        sql(1, QStringLiteral("show status like 'wsrep_ready'")).endsWith(QLatin1String("OFF")), 30000);
    dm.Qtemp.setLines({QStringLiteral("select count(*) as n from tag_rec")});
    try {
        dm.Qtemp.open();
        QFAIL("a node outside the primary component answered");
    } catch (const DatabaseError &error) {
        QCOMPARE(error.nativeError(), 1047);
        QVERIFY(ReadRetry::needsReconnect(error));
    }
    dm.reconnect();
    QVERIFY(dm.nodeName() == QLatin1String("node2") || dm.nodeName() == QLatin1String("node3"));
    dm.Qtemp.open();
    QCOMPARE(dm.Qtemp.fieldText(QStringLiteral("n")), QStringLiteral("0"));
}

// Two nodes commit changes of the same row: the one certified second fails at
// commit with a deadlock, which the retry takes as a transient conflict.
void TestFailover::certificationConflictIsTransient()
{
    OdbcConnection first, second;
    first.connect(QStringLiteral("VadevIzoda"), QStringLiteral("root"), QStringLiteral("noril"));
    second.connect(QStringLiteral("VadevIzoda2"), QStringLiteral("root"), QStringLiteral("noril"));
    first.beginTransaction();
    first.execute(QStringLiteral("update execinfo set upd = 1 where num = 1"));
    second.execute(QStringLiteral("update execinfo set upd = 2 where num = 1"));
    try {
        first.commit();
        QFAIL("the second writer of the row was certified");
    } catch (const DatabaseError &error) {
        QVERIFY2(error.nativeError() == 1213, qPrintable(error.message()));
        QVERIFY(ReadRetry::isConflict(error));
        QCOMPARE(ReadRetry::kindOf(error), ReadRetry::Kind::Transient);
        QVERIFY(!ReadRetry::needsReconnect(error));
    }
    // The connection goes on: the retry of the work succeeds.
    first.rollback();
    first.beginTransaction();
    first.execute(QStringLiteral("update execinfo set upd = 3 where num = 1"));
    first.commit();
    QTRY_COMPARE(sql(2, QStringLiteral("select upd from execinfo where num = 1")), QStringLiteral("3"));
}

// Only InnoDB tables replicate: a table the station writes in another engine,
// transactional or not, is named once per database.
void TestFailover::tablesNotInnoDbToldOnce()
{
    {
        TDM1 dm;
        QCOMPARE(dm.takeEngineWarning(), QString());
    }
    sql(1, QStringLiteral("ALTER TABLE tag_st ENGINE=Aria TRANSACTIONAL=1"));
    const auto back = qScopeGuard([this] { sql(2, QStringLiteral("ALTER TABLE tag_st ENGINE=InnoDB")); });
    TDM1 dm;
    const QString warning = dm.takeEngineWarning();
    QVERIFY2(warning.contains(QLatin1String("tag_st (Aria)")), qPrintable(warning));
    QVERIFY(warning.contains(QStringLiteral("InnoDB ではありません")));
    QVERIFY(!warning.contains(QLatin1String("tag_rec")));
    QCOMPARE(dm.takeEngineWarning(), QString());
    // A failover to another node of the same database says nothing more.
    cluster({QStringLiteral("kill"), m_cluster, QStringLiteral("1")});
    dm.reconnect();
    QCOMPARE(dm.nodeName(), QStringLiteral("node2"));
    QCOMPARE(dm.takeEngineWarning(), QString());
}

QTEST_GUILESS_MAIN(TestFailover)
#include "tst_failover.moc"
