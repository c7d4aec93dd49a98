// The connection's statements with parameter markers: prepared once per
// connection and then only executed (counted by the server), values bound as
// code page 932 bytes, prepared again after a reconnect or a failure; and the
// transactions around them.

#include "ServerCounters.h"
#include "TestRaceDb.h"

#include "core/Cp932.h"
#include "core/DatabaseError.h"
#include "database/TDM1.h"

#include <QTest>
#include <memory>

class TstPreparedStatements final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void preparedOncePerConnection();
    void valuesAsCodePage932_data();
    void valuesAsCodePage932();
    void failureLetsItBePreparedAgain();
    void columnsByName();
    void autocommitOffBetweenWork();

private:
    std::unique_ptr<TestRaceDb> m_db;
};

namespace {

const QString Chip = QStringLiteral("select zek from tagid_zek where id = ?");

} // namespace

void TstPreparedStatements::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
}

void TstPreparedStatements::init()
{
    m_db->clearTables();
    m_db->exec(QStringLiteral(
        "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES (1001,'0001','1',1001,1,0)"));
}

void TstPreparedStatements::preparedOncePerConnection()
{
    TDM1 dm;
    ServerCounters counters(*m_db, {QStringLiteral("COM_STMT_PREPARE"), QStringLiteral("COM_STMT_EXECUTE")});
    for (int i = 0; i < 5; ++i)
        QCOMPARE(dm.query(Chip, {QStringLiteral("1001")}).text(0), QStringLiteral("0001"));
    QCOMPARE(counters.since(), (QList<qint64>{1, 5}));

    // Every run is answered afresh, with all its rows; none is NULL-free by luck.
    m_db->exec(QStringLiteral(
        "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES (1001,NULL,'2',1001,2,0)"));
    const OdbcConnection::Result both = dm.query(Chip, {QStringLiteral("1001")});
    QCOMPARE(both.columns, QStringList{QStringLiteral("zek")});
    QCOMPARE(both.rows.size(), 2);
    QVERIFY(both.rows[1][0].isNull());
    QVERIFY(dm.query(Chip, {QStringLiteral("1002")}).empty());
    QCOMPARE(dm.query(Chip, {QStringLiteral("1002")}).text(0), QString());
    counters.since();

    // A new connection prepares it again, once.
    dm.reconnect();
    counters.since();
    QCOMPARE(dm.query(Chip, {QStringLiteral("1001")}).rows.size(), 2);
    QCOMPARE(dm.query(Chip, {QStringLiteral("1001")}).rows.size(), 2);
    QCOMPARE(counters.since(), (QList<qint64>{1, 2}));
}

void TstPreparedStatements::valuesAsCodePage932_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QStringLiteral("0001");
    QTest::newRow("empty") << QString();
    QTest::newRow("kana and kanji") << QStringLiteral("ﾀﾅｶ 髙橋 ～①Ⅹ");
    QTest::newRow("quote and backslash") << QStringLiteral("O'Neil \\ 表");
}

// What a bound value stores is byte for byte what the same text spliced into
// the statement stores.
void TstPreparedStatements::valuesAsCodePage932()
{
    QFETCH(QString, text);
    TDM1 dm;
    dm.run(QStringLiteral("insert into tag_st (tcode,time,zek) values (?,?,'')"),
           {QStringLiteral("202612130"), text});
    const QByteArray bytes = toCp932(text);
    QCOMPARE(m_db->value(QStringLiteral("SELECT HEX(time) FROM tag_st")),
             QString::fromLatin1(bytes.toHex().toUpper()));
    const OdbcConnection::Result back =
        dm.query(QStringLiteral("select time from tag_st where tcode = ? and time = ?"),
                 {QStringLiteral("202612130"), text});
    QCOMPARE(back.rows.size(), 1);
    QCOMPARE(back.text(0), text);

    // A character code page 932 cannot hold is refused before it reaches the server.
    try {
        dm.run(QStringLiteral("insert into tag_st (tcode,time,zek) values (?,?,'')"),
               {QStringLiteral("202612130"), QStringLiteral("😀")});
        QFAIL("no error");
    } catch (const DatabaseError &e) {
        QCOMPARE(e.sqlState(), QStringLiteral("22021"));
    }
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag_st")), QStringLiteral("1"));
}

void TstPreparedStatements::failureLetsItBePreparedAgain()
{
    TDM1 dm;
    const QString sql = QStringLiteral("select zek from tagid_zek where id = ? and num = ?");
    QCOMPARE(dm.query(sql, {QStringLiteral("1001"), QStringLiteral("1")}).text(0), QStringLiteral("0001"));
    // A column the server no longer has: the statement fails, also prepared afresh.
    m_db->exec(QStringLiteral("ALTER TABLE tagid_zek CHANGE num num2 INT"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, dm.query(sql, {QStringLiteral("1001"), QStringLiteral("1")}));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, dm.query(sql, {QStringLiteral("1001"), QStringLiteral("1")}));
    m_db->exec(QStringLiteral("ALTER TABLE tagid_zek CHANGE num2 num INT"));
    QCOMPARE(dm.query(sql, {QStringLiteral("1001"), QStringLiteral("1")}).text(0), QStringLiteral("0001"));
    // Too few values for its markers.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, dm.query(sql, {QStringLiteral("1001")}));
}

// Values read by the name the statement selects them as, wherever it places
// them and with its case ignored; a name it does not select (a column's own
// name under an alias) throws instead of reading another column.
void TstPreparedStatements::columnsByName()
{
    TDM1 dm;
    const QString sql =
        QStringLiteral("select num as n, null as nothing, zek as Bib, id from tagid_zek where id = ?");
    const OdbcConnection::Result r = dm.query(sql, {QStringLiteral("1001")});
    QCOMPARE(r.text(u"bib"), QStringLiteral("0001"));
    QCOMPARE(r.number(u"N"), 1);
    QCOMPARE(r.number(QLatin1String("id")), 1001);
    QCOMPARE(r.column(u"id"), 3);
    QVERIFY(r.isNull(u"nothing"));
    QVERIFY(!r.isNull(u"bib"));
    try {
        r.text(u"zek");
        QFAIL("no error");
    } catch (const DatabaseError &e) {
        QCOMPARE(e.sqlState(), QStringLiteral("42S22"));
    }

    // Without a row the names still stand; the values are NULL.
    const OdbcConnection::Result none = dm.query(sql, {QStringLiteral("1002")});
    QCOMPARE(none.text(u"bib"), QString());
    QVERIFY(none.isNull(u"bib"));
    QVERIFY_THROWS_EXCEPTION(DatabaseError, none.isNull(u"zek"));
}

void TstPreparedStatements::autocommitOffBetweenWork()
{
    TDM1 dm;
    ServerCounters questions(*m_db, {QStringLiteral("QUESTIONS")});
    const auto insert = [&dm](const char *time) {
        dm.run(QStringLiteral("insert into tag_st (tcode,time,zek) values ('202612130',?,'')"),
               {QLatin1String(time)});
    };
    const auto stored = [this] {
        return m_db->rows(QStringLiteral("SELECT time FROM tag_st ORDER BY time"));
    };

    dm.beginWork();
    insert("10:00:01");
    dm.commitWork();
    // The next piece of work costs its statements and its commit, nothing more.
    questions.since();
    dm.beginWork();
    insert("10:00:02");
    dm.commitWork();
    QCOMPARE(questions.since(), (QList<qint64>{2}));

    // Between pieces of work every statement is committed at once, as with autocommit.
    insert("10:00:03");
    QCOMPARE(stored(), (QStringList{"10:00:01", "10:00:02", "10:00:03"}));
    dm.beginWork();
    insert("10:00:04");
    dm.rollbackWork();
    QCOMPARE(stored(), (QStringList{"10:00:01", "10:00:02", "10:00:03"}));
    // A failed statement between pieces of work leaves nothing open.
    QVERIFY_THROWS_EXCEPTION(DatabaseError,
                             dm.run(QStringLiteral("insert into no_such_table values (?)"), {"1"}));

    dm.resumeAutoCommit();
    QCOMPARE(dm.query(QStringLiteral("select @@autocommit"), {}).text(0), QStringLiteral("1"));
    insert("10:00:05");
    QCOMPARE(stored().size(), 4);
}

QTEST_GUILESS_MAIN(TstPreparedStatements)
#include "tst_preparedstatements.moc"
