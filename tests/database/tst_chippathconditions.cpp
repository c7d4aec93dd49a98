// What the data module finds out about the race database at connect and at
// Open: the session's isolation, set whatever the server's default, and the
// triggers, foreign keys, views and tables without transactions that keep the
// chip path from keeping a read's rows.

#include "TestRaceDb.h"

#include "database/TDM1.h"

#include <QTest>
#include <memory>

// The data module is constructed again for each row so that its connect-time checks see the
// database as the row set it up.
class TstChipPathConditions final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void isolationSetAtConnect_data();
    void isolationSetAtConnect();
    void findings_data();
    void findings();

private:
    std::unique_ptr<TestRaceDb> m_db;
    // This holds the server's global isolation as it was before any test changed it. cleanup
    // writes it back.
    QString m_serverDefault;
};

void TstChipPathConditions::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_serverDefault = m_db->value(QStringLiteral("SELECT @@global.tx_isolation"));
}

void TstChipPathConditions::cleanup()
{
    // This runs after every test function and data row, so one row's SET GLOBAL does not carry
    // over into the next.
    m_db->exec(QStringLiteral("SET GLOBAL tx_isolation = '%1'").arg(m_serverDefault));
}

void TstChipPathConditions::isolationSetAtConnect_data()
{
    QTest::addColumn<QString>("serverDefault");
    for (const char *level : {"READ-COMMITTED", "READ-UNCOMMITTED", "REPEATABLE-READ", "SERIALIZABLE"})
        QTest::newRow(level) << QString::fromLatin1(level);
}

void TstChipPathConditions::isolationSetAtConnect()
{
    QFETCH(QString, serverDefault);
    // The global level is set before the module connects, so a new session would start with it.
    // The checks below expect REPEATABLE-READ for all four rows, for example even with
    // SERIALIZABLE as the default.
    m_db->exec(QStringLiteral("SET GLOBAL tx_isolation = '%1'").arg(serverDefault));
    TDM1 dm;
    QCOMPARE(dm.isolation(), QStringLiteral("REPEATABLE-READ"));
    QCOMPARE(dm.query(QStringLiteral("select @@session.tx_isolation"), {}).text(0),
             QStringLiteral("REPEATABLE-READ"));
    // A database with none of the conditions set up gives no findings.
    QVERIFY(dm.chipPathFindings().isEmpty());
    // And again on the connection made after the server was lost.
    dm.reconnect();
    QCOMPARE(dm.query(QStringLiteral("select @@session.tx_isolation"), {}).text(0),
             QStringLiteral("REPEATABLE-READ"));
}

void TstChipPathConditions::findings_data()
{
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("tearDown");
    QTest::addColumn<QString>("found"); // a part of the one finding, empty: none

    QTest::newRow("none") << QString() << QString() << QString();
    QTest::newRow("trigger on tag_rec")
        << "CREATE TRIGGER fin AFTER INSERT ON tag_rec FOR EACH ROW"
           " UPDATE result SET FINISHTIME = NEW.time WHERE tcode = NEW.tcode AND zek = NEW.zek"
        << "DROP TRIGGER fin"
        << "表 tag_rec にトリガー fin があります";
    QTest::newRow("trigger on a table of the station's own progress")
        << "CREATE TRIGGER prog BEFORE UPDATE ON lapix_progress FOR EACH ROW SET NEW.pos = NEW.pos"
        << "DROP TRIGGER prog"
        << "lapix_progress にトリガー prog";
    // This row's setUp is two statements separated by a newline. Dropping the table also drops its
    // trigger.
    QTest::newRow("trigger on another table does not count")
        << "CREATE TABLE other (a INT) ENGINE=InnoDB;\nCREATE TRIGGER oth BEFORE INSERT ON other FOR EACH "
           "ROW SET NEW.a = 1"
        << "DROP TABLE other" << QString();
    QTest::newRow("foreign key to result")
        << "CREATE TABLE laps (tcode VARCHAR(9) NOT NULL, zek VARCHAR(10) NOT NULL,"
           " FOREIGN KEY (tcode, zek) REFERENCES result (tcode, zek) ON DELETE CASCADE) ENGINE=InnoDB"
        << "DROP TABLE laps"
        << "外部キーがあります（result）";
    QTest::newRow("view over tag_rec")
        << "CREATE VIEW finishers AS SELECT zek, max(time) AS t FROM tag_rec GROUP BY zek"
        << "DROP VIEW finishers"
        << "ビュー finishers";
    // The tearDown switches the table back to InnoDB so that later rows find it transactional.
    QTest::newRow("tag_data without transactions")
        << "ALTER TABLE tag_data ENGINE=MyISAM"
        << "ALTER TABLE tag_data ENGINE=InnoDB"
        << "表 tag_data はトランザクションに対応していません（MyISAM）";
}

void TstChipPathConditions::findings()
{
    QFETCH(QString, setUp);
    QFETCH(QString, tearDown);
    QFETCH(QString, found);
    // lapix_progress has to exist for the trigger row. IF NOT EXISTS lets every row run this
    // statement again.
    m_db->exec(
        QStringLiteral("CREATE TABLE IF NOT EXISTS lapix_progress (journal CHAR(32) NOT NULL PRIMARY KEY,"
                       " name VARCHAR(255), pos BIGINT) ENGINE=InnoDB"));
    if (!setUp.isEmpty())
        m_db->exec(setUp);
    TDM1 dm;
    const QStringList findings = dm.chipPathFindings();
    // The tearDown runs before any comparison, so a failing QCOMPARE, which returns early, still
    // leaves the database clean.
    if (!tearDown.isEmpty())
        m_db->exec(tearDown);
    if (found.isEmpty()) {
        QCOMPARE(findings, QStringList());
        return;
    }
    // Each row is expected to cause exactly one finding. The full finding text is printed if the
    // part is missing.
    QCOMPARE(findings.size(), 1);
    QVERIFY2(findings[0].contains(found), qPrintable(findings[0]));
}

QTEST_GUILESS_MAIN(TstChipPathConditions)
#include "tst_chippathconditions.moc"
