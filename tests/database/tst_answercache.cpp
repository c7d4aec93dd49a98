// The data module's work units: autocommit stays off between them, and inside
// one a repeated SELECT is answered from its earlier answer unless its table
// was written since, and a list of bare columns from its table's one row. A
// text that keeps coming back is prepared once. Round trips and preparations
// are counted by the server.

#include "ServerCounters.h"
#include "TestRaceDb.h"

#include "core/DatabaseError.h"
#include "database/AnswerCache.h"
#include "database/SqlQuote.h"
#include "database/TDM1.h"

#include <QTest>
#include <memory>

// Each test runs a TDM1 data module and its TQuery qExec against the test server and judges the
// result by the server's own status counters, not by inner state. init leaves one tagid_zek row,
// id 1001 with zek '0001', and the caching tests add their own rows. tablesOfStatements checks
// only the text parsing that names the table a statement reads or writes. repeatedSelects and
// columnsFromTheRow count round trips inside a beginWork/rollbackWork span, so nothing they write
// is kept. questionsSince must be called once just before the counted statements, because every
// call restarts its count.
class TstAnswerCache final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void tablesOfStatements_data();
    void tablesOfStatements();
    void repeatedSelects_data();
    void repeatedSelects();
    void columnsFromTheRow_data();
    void columnsFromTheRow();
    void autocommitOffBetweenWork();
    void recurringTextPrepared();

private:
    // Statements the server has answered since the last call, the calls' own left out.
    qint64 questionsSince() { return m_questions->since().value(0); }

    std::unique_ptr<TestRaceDb> m_db;
    // Reads the server's QUESTIONS counter. since() gives the rise since its previous call, so
    // each questionsSince call both reads the count and starts a new one.
    std::unique_ptr<ServerCounters> m_questions;
};

void TstAnswerCache::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    // Built after m_db, because it reads the counter through that connection.
    m_questions = std::make_unique<ServerCounters>(*m_db, QStringList{QStringLiteral("QUESTIONS")});
}

void TstAnswerCache::init()
{
    m_db->clearTables();
    // The row every lookup of id 1001 finds. Its zek '0001' is the answer that repeatedSelects and
    // recurringTextPrepared expect.
    m_db->exec(QStringLiteral("INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES (1001,'0001','1',1001,1,0)"));
}

void TstAnswerCache::tablesOfStatements_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("reads");
    QTest::addColumn<QString>("writes");

    // The table name comes back without the trailing line breaks and in lower case, as the
    // CS_MASTER and Tag_St rows show too.
    QTest::newRow("chip lookup") << "select * from tagid_zek where id = '1001'\r\n" << "tagid_zek" << "";
    QTest::newRow("lines and ordering")
        << "select * from tag_st where tcode = '202612130'\r\nand (time > '09:59:58.0000' and time < "
           "'10:00:02.0000')\r\norder by time\r\n"
        << "tag_st" << "";
    QTest::newRow("upper-case table") << "SELECT CCODE FROM CS_MASTER WHERE CNAME='x'" << "cs_master" << "";
    QTest::newRow("column named like a function") << "select max(count) as nowmaxrun from tag_rec where zek='1'"
                                                  << "tag_rec" << "";
    // Joins, several tables, subqueries, now() and FOR UPDATE all give an empty table name, so
    // selects like these have no table to be answered from.
    QTest::newRow("join") << "select a.zek from result a join tag_rec b on a.zek=b.zek" << "" << "";
    QTest::newRow("two tables") << "select zek from result, tag_rec where 1" << "" << "";
    QTest::newRow("subquery") << "select zek from result where zek in (select zek from tag_rec)" << "" << "";
    QTest::newRow("time of the statement") << "select now() as t from result" << "" << "";
    QTest::newRow("locking read") << "select zek from result where zek='1' for update" << "" << "";
    QTest::newRow("no table") << "select 1" << "" << "";
    // A write's table is taken from the head of the statement, even when the text is cut off after
    // its first line, as in these inserts.
    QTest::newRow("insert") << "insert into tag (tcode,id,sec,flg,st,pwstat ) values (\r\n'1'" << "" << "tag";
    QTest::newRow("insert without columns") << "insert into tag_rec values(\r\n'1')" << "" << "tag_rec";
    QTest::newRow("update") << "update execinfo \r\n set upd=1\r\n where num=1" << "" << "execinfo";
    QTest::newRow("delete") << "DELETE FROM Tag_St where zek=''" << "" << "tag_st";
    // A statement that names no table gives two empty names. repeatedSelects shows that a
    // statement like this makes the next select go to the server again.
    QTest::newRow("other statement") << "set names sjis" << "" << "";
}

void TstAnswerCache::tablesOfStatements()
{
    QFETCH(QString, sql);
    QFETCH(QString, reads);
    QFETCH(QString, writes);
    QCOMPARE(AnswerCache::selectTable(sql), reads);
    QCOMPARE(AnswerCache::writtenTable(sql), writes);
}

void TstAnswerCache::repeatedSelects_data()
{
    QTest::addColumn<QStringList>("statements"); // "?" + a select, or a statement run
    QTest::addColumn<bool>("inWork");
    QTest::addColumn<bool>("cache");
    QTest::addColumn<int>("roundTrips");
    QTest::addColumn<QString>("lastAnswer"); // of the last select, rows joined by ';'

    const QString chip = QStringLiteral("?select zek from tagid_zek where id=1001");
    const QString signals_ = QStringLiteral("?select time from tag_st where tcode='202612130' order by time");
    const QString signal = QStringLiteral("insert into tag_st (tcode,time,zek) values ('202612130','10:00:00.0000','')");

    // Round trips count every statement sent. Here the second select costs nothing, so the total
    // is 1.
    QTest::newRow("the same select twice: answered once") << QStringList{chip, chip} << true << true << 1 << "0001";
    // The answer is empty because init leaves tag_st with no rows.
    QTest::newRow("another select: sent") << QStringList{chip, signals_} << true << true << 2 << "";
    // 3 trips: the first select, the insert, and the select sent again because tag_st was written.
    // Its answer shows the inserted time.
    QTest::newRow("its table written in between: sent again, sees the write")
        << QStringList{signals_, signal, signals_} << true << true << 3 << "10:00:00.0000";
    // The insert writes tag_st, not tagid_zek, so the second chip select is still answered: 2
    // trips, the first select and the insert.
    QTest::newRow("another table written: still answered") << QStringList{chip, signal, chip} << true << true << 2
                                                           << "0001";
    QTest::newRow("a statement of unknown tables: sent again")
        << QStringList{chip, QStringLiteral("set @lapix = 1"), chip} << true << true << 3 << "0001";
    QTest::newRow("switched off: every select sent") << QStringList{chip, chip} << true << false << 2 << "0001";
    QTest::newRow("outside work: every select sent") << QStringList{chip, chip} << false << true << 2 << "0001";
}

void TstAnswerCache::repeatedSelects()
{
    QFETCH(QStringList, statements);
    QFETCH(bool, inWork);
    QFETCH(bool, cache);
    QFETCH(int, roundTrips);
    QFETCH(QString, lastAnswer);

    TDM1 dm;
    dm.setAnswerCache(cache);
    if (inWork)
        dm.beginWork();
    TQuery &q = dm.qExec;
    QString answer;
    // Restarts the count here, so the statements run by setAnswerCache and beginWork are not
    // counted.
    questionsSince();
    for (const QString &statement : statements) {
        // The leading '?' only marks a select and is not part of the text sent.
        q.setLines({statement.startsWith(u'?') ? statement.mid(1) : statement});
        if (!statement.startsWith(u'?')) {
            q.execute();
            continue;
        }
        q.open();
        QStringList rows;
        for (; !q.eof(); q.next())
            rows << q.value(q.rowIndex(), 0).toString();
        answer = rows.join(u';');
    }
    QCOMPARE(questionsSince(), roundTrips);
    QCOMPARE(answer, lastAnswer);
    if (inWork)
        dm.rollbackWork();
}

void TstAnswerCache::columnsFromTheRow_data()
{
    QTest::addColumn<QStringList>("earlier"); // in the same work: "?" + a select, or a statement run
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("cache");
    QTest::addColumn<int>("roundTrips"); // of the earlier statements and sql

    const auto runner = [](const QString &zek) {
        return QStringLiteral("tcode='G' and zek='") + sqlText(zek) + QStringLiteral("'");
    };
    // Fetches runner '0001''s whole result row. The later column lists for the same runner can be
    // answered from it.
    const QString row = QStringLiteral("?select * from result where tcode = 'G'\r\nand zek = '0001'");

    // 1 trip: the column list is answered from the row, although its WHERE is spaced differently.
    QTest::newRow("columns of a row asked whole before")
        << QStringList{row} << "select class1,startedtime from result where tcode='G'\r\nand zek='0001'"
        << true << 1;
    QTest::newRow("the first column list fetches the row, the next is answered")
        << QStringList{"?select class1 from result where tcode = 'G'\r\nand zek = '0001'"}
        << "select FINISHTIME,MIDTIME1,status from result where tcode='G'\r\n and zek='0001'" << true << 1;
    QTest::newRow("alias")
        << QStringList{"?select lapn,relayn,1lapn from env where tcode = 'G' and class = '1'"}
        << "select relayn as endnm,1lapn from env where tcode = 'G'\r\nand class = '1'" << true << 1;
    // 1 trip: the earlier column list found no row, and that empty answer serves the next list
    // too.
    QTest::newRow("no row") << QStringList{"?select class1 from result where tcode='G' and zek='9999'"}
                            << "select startedtime from result where tcode = 'G' and zek = '9999'" << true
                            << 1;
    // class1 = 1 matches runners 0001 and 0002. The earlier select costs 1 trip, so the column
    // list costs the other 2.
    QTest::newRow("two rows: each list sent as it is")
        << QStringList{"?select zek from result where tcode='G' and class1=1"}
        << "select zek,startedtime from result where tcode = 'G' and class1 = 1" << true << 3;
    // With nothing earlier, one statement costs 2 round trips, and the answer must still be the
    // server's error text.
    QTest::newRow("unknown column: the server's error")
        << QStringList{} << "select nosuch from result where " + runner("0001") << true << 2;
    QTest::newRow("unknown column in the WHERE: the server's error")
        << QStringList{} << "select class1 from result where tcode='G' and nosuch='1'" << true << 2;
    // 3 trips: the row, the update, and the row fetched again after result was written.
    QTest::newRow("its table written in between: the row fetched again")
        << QStringList{row, "update result set class1 = 2 where tcode='G' and zek='0001'"}
        << "select class1 from result where " + runner("0001") << true << 3;
    QTest::newRow("another table written: still answered")
        << QStringList{row, "update env set lapn = 5 where tcode='G' and class=1"}
        << "select class1 from result where " + runner("0001") << true << 2;
    // 'A  B' and 'A B' are different runners, so the earlier row cannot answer this list. Each
    // costs its own trip.
    QTest::newRow("spaces inside a literal are its own")
        << QStringList{"?select class1 from result where " + runner("A  B")}
        << "select class1 from result where " + runner("A B") << true << 2;
    QTest::newRow("doubled quotes inside a literal")
        << QStringList{"?select class1 from result where " + runner("x' = 'y")}
        << "select class1 from result where " + runner("x' ='y") << true << 2;
    QTest::newRow("quotes after backslashes inside a literal")
        << QStringList{"?select class1 from result where tcode='G' and zek='x\\' = \\'y'"}
        << "select class1 from result where tcode='G' and zek='x\\' =\\'y'" << true << 2;
    // 表 is 0x95 0x5C in Shift-JIS: its second byte is no backslash.
    QTest::newRow("a character whose second byte looks like a backslash")
        << QStringList{"?select class1 from result where zek='表' and tcode='G'"}
        << "select startedtime from result where zek = '表'  and tcode = 'G'" << true << 1;
    // class1+0 is an expression, not a bare column, so it is sent as it is: 2 trips.
    QTest::newRow("more than bare columns: sent as it is")
        << QStringList{row} << "select class1+0 from result where " + runner("0001") << true << 2;
    // With the cache off, the row select and the column list are each sent.
    QTest::newRow("switched off") << QStringList{row} << "select class1 from result where " + runner("0001")
                                  << false << 2;
}

// The answer must be the one the server itself gives in the same work.
void TstAnswerCache::columnsFromTheRow()
{
    QFETCH(QStringList, earlier);
    QFETCH(QString, sql);
    QFETCH(bool, cache);
    QFETCH(int, roundTrips);

    // Pairs of zeks that differ only inside the literal, a NULL status and a Shift-JIS zek give
    // the literal handling rows their own answers.
    m_db->exec(QStringLiteral(
        "INSERT INTO result (tcode,zek,class1,startedtime,status) VALUES "
        "('G','0001',1,'09:00:01.0000','T'), ('G','0002',1,'09:00:02.0000',NULL), ('G','A  B',3,'',''), "
        "('G','A B',4,'',''), ('G','x'' = ''y',5,'',''), ('G','x'' =''y',6,'',''), "
        "('G','表',7,'09:00:07.0000','T');\n"
        "INSERT INTO env VALUES ('G',1,1,99,0,1)"));
    TDM1 dm;
    dm.setAnswerCache(cache);
    TQuery &q = dm.qExec;
    // Renders the column names and every row, writes invalid values as NULL, and turns a server
    // error into a line of its own, so that error answers can be compared too.
    const auto answer = [&q](const QString &statement) {
        q.setLines({statement});
        try {
            q.open();
        } catch (const DatabaseError &e) {
            return QStringList{QStringLiteral("error: ") + e.message()};
        }
        QStringList lines{q.columnNames().join(u'|')};
        for (; !q.eof(); q.next()) {
            QStringList values;
            for (int c = 0; c < q.columnNames().size(); ++c) {
                const QVariant v = q.value(q.rowIndex(), c);
                values << (v.isValid() ? v.toString() : QStringLiteral("NULL"));
            }
            lines << values.join(u'|');
        }
        return lines;
    };

    dm.beginWork();
    questionsSince();
    for (const QString &statement : earlier) {
        if (statement.startsWith(u'?')) {
            answer(statement.mid(1));
        } else {
            q.setLines({statement});
            q.execute();
        }
    }
    const QStringList given = answer(sql);
    QCOMPARE(questionsSince(), roundTrips);
    // With the cache off in the same work, the second answer comes from the server and sees the
    // same uncommitted writes.
    dm.setAnswerCache(false);
    QCOMPARE(given, answer(sql));
    dm.rollbackWork();
}

void TstAnswerCache::autocommitOffBetweenWork()
{
    TDM1 dm;
    TQuery &q = dm.qExec;
    const auto insert = [&q](const char *time) {
        q.setLines({QStringLiteral("insert into tag_st (tcode,time,zek) values ('202612130','%1','')")
                        .arg(QLatin1String(time))});
        q.execute();
    };
    const auto stored = [this] { return m_db->rows(QStringLiteral("SELECT time FROM tag_st ORDER BY time")); };

    dm.beginWork();
    insert("10:00:01");
    dm.commitWork();
    // The next piece of work costs its statements and its commit, nothing more.
    questionsSince();
    dm.beginWork();
    insert("10:00:02");
    dm.commitWork();
    // 2 round trips are the insert and the commit, so beginWork itself sends nothing.
    QCOMPARE(questionsSince(), 2);

    // Between pieces of work every statement is committed at once, as with autocommit.
    insert("10:00:03");
    // 10:00:03 is stored with no commitWork around it.
    QCOMPARE(stored(), (QStringList{"10:00:01", "10:00:02", "10:00:03"}));
    dm.beginWork();
    insert("10:00:04");
    dm.rollbackWork();
    // The rollback dropped only 10:00:04.
    QCOMPARE(stored(), (QStringList{"10:00:01", "10:00:02", "10:00:03"}));
    // A failed statement between pieces of work leaves nothing open.
    q.setLines({QStringLiteral("insert into no_such_table values (1)")});
    QVERIFY_THROWS_EXCEPTION(DatabaseError, q.execute());

    // Turns autocommit back on. @@autocommit then reads 1, and the last insert is stored with no
    // work around it.
    dm.resumeAutoCommit();
    q.setLines({QStringLiteral("select @@autocommit as a")});
    q.open();
    QCOMPARE(q.fieldInt(QStringLiteral("a")), 1);
    insert("10:00:05");
    // The 4 rows are 01, 02, 03 and 05, since 10:00:04 was rolled back.
    QCOMPARE(stored().size(), 4);
}

// Outside work, so that each run is answered by the server.
void TstAnswerCache::recurringTextPrepared()
{
    TDM1 dm;
    TQuery &q = dm.qExec;
    const QString chip = QStringLiteral("select zek from tagid_zek where id=1001");
    const auto run = [&] {
        q.setLines({chip});
        q.open();
        QStringList rows;
        for (; !q.eof(); q.next())
            rows << q.fieldText(QStringLiteral("zek"));
        return rows.join(u';');
    };
    // since() gives the rise of each counter in this order: prepare first, then execute.
    ServerCounters counters(*m_db, {QStringLiteral("COM_STMT_PREPARE"), QStringLiteral("COM_STMT_EXECUTE")});
    QCOMPARE(run(), QStringLiteral("0001"));
    QCOMPARE(run(), QStringLiteral("0001"));
    QCOMPARE(run(), QStringLiteral("0001"));
    // Sent whole twice (the connector prepares and executes it each time), prepared at the third run.
    QCOMPARE(counters.since(), (QList<qint64>{3, 3}));
    // A second row with the same id makes an answer from before the insert show up as a wrong
    // result.
    m_db->exec(QStringLiteral("INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES (1001,'0002','2',1001,2,0)"));
    // Restarts both counts, so the runs below are counted alone.
    counters.since();
    // From then on only executed, and answered afresh.
    QCOMPARE(run(), QStringLiteral("0001;0002"));
    QCOMPARE(run(), QStringLiteral("0001;0002"));
    // The two runs add executions only and no new preparation.
    QCOMPARE(counters.since(), (QList<qint64>{0, 2}));
}

QTEST_GUILESS_MAIN(TstAnswerCache)
#include "tst_answercache.moc"
