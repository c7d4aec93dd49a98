// Deferred writes inside a piece of work: which statements wait, when they are
// sent, how they are merged, and that the stored rows are those of sending each
// statement at once. Statements sent are counted by the server.

#include "ServerCounters.h"
#include "TestRaceDb.h"

#include "core/DatabaseError.h"
#include "database/TDM1.h"

#include <QTest>
#include <functional>
#include <memory>

// Checks that a TDM1 with deferred writes on holds back plain literal inserts and updates inside a
// piece of work, and sends them only when a read of their table, a statement it cannot place, the
// commit or a failure needs them. Each test row builds its own TDM1, sends statements through
// run() on its qExec query, reads the server's QUESTIONS counter through sent() before and after,
// and compares stored() with the expected rows. init() clears the shared TestRaceDb before each
// row, leaving only execinfo num=1 with upd=0, so every expected list ends with "1|0" or an
// updated form of it.
class TstWriteBehind final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void statementsThatWait_data();
    void statementsThatWait();
    void deferredWrites_data();
    void deferredWrites();
    void failingWrite_data();
    void failingWrite();

private:
    // Statements the server took since the previous call: tests call it once to set a starting
    // point and compare the next call, so anything sent in between counts, whether deferred
    // writes, selects or commits.
    qint64 sent() { return m_questions->since().value(0); }
    // "?" + a select (its rows become the answer, columns joined by '|', rows by ';'), else a statement.
    static QString run(TDM1 &dm, const QString &statement);
    // What is stored: tag_st in the order of its rows, then execinfo.
    QStringList stored();

    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<ServerCounters> m_questions;
};

namespace {

// Literal insert of one tag_st row with tcode '1'; with the empty default zek the stored row reads
// e.g. "1|10:00:01|". The CRLF breaks are part of what statementsThatWait expects to wait.
QString signal(const char *time, const char *zek = "")
{
    return QStringLiteral("insert into tag_st (tcode,time,zek) values (\r\n'1'\r\n,'%1'\r\n,'%2')\r\n")
        .arg(QLatin1String(time), QLatin1String(zek));
}

QString stamp(int upd, const char *where = "num=1")
{
    return QStringLiteral("update execinfo \r\n set upd=%1\r\n where %2\r\n")
        .arg(upd)
        .arg(QLatin1String(where));
}

} // namespace

void TstWriteBehind::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_questions = std::make_unique<ServerCounters>(*m_db, QStringList{QStringLiteral("QUESTIONS")});
}

void TstWriteBehind::init()
{
    // Every row starts from empty tables plus execinfo num=1, upd=0; that row is also what the
    // duplicate insert in failingWrite collides with.
    m_db->clearTables();
    m_db->exec(QStringLiteral("INSERT INTO execinfo (num,tcode,upd) VALUES (1,'1',0)"));
}

QString TstWriteBehind::run(TDM1 &dm, const QString &statement)
{
    TQuery &q = dm.qExec;
    q.setLines({statement.startsWith(u'?') ? statement.mid(1) : statement});
    if (!statement.startsWith(u'?')) {
        q.execute();
        return {};
    }
    q.open();
    QStringList rows;
    // Rows and columns are read until value() gives an invalid variant, so no counts are needed;
    // two rows with times 10:00:01 and 10:00:02 give "10:00:01;10:00:02".
    for (int r = 0; q.value(r, 0).isValid(); ++r) {
        QStringList columns;
        for (int c = 0; q.value(r, c).isValid(); ++c)
            columns << q.value(r, c).toString();
        rows << columns.join(u'|');
    }
    return rows.join(u';');
}

QStringList TstWriteBehind::stored()
{
    return m_db->rows(QStringLiteral("SELECT tcode,time,zek FROM tag_st"))
        + m_db->rows(QStringLiteral("SELECT num,upd FROM execinfo ORDER BY num"));
}

void TstWriteBehind::statementsThatWait_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("waits");

    // Literal inserts and updates wait, even with quotes, a semicolon and comment marks inside a
    // string; curtime(), a select, an upsert, a column expression, a subquery, a function, a
    // variable, a limit, a trailing comment, a delete or any other statement is sent at once.
    QTest::newRow("insert of literal rows") << signal("10:00:00.0000") << true;
    QTest::newRow("insert without columns: signed numbers and null")
        << "insert into tag values('1',-5,+3,null,0,'1')" << true;
    QTest::newRow("text with quotes, a semicolon and dashes")
        << "insert into tag_st (tcode,time,zek) values ('1','a;--''\\'/*','')" << true;
    QTest::newRow("update of literals") << stamp(1) << true;
    QTest::newRow("insert of the time")
        << "insert into tag_st (tcode,time,zek) values ('1',curtime(),'')" << false;
    QTest::newRow("insert ... select") << "insert into tag_st select * from tag_st" << false;
    QTest::newRow("on duplicate key")
        << "insert into execinfo (num,upd) values (1,2) on duplicate key update upd=2" << false;
    QTest::newRow("update from a column") << "update execinfo set upd=upd+1 where num=1" << false;
    QTest::newRow("update under a subquery")
        << "update execinfo set upd=1 where tcode in (select tcode from tiki)" << false;
    QTest::newRow("update under a function") << "update execinfo set upd=1 where num=floor(1)" << false;
    QTest::newRow("update under a variable") << "update execinfo set upd=1 where num=@lapix" << false;
    QTest::newRow("update with a limit") << "update execinfo set upd=1 where num=1 limit 1" << false;
    QTest::newRow("comment") << "insert into tag_st (tcode,time,zek) values ('1','a','') -- x" << false;
    QTest::newRow("delete") << "delete from tag_st where tcode='1'" << false;
    QTest::newRow("other statement") << "set @lapix = 1" << false;
}

void TstWriteBehind::statementsThatWait()
{
    QFETCH(QString, sql);
    QFETCH(bool, waits);

    TDM1 dm;
    dm.setDeferWrites(true);
    dm.beginWork();
    sent();
    run(dm, sql);
    QCOMPARE(sent(), waits ? 0 : 1);
    dm.rollbackWork();
}

void TstWriteBehind::deferredWrites_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<bool>("defer");
    QTest::addColumn<QString>("end"); // "commit", "rollback", "reconnect"; empty: outside work
    QTest::addColumn<int>("sentBefore");
    QTest::addColumn<QString>("answer"); // of the last select
    QTest::addColumn<int>("sentAtEnd"); // -1: not counted
    QTest::addColumn<QStringList>("rows");

    const QStringList three{signal("10:00:02", "2"), signal("10:00:01", "1"), signal("10:00:03", "3")};
    const QStringList threeRows{"1|10:00:02|2", "1|10:00:01|1", "1|10:00:03|3", "1|0"};
    // With deferring off the commit alone adds 1 at the end, so the 2 here is the one merged
    // insert plus the commit; outside work there is no end call, so 0.
    QTest::newRow("inserts of a table: one statement at the commit, same rows in the same order")
        << three << true << "commit" << 0 << "" << 2 << threeRows;
    QTest::newRow("switched off: each sent at once")
        << three << false << "commit" << 3 << "" << 1 << threeRows;
    QTest::newRow("outside work: each sent at once") << three << true << "" << 3 << "" << 0 << threeRows;

    // The merged insert goes out ahead of the select that reads tag_st (2 sent); only the commit
    // is left.
    QTest::newRow("a read of the table sees them")
        << QStringList{signal("10:00:02"), signal("10:00:01"), "?select time from tag_st order by time"}
        << true << "commit" << 2 << "10:00:01;10:00:02" << 1
        << QStringList{"1|10:00:02|", "1|10:00:01|", "1|0"};
    QTest::newRow("a read answered before is asked again: sent, and sees them")
        << QStringList{"?select time from tag_st order by time", signal("10:00:01"),
                       "?select time from tag_st order by time"}
        << true << "commit" << 3 << "10:00:01" << 1 << QStringList{"1|10:00:01|", "1|0"};
    // The execinfo stamp goes out before the execinfo select (2 sent) while the tag_st insert
    // waits for the commit (insert plus commit = 2); the answer is 0 because num=2 matches no row.
    QTest::newRow("a read of another table leaves them waiting")
        << QStringList{signal("10:00:01"), stamp(4, "num=2"), "?select upd from execinfo where num=1"} << true
        << "commit" << 2 << "0" << 2 << QStringList{"1|10:00:01|", "1|0"};
    // 4 = the three waiting statements plus the delete, so the two inserts separated by the update
    // are not merged; the delete then removes the 10:00:01 row.
    QTest::newRow("a statement of unknown tables: all sent first, in order")
        << QStringList{signal("10:00:01"), stamp(7), signal("10:00:02"),
                       "delete from tag_st where time='10:00:01'"}
        << true << "commit" << 4 << "" << 1 << QStringList{"1|10:00:02|", "1|7"};
    // 3 = insert, update, then the join; with no join condition the single rows of each table give
    // "10:00:01|7".
    QTest::newRow("a read of unknown tables: all sent first")
        << QStringList{signal("10:00:01"), stamp(7), "?select s.time, e.upd from tag_st s join execinfo e"}
        << true << "commit" << 3 << "10:00:01|7" << 1 << QStringList{"1|10:00:01|", "1|7"};

    // Three stamps under num=1 collapse to one: 2 at the end is that update plus the commit, and
    // upd ends at the last value, 3.
    QTest::newRow("an update of the same column under the same condition replaces the one before")
        << QStringList{stamp(1), stamp(2), stamp(3)} << true << "commit" << 0 << "" << 2
        << QStringList{"1|3"};
    // Both updates are kept (3 = two updates plus commit); the first sets upd to 5, so the
    // second's upd=0 matches nothing and the row stays "1|5".
    QTest::newRow("an update whose condition reads the column is kept")
        << QStringList{stamp(5, "upd=0"), stamp(6, "upd=0")} << true << "commit" << 0 << "" << 3
        << QStringList{"1|5"};

    QTest::newRow("rollback drops what waits") << QStringList{signal("10:00:01"), stamp(1)} << true
                                               << "rollback" << 0 << "" << 1 << QStringList{"1|0"};
    QTest::newRow("a new connection drops what waits") << QStringList{signal("10:00:01"), stamp(1)} << true
                                                       << "reconnect" << 0 << "" << -1 << QStringList{"1|0"};
}

void TstWriteBehind::deferredWrites()
{
    QFETCH(QStringList, statements);
    QFETCH(bool, defer);
    QFETCH(QString, end);
    QFETCH(int, sentBefore);
    QFETCH(QString, answer);
    QFETCH(int, sentAtEnd);
    QFETCH(QStringList, rows);

    TDM1 dm;
    dm.setDeferWrites(defer);
    if (!end.isEmpty())
        dm.beginWork();
    sent();
    QString lastAnswer;
    for (const QString &statement : statements) {
        const QString a = run(dm, statement);
        if (statement.startsWith(u'?'))
            lastAnswer = a;
    }
    QCOMPARE(sent(), sentBefore);
    QCOMPARE(lastAnswer, answer);
    if (end == u"commit")
        dm.commitWork();
    else if (end == u"rollback")
        dm.rollbackWork();
    else if (end == u"reconnect")
        dm.reconnect();
    const qint64 atEnd = sent();
    if (sentAtEnd >= 0)
        QCOMPARE(atEnd, sentAtEnd);
    // Nothing may still wait to go out with a later statement.
    run(dm, QStringLiteral("set @lapix = 1"));
    QCOMPARE(stored(), rows);
}

void TstWriteBehind::failingWrite_data()
{
    QTest::addColumn<QStringList>("statements"); // "!" marks the one where the error surfaces

    // Collides with execinfo num=1 from init(), so sending it raises SQLSTATE 23000.
    const QString duplicate = QStringLiteral("insert into execinfo (num,tcode,upd) values (1,'1',9)");
    // The num=2 stamp also waits on execinfo; the execinfo select sends what waits, and the
    // duplicate's error shows there.
    QTest::newRow("at the next read of its table") << QStringList{
        signal("10:00:01"), duplicate, stamp(3, "num=2"), "!?select upd from execinfo where num=1"};
    QTest::newRow("at a statement of unknown tables")
        << QStringList{duplicate, signal("10:00:01"), "!delete from tag_st where time='x'"};
    QTest::newRow("at the commit") << QStringList{signal("10:00:01"), duplicate, signal("10:00:02")};
}

void TstWriteBehind::failingWrite()
{
    QFETCH(QStringList, statements);

    TDM1 dm;
    dm.setDeferWrites(true);
    dm.beginWork();
    // True only for a DatabaseError with SQLSTATE 23000; false if work throws nothing, and any
    // other exception leaves the test.
    const auto duplicateKey = [](const std::function<void()> &work) {
        try {
            work();
        } catch (const DatabaseError &e) {
            return e.sqlState() == u"23000";
        }
        return false;
    };
    for (const QString &statement : statements) {
        // The error belongs to the waiting duplicate, yet is raised by the marked statement that
        // forced it out.
        if (statement.startsWith(u'!'))
            QVERIFY(duplicateKey([&] { run(dm, statement.mid(1)); }));
        else
            run(dm, statement);
    }
    // The work lacks a write: no commit may store the rest of it, however often asked.
    QVERIFY(duplicateKey([&] { dm.commitWork(); }));
    QVERIFY(duplicateKey([&] { dm.commitWork(); }));
    dm.rollbackWork();
    run(dm, QStringLiteral("set @lapix = 1"));
    QCOMPARE(stored(), QStringList{"1|0"});
    // The connection goes on: the next piece of work is stored.
    dm.beginWork();
    run(dm, signal("10:00:03"));
    dm.commitWork();
    QCOMPARE(stored(), (QStringList{"1|10:00:03|", "1|0"}));
}

QTEST_GUILESS_MAIN(TstWriteBehind)
#include "tst_writebehind.moc"
