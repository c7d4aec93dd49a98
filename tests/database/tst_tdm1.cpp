/*
 * Runs TDM1 against a live test database that TestRaceDb creates, while m_db, a separate
 * connection, seeds rows and reads back what TDM1 wrote. Each case builds its own TDM1 and drives
 * it through its named queries: clear, add or setLines to build the statement, then open to read
 * or execute to write. The cases cover the state right after construction, profile switching with
 * the dialog answers recorded by RecordingDialogService, Shift-JIS text, quoting, NULL reads,
 * errors, work queued before a commit, lost connections, the engine warning and paged reading of
 * lap records. Cases that rename tables or change engines put them back before they end, because
 * later cases share the same database.
 */
#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "database/ClassCode.h"
#include "core/DatabaseError.h"
#include "database/SqlQuote.h"
#include "database/TDM1.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

class TestTDM1 final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loadTimeState();
    void statementTextJoinsLinesWithCrLf();
    void profileSwitch_data();
    void profileSwitch();
    void japaneseTextRoundTrips_data();
    void japaneseTextRoundTrips();
    void longTextReadWhole();
    void tableNamesIgnoreCase();
    void chipFoundQuotedAndBare();
    void hostileValuesStoredAndMatched_data();
    void hostileValuesStoredAndMatched();
    void nullsReadAsEmptyAndZero();
    void failingStatementThrows();
    void workBeforeCommit();
    void lostConnectionThrowsAndReconnects_data();
    void lostConnectionThrowsAndReconnects();
    void tablesWithoutTransactionsToldOnce();
    void lapRecordsReadByPages();

private:
    // Created once in initTestCase and shared by every case, so rows one case leaves behind stay
    // visible to the cases that run after it.
    std::unique_ptr<TestRaceDb> m_db;
};

void TestTDM1::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    // The single seeded tag_rec row. Later counts depend on it: one row at load, count(*) = 1
    // after a profile switch, and 1235 rows once lapRecordsReadByPages adds its 1234.
    m_db->exec(QStringLiteral("INSERT INTO tag_rec VALUES ('202612130','0001','C1','10:01:00.0000',1,0,0)"));
}

void TestTDM1::loadTimeState()
{
    // Construction alone connects, opens Qtag_rec on the seeded row and fills DStag_rec from it,
    // so no open call is needed first.
    TDM1 dm;
    QVERIFY(dm.isConnected());
    QVERIFY(dm.Qtag_rec.isOpen());
    QCOMPARE(dm.Qtag_rec.rowCount(), 1);
    QCOMPARE(dm.Qtag_rec.fieldText(QStringLiteral("ZEK")), QStringLiteral("0001"));
    QCOMPARE(dm.DStag_rec.rowCount(), 1);
    // Entry 2 names the data source and entry 10 the passthrough mode, which reads AUTOCOMMIT on a
    // fresh TDM1. After switchProfile the same entry reads NOAUTOCOMMIT.
    QCOMPARE(dm.parameters().size(), 18);
    QCOMPARE(dm.parameters().at(2), QStringLiteral("ODBC DSN=VadevIzoda"));
    QCOMPARE(dm.parameters().at(10), QStringLiteral("SQLPASSTHRU MODE=SHARED AUTOCOMMIT"));
    // One server, no failover list: no node, no failover.
    QCOMPARE(dm.dataSource(), QStringLiteral("VadevIzoda"));
    QCOMPARE(dm.nodeName(), QString());
    QCOMPARE(dm.failoverNote(), QString());
    // Every line, the last included, is followed by CR LF, and a trailing space on a line is kept
    // in front of it.
    QCOMPARE(dm.Qtipno.text(), QStringLiteral("select * from tagid_zek \r\norder by zek desc,num desc\r\n"));
    // query() looks a query up by its name, and each of these eleven names must return one.
    for (const char *name : {"qList", "qExec", "Qdatack", "Qtagdata", "Qedit", "Qtemp", "Qclass",
                             "Qwork1", "Qtipno", "Qtag_rec", "Qtemp2"})
        QVERIFY2(dm.query(QString::fromLatin1(name)), name);
    // Qdatack already holds its nine-line statement after construction, but it is not opened.
    QVERIFY(!dm.Qdatack.isOpen());
    QCOMPARE(dm.Qdatack.lines().size(), 9);
}

void TestTDM1::statementTextJoinsLinesWithCrLf()
{
    TDM1 dm;
    dm.Qtemp.clear();
    dm.Qtemp.add(QStringLiteral("select zek from tag_rec"));
    dm.Qtemp.add(QStringLiteral("where term='C1'"));
    // Two added lines give two CR LF pairs, one after each line and none between them.
    QCOMPARE(dm.Qtemp.text(), QStringLiteral("select zek from tag_rec\r\nwhere term='C1'\r\n"));
    dm.Qtemp.open();
    QCOMPARE(dm.Qtemp.rowCount(), 1);
    // With exactly one row, eof is false before next and true after a single next.
    QVERIFY(!dm.Qtemp.eof());
    dm.Qtemp.next();
    QVERIFY(dm.Qtemp.eof());
}

void TestTDM1::profileSwitch_data()
{
    QTest::addColumn<int>("profile");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("asked");

    // Appended to the failing profile's data source parameter to form the information message
    // shown before falling back to Local.
    const QString tail = QStringLiteral(" の接続に失敗しました。「Local」に接続します。");
    // Local is already the current profile, so there is no question, no message and no
    // profileSelected signal. An undefined Test or Release profile gives a message and falls back
    // without asking. Server asks first: No stays on Local with no message, and Yes tries, fails
    // and falls back.
    QTest::newRow("Local") << 0 << false << QString() << false;
    QTest::newRow("Test undefined") << 1 << false << QStringLiteral("ODBC DSN=VorevAdar") + tail << false;
    QTest::newRow("Server answered No") << 2 << false << QString() << true;
    QTest::newRow("Server answered Yes, undefined")
        << 2 << true << QStringLiteral("ODBC DSN=DudadEdaviz") + tail << true;
    QTest::newRow("Release undefined") << 3 << false << QStringLiteral("ODBC DSN=RovarOdurive") + tail << false;
}

void TestTDM1::profileSwitch()
{
    QFETCH(int, profile);
    QFETCH(bool, answerYes);
    QFETCH(QString, failure);
    QFETCH(bool, asked);

    TDM1 dm;
    RecordingDialogService dialogs;
    dialogs.answerYes = answerYes;
    // label16 starts as "unset" so that the later comparison with an empty string proves
    // serverLabelChanged fired with empty text. label11 is compared with a non-empty value, so it
    // can start empty.
    QString label16 = QStringLiteral("unset"), label11;
    QList<int> selections;
    connect(&dm, &TDM1::serverLabelChanged, this, [&](const QString &t) { label16 = t; });
    connect(&dm, &TDM1::dataSourceLabelChanged, this, [&](const QString &t) { label11 = t; });
    connect(&dm, &TDM1::profileSelected, this, [&](int p) { selections << p; });

    // Every data row ends on Local (dbIndex 0) with the connection up, whichever path it took.
    dm.switchProfile(profile, dialogs);

    QCOMPARE(dialogs.questions.size(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(dialogs.questions.first(),
                 QStringLiteral("確認してください。|サーバーのデータベースに接続しようとしています。"
                                "十分注意して作業してください。接続してよろしいですか？"));
    QCOMPARE(dialogs.infos, failure.isEmpty() ? QStringList() : QStringList{failure});
    QVERIFY(dm.isConnected());
    QCOMPARE(dm.dbIndex(), 0);
    QCOMPARE(label11, QStringLiteral("ODBC DSN=VadevIzoda"));
    QCOMPARE(label16, QString());
    QCOMPARE(dm.parameters().at(10), QStringLiteral("SQLPASSTHRU MODE=SHARED NOAUTOCOMMIT"));
    // profileSelected(0) is emitted once, unless the profile asked for was already Local.
    QCOMPARE(selections, profile == 0 ? QList<int>{} : QList<int>{0});
    // Still usable afterwards.
    dm.Qtemp.clear();
    // The count of 1 relies on tag_rec holding only the seeded row at this point.
    dm.Qtemp.add(QStringLiteral("select count(*) as n from tag_rec"));
    dm.Qtemp.open();
    QCOMPARE(dm.Qtemp.fieldInt(QStringLiteral("n")), 1);
}

void TestTDM1::japaneseTextRoundTrips_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shiftJis");

    // Names starting with 招 came back one character short when fetched as wide
    // characters; 表 and ソ carry a backslash (0x5C) as their second byte.
    QTest::newRow("招待選手") << 71 << QStringLiteral("招待選手") << QStringLiteral("8FB591D291498EE8");
    QTest::newRow("招x") << 72 << QStringLiteral("招x") << QStringLiteral("8FB578");
    QTest::newRow("表示") << 73 << QStringLiteral("表示") << QStringLiteral("955C8EA6");
    QTest::newRow("ソ") << 74 << QStringLiteral("ソ") << QStringLiteral("835C");
    QTest::newRow("half-width ﾃｽﾄ") << 75 << QStringLiteral("ﾃｽﾄ") << QStringLiteral("C3BDC4");
    QTest::newRow("駅伝一般の部・ﾃｽﾄ") << 76 << QStringLiteral("駅伝一般の部・ﾃｽﾄ")
                                        << QStringLiteral("8977936088EA94CA82CC95948145C3BDC4");
}

void TestTDM1::japaneseTextRoundTrips()
{
    QFETCH(int, code);
    QFETCH(QString, name);
    QFETCH(QString, shiftJis);

    TDM1 dm;
    RecordingDialogService dialogs;
    // Switching to Local, which is already in use, leaves the connection on dbIndex 0 before
    // anything is written.
    dm.switchProfile(TDM1::Local, dialogs);
    dm.qExec.clear();
    // sqlText makes the name ready for the single-quoted literal. The stored bytes and the text
    // read back must both match.
    dm.qExec.add(QStringLiteral("insert into CS_MASTER (CCODE,CNAME,MINLAP) values (%1,'").arg(code)
                 + sqlText(name) + QStringLiteral("','00:05:00')"));
    dm.qExec.execute();
    // Stored as Shift-JIS on the server...
    QCOMPARE(m_db->value(QStringLiteral("select hex(CNAME) from CS_MASTER where CCODE=%1").arg(code)), shiftJis);
    // ...read back as typed...
    dm.Qtemp.clear();
    dm.Qtemp.add(QStringLiteral("select CNAME from cs_master where CCODE=%1").arg(code));
    dm.Qtemp.open();
    // The column is CNAME but it is asked for as "cname", so field names are matched ignoring
    // case.
    QCOMPARE(dm.Qtemp.fieldText(QStringLiteral("cname")), name);
    // ...and found again by name.
    QCOMPARE(ClassCodeOf(dm, name), code);
}

// Values longer than one fetch buffer, with multi-byte characters across its edges.
void TestTDM1::longTextReadWhole()
{
    TDM1 dm;
    dm.Qtemp.clear();
    // 1 + 2000 × 4 = 8001 characters. The whole value must come back, not only a first part of it.
    dm.Qtemp.add(QStringLiteral("select concat('a', repeat('招待選手', 2000)) as t"));
    dm.Qtemp.open();
    QCOMPARE(dm.Qtemp.fieldText(QStringLiteral("t")), QStringLiteral("a") + QStringLiteral("招待選手").repeated(2000));
}

void TestTDM1::tableNamesIgnoreCase()
{
    // Recreates class 7 with a known MINLAP, so this case gives the same result whatever earlier
    // cases left.
    m_db->exec(QStringLiteral("DELETE FROM CS_MASTER WHERE CCODE=7;\n"
                              "INSERT INTO CS_MASTER VALUES (7,'class 7','00:05:00')"));
    TDM1 dm;
    dm.Qedit.clear();
    // The table is named in lower case against CS_MASTER, and ccode is compared with the string
    // '7' rather than a number.
    dm.Qedit.add(QStringLiteral("update cs_master set MINLAP = '00:03:00'"));
    dm.Qedit.add(QStringLiteral("where ccode = '7'"));
    dm.Qedit.execute();
    dm.Qtemp.clear();
    dm.Qtemp.add(QStringLiteral("select MINLAP from CS_MASTER where CCODE=7"));
    dm.Qtemp.open();
    QCOMPARE(dm.Qtemp.fieldText(QStringLiteral("minlap")), QStringLiteral("00:03:00"));
}

void TestTDM1::chipFoundQuotedAndBare()
{
    TDM1 dm;
    // Added through m_db after dm is built, so dm's new selects have to see a row written by
    // another connection.
    m_db->exec(QStringLiteral("INSERT INTO tagid_zek VALUES (1234,'0012','7',1234,7,0)"));
    // The chip id must match both as a quoted string and as a bare number.
    for (const QString &where : {QStringLiteral("id = '1234'"), QStringLiteral("id=1234")}) {
        dm.Qtemp.clear();
        dm.Qtemp.add(QStringLiteral("select * from tagid_zek where ") + where);
        dm.Qtemp.open();
        QCOMPARE(dm.Qtemp.rowCount(), 1);
        QCOMPARE(dm.Qtemp.fieldText(QStringLiteral("zek")), QStringLiteral("0012"));
    }
}

void TestTDM1::hostileValuesStoredAndMatched_data()
{
    QTest::addColumn<QString>("value");
    // Values that could end the literal or change the statement: a quote, backslashes, a quoted OR
    // condition, and a backslash placed just before a quote.
    QTest::newRow("quote") << QStringLiteral("O'Brien");
    QTest::newRow("backslash") << QStringLiteral("C:\\race\\");
    QTest::newRow("quote then comment") << QStringLiteral("x' or '1'='1");
    QTest::newRow("trailing backslash before quote") << QStringLiteral("abc\\'");
}

void TestTDM1::hostileValuesStoredAndMatched()
{
    QFETCH(QString, value);
    TDM1 dm;
    // Each data row inserts class 90 again, so the previous row's copy is removed first.
    m_db->exec(QStringLiteral("DELETE FROM CS_MASTER WHERE CCODE=90"));
    dm.qExec.clear();
    dm.qExec.add(QStringLiteral("insert into CS_MASTER (CCODE,CNAME) values (90,'") + sqlText(value)
                 + QStringLiteral("')"));
    dm.qExec.execute();
    // Read through m_db, the stored CNAME must equal the input character for character.
    QCOMPARE(m_db->value(QStringLiteral("select CNAME from CS_MASTER where CCODE=90")), value);
    // ClassCodeOf must find class 90 by the same value, so the name also works when matched in a
    // WHERE clause.
    QCOMPARE(ClassCodeOf(dm, value), 90);
    // The other class rows are still there after the insert.
    QCOMPARE(m_db->value(QStringLiteral("select count(*) from CS_MASTER")).toInt() > 1, true);
}

void TestTDM1::nullsReadAsEmptyAndZero()
{
    TDM1 dm;
    dm.Qtemp.clear();
    // max() over rows that do not exist still yields exactly one row, with NULL in nowmaxrun.
    dm.Qtemp.add(QStringLiteral("select null as t, null as n, 'abc' as s, max(count) as nowmaxrun"));
    dm.Qtemp.add(QStringLiteral("from tag_rec where zek='none'"));
    dm.Qtemp.open();
    QCOMPARE(dm.Qtemp.rowCount(), 1);
    // Asked for as "T" although the column is t. NULL reads as an empty string.
    QCOMPARE(dm.Qtemp.fieldText(QStringLiteral("T")), QString());
    QCOMPARE(dm.Qtemp.fieldInt(QStringLiteral("n")), 0);
    // The non-numeric text 'abc' reads as 0 through fieldInt.
    QCOMPARE(dm.Qtemp.fieldInt(QStringLiteral("s")), 0);
    QCOMPARE(dm.Qtemp.fieldInt(QStringLiteral("NowMaxRun")), 0);
}

void TestTDM1::failingStatementThrows()
{
    TDM1 dm;
    dm.qExec.clear();
    dm.qExec.add(QStringLiteral("insert into no_such_table values (1)"));
    QString message;
    try {
        // If execute does not throw, message stays empty and the startsWith check fails.
        dm.qExec.execute();
    } catch (const DatabaseError &error) {
        message = error.message();
    }
    // The driver's own text, e.g. "[ma-3.1.15][10.11.19-MariaDB]Table 'db.no_such_table' doesn't exist".
    QVERIFY2(message.startsWith(QLatin1String("[ma-")), qPrintable(message));
    // The table is named with the test database's own name, which m_db->name() supplies.
    QVERIFY2(message.endsWith(QStringLiteral("Table '%1.no_such_table' doesn't exist").arg(m_db->name())),
             qPrintable(message));
    dm.Qtemp.clear();
    dm.Qtemp.add(QStringLiteral("select nosuchcolumn from tag_rec"));
    // A select naming an unknown column throws from open as well.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, dm.Qtemp.open());
    // "set names sjis" is answered by the data layer and succeeds.
    dm.setNames();
}

// Work given before a commit runs once, the owner's latest in place of its
// earlier, inside the transaction; a rollback drops it; outside one it runs at once.
void TestTDM1::workBeforeCommit()
{
    m_db->exec(QStringLiteral("DELETE FROM execinfo;\nINSERT INTO execinfo VALUES (1,'202612130',0)"));
    TDM1 dm;
    // stamp(n) returns a closure that, when run, sets execinfo.upd to n through dm, passing n as a
    // bound parameter.
    const auto stamp = [&dm](int upd) {
        return [&dm, upd] {
            dm.run(QStringLiteral("update execinfo set upd = ? where num=1"), {QString::number(upd)});
        };
    };
    // Read through m_db's separate connection, so it shows only what dm has actually written and
    // committed.
    const auto upd = [this] { return m_db->value(QStringLiteral("SELECT upd FROM execinfo")); };
    // Only the addresses of owner and other are used, as keys that tell the two owners apart.
    int owner = 0, other = 0;
    QStringList ran;

    dm.beginWork();
    dm.beforeCommit(&owner, stamp(1));
    dm.beforeCommit(&other, [&ran] { ran << QStringLiteral("other"); });
    // The same owner again: stamp(2) takes the place of stamp(1) in the queue.
    dm.beforeCommit(&owner, stamp(2));
    // Nothing queued runs before commitWork, so upd is still 0.
    QCOMPARE(upd(), QStringLiteral("0"));
    dm.rollbackWork();
    QCOMPARE(upd(), QStringLiteral("0"));
    QVERIFY(ran.isEmpty());

    dm.beginWork();
    dm.beforeCommit(&owner, stamp(3));
    dm.beforeCommit(&other, [&ran] { ran << QStringLiteral("other"); });
    dm.beforeCommit(&owner, stamp(4));
    // The commit runs stamp(4) and other once each: upd becomes 4, and stamp(3) never runs because
    // stamp(4) replaced it.
    dm.commitWork();
    QCOMPARE(upd(), QStringLiteral("4"));
    QCOMPARE(ran, QStringList{QStringLiteral("other")});

    // Nothing is left over for the next transaction.
    dm.beginWork();
    // An empty transaction runs nothing more, so other's closure is not run a second time.
    dm.commitWork();
    QCOMPARE(ran.size(), 1);

    // With no transaction open, the work runs at once, and upd is 5 without any commit.
    dm.beforeCommit(&owner, stamp(5));
    QCOMPARE(upd(), QStringLiteral("5"));
}

void TestTDM1::lostConnectionThrowsAndReconnects_data()
{
    QTest::addColumn<bool>("inWork");
    QTest::addColumn<QString>("statement");

    // A select fails through open and an insert through execute. The third row loses the
    // connection with work already begun.
    QTest::newRow("select") << false << QStringLiteral("select zek from tag_rec");
    QTest::newRow("insert") << false << QStringLiteral("insert into tag_st values ('202612130','10:00:00.0','1')");
    QTest::newRow("insert inside work")
        << true << QStringLiteral("insert into tag_st values ('202612130','10:00:00.0','1')");
}

void TestTDM1::lostConnectionThrowsAndReconnects()
{
    QFETCH(bool, inWork);
    QFETCH(QString, statement);

    // Emptied so that the final rows check sees only the insert made in this case.
    m_db->exec(QStringLiteral("DELETE FROM tag_st"));
    TDM1 dm;
    // Reads connection_id() of dm's own connection through Qtemp. It is used again after
    // reconnect.
    auto connectionId = [&dm] {
        dm.Qtemp.clear();
        dm.Qtemp.add(QStringLiteral("select connection_id() as id"));
        dm.Qtemp.open();
        return dm.Qtemp.fieldText(QStringLiteral("id"));
    };
    const QString killed = connectionId();
    // beginWork comes before the kill, so the failing statement lands inside a transaction.
    if (inWork)
        dm.beginWork();
    // m_db kills dm's connection from its own separate connection.
    m_db->exec(QStringLiteral("KILL CONNECTION ") + killed);
    // Polls until the process list no longer shows the killed id, so dm's next statement meets a
    // closed connection.
    QTRY_VERIFY(m_db->value(QStringLiteral("select count(*) from information_schema.PROCESSLIST where ID=")
                            + killed) == QLatin1String("0"));

    // The driver's words vary with the moment ("gone away", "Lost connection", "Broken pipe").
    dm.Qedit.setLines({statement});
    if (statement.startsWith(QLatin1String("select")))
        QVERIFY_THROWS_EXCEPTION(DatabaseError, dm.Qedit.open());
    else
        QVERIFY_THROWS_EXCEPTION(DatabaseError, dm.Qedit.execute());
    // The failed work is rolled back before reconnect.
    if (inWork)
        dm.rollbackWork();

    // Opens a new connection, so connection_id() differs from the killed one.
    dm.reconnect();
    QVERIFY(dm.isConnected());
    QVERIFY(connectionId() != killed);
    // The new connection commits each statement again.
    dm.qExec.setLines({QStringLiteral("insert into tag_st values ('202612130','11:00:00.0','2')")});
    dm.qExec.execute();
    // Only the 11:00 row is found: the lost insert never landed, and the new one is committed and
    // visible to m_db.
    QCOMPARE(m_db->rows(QStringLiteral("select `time` from tag_st")), QStringList{QStringLiteral("11:00:00.0")});
}

// Per-read tables without transactions are named once per database, at connect;
// the station goes on using them.
void TestTDM1::tablesWithoutTransactionsToldOnce()
{
    {
        // On the usual InnoDB tables there is no warning.
        TDM1 dm;
        QCOMPARE(dm.takeEngineWarning(), QString());
    }
    // The engines change before dm is built, because the check runs at connect.
    m_db->exec(QStringLiteral("ALTER TABLE tag ENGINE=MyISAM;\nALTER TABLE tag_rec ENGINE=MyISAM"));
    TDM1 dm;
    const QString warning = dm.takeEngineWarning();
    // The engines are restored right after the warning is taken and before any check, so a failing
    // check still leaves later cases on InnoDB.
    m_db->exec(QStringLiteral("ALTER TABLE tag ENGINE=InnoDB;\nALTER TABLE tag_rec ENGINE=InnoDB"));
    QVERIFY2(warning.contains(QStringLiteral("tag (MyISAM), tag_rec (MyISAM)")), qPrintable(warning));
    QVERIFY2(warning.contains(QStringLiteral("トランザクションに対応していません")), qPrintable(warning));
    QVERIFY2(warning.contains(m_db->name()), qPrintable(warning));
    // takeEngineWarning hands the text over once, and the next call returns empty.
    QCOMPARE(dm.takeEngineWarning(), QString());
    dm.reconnect();
    // Reconnecting adds no warning. By this point the engines are InnoDB again.
    QCOMPARE(dm.takeEngineWarning(), QString());
    QVERIFY(dm.isConnected());
}

// The lap records of every tournament: the start reads the first page; the
// grid gets the others, in the order of the whole statement, as it scrolls;
// a tag_rec that cannot be read still ends the start.
void TestTDM1::lapRecordsReadByPages()
{
    // Adds 1234 rows. tcode is '2025' followed by seq padded to five digits, so seq 7 gives
    // '202500007', and zek is seq mod 97 padded to four digits. With the seeded row that makes
    // 1235.
    m_db->exec(QStringLiteral(
        "INSERT INTO tag_rec SELECT CONCAT('2025', LPAD(seq, 5, '0')), LPAD(seq MOD 97, 4, '0'),"
        " 'C1', '10:00:00.0000', seq, 0, 0 FROM seq_1_to_1234"));
    {
        TDM1 dm;
        // The start reads only the first 500 rows.
        QCOMPARE(dm.Qtag_rec.rowCount(), 500);
        QCOMPARE(dm.DStag_rec.rowCount(), 500);
        // Counts rowsInserted emissions, one for each page appended.
        QSignalSpy appended(&dm.DStag_rec, &QAbstractItemModel::rowsInserted);
        // 1235 rows make pages of 500, 500 and 235, so the loop runs twice. Each wait allows up to
        // 30 s for the page's rows to arrive after fetchMore returns.
        for (int page = 1; dm.DStag_rec.canFetchMore({}); ++page) {
            dm.DStag_rec.fetchMore({});
            QTRY_COMPARE_WITH_TIMEOUT(appended.size(), page, 30000);
        }
        QCOMPARE(dm.DStag_rec.rowCount(), 1235);
        QStringList shown;
        for (int row = 0; row < dm.DStag_rec.rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < dm.DStag_rec.columnCount(); ++column)
                cells << dm.DStag_rec.index(row, column).data().toString();
            shown << cells.join(u'|');
        }
        // Every cell joined by '|' must equal m_db's SELECT * in the same row order, so the pages
        // together follow the order of the whole statement.
        QCOMPARE(shown, m_db->rows(QStringLiteral("SELECT * FROM tag_rec")));

        // "更新" starts again from the first page.
        dm.Qtag_rec.close();
        dm.Qtag_rec.open();
        QCOMPARE(dm.DStag_rec.rowCount(), 500);
        QVERIFY(dm.DStag_rec.canFetchMore({}));
    }
    // Removes the 2025 rows so only the seeded row stays, then renames tag_rec so that dm's
    // construction cannot read it.
    m_db->exec(QStringLiteral("DELETE FROM tag_rec WHERE tcode LIKE '2025%';\n"
                              "RENAME TABLE tag_rec TO tag_rec_away"));
    // Construction itself throws DatabaseError when tag_rec is missing.
    QVERIFY_THROWS_EXCEPTION(DatabaseError, TDM1());
    // Puts the table back for any case that runs later.
    m_db->exec(QStringLiteral("RENAME TABLE tag_rec_away TO tag_rec"));
}

QTEST_GUILESS_MAIN(TestTDM1)
#include "tst_tdm1.moc"
