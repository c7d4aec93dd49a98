// The data check window: its logic on a race database with individual and
// relay results and stored chip passings, and the window itself on real widgets.

#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "database/TDM1.h"
#include "core/StationState.h"
#include "tools/DataCheck.h"
#include "window/Udatacheck.h"

#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Tests the data check logic against a shared race database, with tournament 202612130 (event kind
// 1) holding individual results and 202612140 (event kind 10) holding relay teams. Each test
// builds a DataCheck over a fresh data module, station state, timer and recording dialog service,
// opens it and waits for the background query. It then drives the cell-click and button handlers
// and reads back the shown models, the emitted signals and the SQL text each query kept. The last
// two tests attach the same logic to the real TFdatacheck window and check panel heights, edit
// texts, grid visibility and whether the refresh timer runs.
const QString Individual = QStringLiteral("202612130");
const QString Relay = QStringLiteral("202612140");

// The rows of a grid's model as shown: cells joined by '|'.
QStringList shownRows(const QAbstractItemModel &model)
{
    // Null cells become empty strings through QVariant::toString, so missing times show as empty
    // fields between the bars.
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model.columnCount(); ++column)
            cells << model.data(model.index(row, column)).toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Reads the horizontal DisplayRole header of every column, including columns whose title is empty.
QStringList titles(const QAbstractItemModel &model)
{
    QStringList out;
    for (int column = 0; column < model.columnCount(); ++column)
        out << model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return out;
}

void clickCell(QTableView &view, int row, int column)
{
    // visualRect is invalid when the cell is not laid out, for example in a hidden grid, so the
    // check fails before a click can land elsewhere.
    const QRect cell = view.visualRect(view.model()->index(row, column));
    QVERIFY(cell.isValid());
    // Clicking the centre of the cell on the viewport goes through the view's own mouse handling,
    // as a user's click would.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, cell.center());
}

} // namespace

// Most slots rebuild their own Fixture, so only the database in m_db carries over from one test to
// the next.
class TestDataCheck final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void individualResults();
    void relayTeamsNeedFourLegs();
    // QTest runs relayLegColumn once for each row added here, fetching the values by column name.
    void relayLegColumn_data();
    void relayLegColumn();
    void twoChipsShowBoth();
    void passingTime_data();
    void passingTime();
    void emptyDetail_data();
    void emptyDetail();
    void detailHoldsTheRefreshUntilClosed();
    void oneErrorPerOutage();

    void windowOnRealWidgets();
    void relayWindowOnRealWidgets();

private:
    // Bundles everything a DataCheck needs, so each test starts with a new data module and no
    // recorded errors.
    struct Fixture
    {
        // windowShown(true) stands in for the window being visible; the window test shows that
        // nothing is read while the window stays hidden.
        explicit Fixture(int eventKind, const QString &code)
        {
            state.EventKind = eventKind;
            state.GameCode = code;
            timer.setInterval(5000);
            check.windowShown(true);
        }
        // The results come in the background.
        void open()
        {
            // open() returns before the results arrive, so the wait polls the event loop for up to
            // 30 s until the query is open.
            check.open();
            QTRY_VERIFY_WITH_TIMEOUT(dm.Qdatack.isOpen(), 30000);
        }
        TDM1 dm;
        StationState state;
        QTimer timer;
        RecordingDialogService dialogs;
        // Declared last, so it is constructed after, and destroyed before, the four members whose
        // references it takes.
        DataCheck check{dm, state, timer, dialogs};
    };

    // Created once for the whole run; init() resets the rows each test relies on.
    std::unique_ptr<TestRaceDb> m_db;
};

void TestDataCheck::initTestCase()
{
    // Made once because every Fixture opens its own data module on the same database.
    m_db = std::make_unique<TestRaceDb>(true);
}

// The demo's tournaments, with a few more entries, legs, chips and passings.
void TestDataCheck::init()
{
    // Deletes and then re-inserts the extra rows, so repeated runs and earlier tests leave the
    // same data. The tag_data times are milliseconds of the day: rt 36300000 is 36300 s, 10:05:00.
    // The relay passing of chip 1002 at rt 1000 lets the individual query prove that it filters by
    // tournament.
    m_db->exec(QStringLiteral(
        "DELETE FROM tag_data;\n"
        "DELETE FROM tagid_zek WHERE id IN (1102, 1123, 2123);\n"
        "DELETE FROM result WHERE zek IN ('0000', '0001', '0099', '0123');\n"
        "INSERT INTO result (tcode, zek, class1, status) VALUES ('202612130', '0001', 1, 'T');\n"
        "DELETE FROM relaymember WHERE num = 4 OR zek = '0123';\n"
        "UPDATE result SET startedtime = '10:00:00.0000', midtime1 = NULL, runtime = NULL WHERE tcode = '202612130';\n"
        "UPDATE result SET midtime1 = '10:12:00.0000', runtime = '00:31:04.5000' WHERE zek = '0001';\n"
        "INSERT INTO result (tcode, zek, class1, startedtime, status) VALUES ('202612130', '0099', 1, '10:00:00.0000', 'T');\n"
        "INSERT INTO tagid_zek (id, zek, tagname, tagcode, num, bunrui) VALUES\n"
        "  (1102, '0002', '102', 1102, 102, 0), (1123, '1123', '123', 1123, 123, 0), (2123, '2123', '223', 2123, 223, 0);\n"
        "INSERT INTO tag_data (tcode, id, st, ft, rt, status) VALUES\n"
        "  ('202612130', 1001, 36299500, 36300500, 36300000, 1),\n"
        "  ('202612130', 1002, 36359500, 36360500, 36360000, 1),\n"
        "  ('202612130', 1102, 36360500, 36361500, 36361000, 1),\n"
        "  ('202612130', 1003, 36400000, 36400000, 36400000, 1),\n"
        "  ('202612140', 1002, 1000, 1000, 1000, 1),\n"
        "  ('202612140', 1123, 36299000, 36301000, 36300000, 1),\n"
        "  ('202612140', 2123, 36599000, 36601000, 36600000, 1);\n"
        // Teams 0051 and 0123 have four legs; 0052 to 0055 keep the demo's three.
        "INSERT INTO result (tcode, zek, class1, startedtime, status, runtime) VALUES\n"
        "  ('202612140', '0123', 11, '10:00:00.000', 'T', '00:40:00.0000');\n"
        "INSERT INTO relaymember (tcode, zek, num, tmrzek, startedtime, class1, runtime) VALUES\n"
        "  ('202612140', '0051', 4, '0051', '', 11, '00:41:00.0000'),\n"
        "  ('202612140', '0123', 1, '0123', '10:00:00.0000', 11, '00:10:00.0000'),\n"
        "  ('202612140', '0123', 2, '0123', '', 11, '00:20:00.0000'),\n"
        "  ('202612140', '0123', 3, '0123', '', 11, '00:30:00.0000'),\n"
        "  ('202612140', '0123', 4, '0123', '', 11, '00:40:00.0000')"));
}

void TestDataCheck::individualResults()
{
    Fixture f(1, Individual);
    // The spy is made before open() because the grid choice is signalled while opening.
    QSignalSpy chosen(&f.check, &DataCheck::resultsGridChosen);

    f.open();

    QCOMPARE(f.dm.Qdatack.lines(),
             (QStringList{"select zek,midtime1,midtime2,midtime3,midtime4,midtime5,runtime",
                          "from result where tcode = '202612130' ", "order by zek"}));
    QCOMPARE(chosen.size(), 1);
    // false selects the individual grid, as event kind 1 gives.
    QCOMPARE(chosen.at(0).at(0).toBool(), false);
    const QStringList rows = shownRows(f.check.individualResults());
    // The demo's entries plus 0001 and 0099 give 21 rows, sorted by bib.
    QCOMPARE(rows.size(), 21);
    QCOMPARE(rows.first(), QStringLiteral("0001|10:12:00.0000|||||00:31:04.5000"));
    // 0099 has no intermediate or run time, so all six time cells are empty.
    QCOMPARE(rows.last(), QStringLiteral("0099||||||"));
    QCOMPARE(titles(f.check.individualResults()),
             (QStringList{"ビブ", "中間 １", "中間 ２", "中間 ３", "中間 ４", "中間 ５", "タイム"}));
    // The passings grid has a fourth column with an empty title, which shows as the empty field in
    // every passing row.
    QCOMPARE(titles(f.check.passings()), (QStringList{"st", "ft", "rt", "", "status", "id", "tcode"}));
}

void TestDataCheck::relayTeamsNeedFourLegs()
{
    Fixture f(10, Relay);
    QSignalSpy chosen(&f.check, &DataCheck::resultsGridChosen);

    f.open();

    // The WHERE on b.num to e.num drops any team lacking one of legs 1 to 4, even though the joins
    // are left joins.
    QCOMPARE(f.dm.Qdatack.lines(),
             (QStringList{"select a.zek,a.tcode,a.runtime,b.runtime as 1st,",
                          "c.runtime as 2nd,d.runtime as 3rd,e.runtime as 4th",
                          "from result a",
                          "left join relaymember b on a.zek=b.zek and a.tcode = b.tcode",
                          "left join relaymember c on a.zek=c.zek and a.tcode = c.tcode",
                          "left join relaymember d on a.zek=d.zek and a.tcode = d.tcode",
                          "left join relaymember e on a.zek=e.zek and a.tcode = e.tcode",
                          "where b.num = 1 and c.num=2 and d.num=3 and e.num=4",
                          "and a.tcode='202612140' order by zek"}));
    // true selects the relay grid for event kind 10.
    QCOMPARE(chosen.at(0).at(0).toBool(), true);
    QVERIFY(f.check.relayShown());
    // tcode is selected but not shown, and the team runtime is moved after the four legs.
    QCOMPARE(titles(f.check.relayResults()), (QStringList{"zek", "1st", "2nd", "3rd", "4th", "runtime"}));
    // The teams with three legs (0052 to 0055) are not listed.
    QCOMPARE(shownRows(f.check.relayResults()),
             (QStringList{"0051||||00:41:00.0000|",
                          "0123|00:10:00.0000|00:20:00.0000|00:30:00.0000|00:40:00.0000|00:40:00.0000"}));
}

void TestDataCheck::relayLegColumn_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QStringList>("passings");

    QTest::newRow("2nd: leg bib 2123") << 2 << "2123" << QStringList{"36599000|36601000|36600000||1|2123|202612140"};
    QTest::newRow("1st: leg bib 1123") << 1 << "1123" << QStringList{"36299000|36301000|36300000||1|1123|202612140"};
    // Outside the legs the rule still makes a bib: the team's own (0123) and 5123, neither with chips.
    QTest::newRow("zek") << 0 << "" << QStringList{};
    QTest::newRow("runtime") << 5 << "" << QStringList{};
}

void TestDataCheck::relayLegColumn()
{
    QFETCH(int, column);
    QFETCH(QString, chip);
    QFETCH(QStringList, passings);
    Fixture f(10, Relay);
    f.open();
    // Spies made after open() record only what the click emits.
    QSignalSpy bib(&f.check, &DataCheck::bibShown);
    QSignalSpy position(&f.check, &DataCheck::positionShown);
    QSignalSpy tip(&f.check, &DataCheck::tipShown);
    QSignalSpy detail(&f.check, &DataCheck::detailOpenChanged);

    // Row 1 is team 0123, since the rows are ordered 0051, 0123. The chip bib is the column number
    // followed by the team's last three digits: column 2 gives 2123.
    f.check.DBGrid3CellClick(1, column);

    QVERIFY(f.dialogs.errors.isEmpty());
    QCOMPARE(position.at(0).at(0).toString(), QString::number(column));
    QCOMPARE(bib.at(0).at(0).toString(), QStringLiteral("0123"));
    QCOMPARE(detail.at(0).at(0).toBool(), true);
    QCOMPARE(f.check.chip1(), chip);
    QCOMPARE(tip.at(0).at(0).toString(), chip);
    // The start is the team's.
    QCOMPARE(f.check.startText(), QStringLiteral("10:00:00.000"));
    QCOMPARE(f.dm.Qtemp.lines(), (QStringList{"select startedtime from result where tcode = '202612140'",
                                               "and zek = '0123'"}));
    QCOMPARE(shownRows(f.check.passings()), passings);
    // Opening the detail stops the refresh timer.
    QVERIFY(!f.timer.isActive());
}

void TestDataCheck::twoChipsShowBoth()
{
    Fixture f(1, Individual);
    f.open();
    QSignalSpy tip(&f.check, &DataCheck::tipShown);

    // Row 1 of the bib-ordered grid is 0002; init() adds chip 1102 for it.
    f.check.DBGrid1CellClick(1); // 0002, chips 1002 and 1102

    // Compared as a set because which chip lands in chip1 and which in chip2 is not fixed.
    const QSet<QString> chips{f.check.chip1(), f.check.chip2()};
    QCOMPARE(chips, (QSet<QString>{"1002", "1102"}));
    QCOMPARE(tip.at(0).at(0).toString(), f.check.chip1());
    QCOMPARE(f.dm.Qtagdata.lines(),
             (QStringList{"select * from tag_data where tcode = '202612130'",
                          QStringLiteral("and (id ='%1' or id = '%2')").arg(f.check.chip1(), f.check.chip2())}));
    // Both chips' passings of this tournament, none of the relay's.
    QStringList rows = shownRows(f.check.passings());
    // Sorted because the passing query has no ORDER BY.
    rows.sort();
    QCOMPARE(rows, (QStringList{"36359500|36360500|36360000||1|1002|202612130",
                                "36360500|36361500|36361000||1|1102|202612130"}));
}

void TestDataCheck::passingTime_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("rt");
    QTest::addColumn<QString>("timeOfDay");
    QTest::addColumn<QString>("elapsed");

    // rt 36300000 ms is 10:05:00; minus the 10:00:00 start it gives an elapsed 5:00.0000, with or
    // without a fourth start decimal.
    QTest::newRow("start with three decimals") << "10:00:00.000" << 36300000 << "10:05:00.0000" << "    5:00.0000";
    QTest::newRow("start with four decimals") << "10:00:00.0000" << 36300000 << "10:05:00.0000" << "    5:00.0000";
    QTest::newRow("passing with milliseconds") << "10:00:00.000" << 36303457 << "10:05:03.4570" << "    5:03.4570";
    // 10:05:00.0 minus 09:00:00.5 is 1:04:59.5, so hours appear once the gap passes an hour.
    QTest::newRow("over an hour") << "09:00:00.5000" << 36300000 << "10:05:00.0000" << " 1:04:59.5000";
    // 10:05:00 minus 10:05:01 gives -1.0000, shown as a negative number of seconds.
    QTest::newRow("passing before the start") << "10:05:01.0000" << 36300000 << "10:05:00.0000" << "       -1.0000";
    // No start: the time of day itself.
    QTest::newRow("empty start") << "" << 36300000 << "10:05:00.0000" << "10:05:00.0000";
}

void TestDataCheck::passingTime()
{
    QFETCH(QString, start);
    QFETCH(int, rt);
    QFETCH(QString, timeOfDay);
    QFETCH(QString, elapsed);
    // Changed before the Fixture is built, so the detail reads the new start and rt; an empty
    // start is stored as ''.
    m_db->exec(QStringLiteral("UPDATE result SET startedtime = '%1' WHERE tcode = '202612130' AND zek = '0001';\n"
                              "UPDATE tag_data SET rt = %2 WHERE id = 1001")
                   .arg(start)
                   .arg(rt));
    Fixture f(1, Individual);
    f.open();
    // Opens the detail for 0001, loading its start and the single passing of chip 1001.
    f.check.DBGrid1CellClick(0);
    QCOMPARE(f.check.startText(), start);
    QSignalSpy tip(&f.check, &DataCheck::tipShown);
    QSignalSpy shownElapsed(&f.check, &DataCheck::elapsedShown);
    QSignalSpy both(&f.check, &DataCheck::startAndPassingShown);

    // Row 0 of the passings grid is the one passing of chip 1001.
    f.check.DBGrid2CellClick(0);

    QVERIFY(f.dialogs.errors.isEmpty());
    QCOMPARE(tip.at(0).at(0).toString(), timeOfDay);
    QCOMPARE(shownElapsed.at(0).at(0).toString(), elapsed);
    // The start as stored, without a fourth decimal added.
    QCOMPARE(both.at(0).at(0).toString(), start + QLatin1Char('/') + timeOfDay);
}

void TestDataCheck::emptyDetail_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("removeResult");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<int>("passings");

    // Row 20 is 0099, which has a start but no chip, so the detail opens with no chip and no
    // passings.
    QTest::newRow("bib without chips") << 20 << "" << "" << 0;
    // The result program removed the entry after the grid was filled.
    QTest::newRow("bib without result row") << 0 << "0001" << "1001" << 1;
}

void TestDataCheck::emptyDetail()
{
    QFETCH(int, row);
    QFETCH(QString, removeResult);
    QFETCH(QString, chip);
    QFETCH(int, passings);
    Fixture f(1, Individual);
    f.open();
    // Deleted after the grid is filled, so 0001 is still listed but its result row is gone when
    // the detail reads the start.
    if (!removeResult.isEmpty())
        m_db->exec(QStringLiteral("DELETE FROM result WHERE tcode = '202612130' AND zek = '%1'").arg(removeResult));
    QSignalSpy tip(&f.check, &DataCheck::tipShown);

    f.check.DBGrid1CellClick(row);

    QVERIFY2(f.dialogs.errors.isEmpty(), qPrintable(f.dialogs.errors.join(QLatin1Char('\n'))));
    QVERIFY(f.check.detailOpen());
    QCOMPARE(tip.at(0).at(0).toString(), chip);
    QCOMPARE(f.check.chip2(), QString());
    // With the result row gone the start is empty rather than an error.
    QCOMPARE(f.check.startText(), removeResult.isEmpty() ? QStringLiteral("10:00:00.0000") : QString());
    QCOMPARE(f.check.passings().rowCount(), passings);
    if (passings > 0) {
        QSignalSpy shownElapsed(&f.check, &DataCheck::elapsedShown);
        f.check.DBGrid2CellClick(0);
        // Without a start the elapsed field shows the time of day, 10:05:00.0000.
        QCOMPARE(shownElapsed.at(0).at(0).toString(), QStringLiteral("10:05:00.0000"));
        QVERIFY(f.dialogs.errors.isEmpty());
    }
}

void TestDataCheck::detailHoldsTheRefreshUntilClosed()
{
    Fixture f(1, Individual);
    // A 20 ms interval lets refreshes happen within the test's waits.
    f.timer.setInterval(20);
    f.open();
    QSignalSpy reopened(&f.check, &DataCheck::resultsReopened);
    // Waiting for one reopen shows that the timer drives the refresh before the detail is opened.
    QTRY_VERIFY_WITH_TIMEOUT(reopened.size() >= 1, 30000);

    f.check.DBGrid1CellClick(0);
    QVERIFY(!f.timer.isActive());
    // Rows added now stay out of the grid while the detail is open.
    m_db->exec(QStringLiteral("INSERT INTO result (tcode, zek, class1, startedtime, status) VALUES "
                              "('202612130', '0000', 1, '10:00:00.0000', 'T')"));
    reopened.clear();
    // 200 ms is about ten refresh intervals, so a running timer would have reopened by now.
    QTest::qWait(200);
    QCOMPARE(reopened.size(), 0);
    QCOMPARE(f.check.individualResults().rowCount(), 21);

    QSignalSpy detail(&f.check, &DataCheck::detailOpenChanged);
    // Closing the detail restarts the timer, and the next refresh picks up bib 0000.
    f.check.CuteButton2Click();
    QCOMPARE(detail.at(0).at(0).toBool(), false);
    QVERIFY(!f.check.detailOpen());
    QVERIFY(f.timer.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(f.check.individualResults().rowCount(), 22, 30000);
    // 0000 sorts before 0001, so the new row is first.
    QCOMPARE(f.check.individualResults().data(f.check.individualResults().index(0, 0)).toString(),
             QStringLiteral("0000"));
}

// Refreshes that keep failing say so once; a refresh that works ends the
// outage, and the next failure is told again.
void TestDataCheck::oneErrorPerOutage()
{
    Fixture f(1, Individual);
    f.open();
    // Counts timer ticks to show that refreshes keep running while no further error is reported.
    QSignalSpy ticks(&f.timer, &QTimer::timeout);
    QSignalSpy reopened(&f.check, &DataCheck::resultsReopened);
    f.timer.setInterval(20);
    // Renaming the table makes every refresh query fail until it is renamed back.
    m_db->exec(QStringLiteral("RENAME TABLE result TO result_away"));
    QTRY_COMPARE_WITH_TIMEOUT(f.dialogs.errors.size(), 1, 30000);
    QVERIFY2(f.dialogs.errors.first().contains(QStringLiteral("result")),
             qPrintable(f.dialogs.errors.first()));
    // Many more refreshes fail meanwhile, without a word.
    const qsizetype ticked = ticks.size();
    // 25 more ticks at 20 ms each, all failing without a second dialog.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= ticked + 25, 30000);
    QCOMPARE(f.dialogs.errors.size(), 1);
    // The rows shown before stay.
    QCOMPARE(f.check.individualResults().rowCount(), 21);

    m_db->exec(QStringLiteral("RENAME TABLE result_away TO result"));
    // A successful reopen ends the outage, so the next failure is reported again.
    QTRY_VERIFY_WITH_TIMEOUT(reopened.size() >= 1, 30000);
    m_db->exec(QStringLiteral("RENAME TABLE result TO result_away"));
    QTRY_COMPARE_WITH_TIMEOUT(f.dialogs.errors.size(), 2, 30000);
    // Restores the table because later tests share this database.
    m_db->exec(QStringLiteral("RENAME TABLE result_away TO result"));
}

void TestDataCheck::windowOnRealWidgets()
{
    TFdatacheck window;
    const TFdatacheckUi &ui = window.ui();
    QCOMPARE(window.windowTitle(), QStringLiteral("Fdatacheck"));
    QCOMPARE(window.size(), QSize(586, 720));
    QCOMPARE(ui.Timer1->interval(), 5000);
    QVERIFY(!ui.Timer1->isActive());
    QCOMPARE(ui.Panel1->height(), 0);
    QCOMPARE(ui.CuteButton2->text(), QStringLiteral("閉じる"));

    TDM1 dm;
    StationState state;
    state.GameCode = Individual;
    state.EventKind = 1;
    RecordingDialogService dialogs;
    // The logic uses the window's own Timer1, so showing and hiding the window starts and stops
    // the refresh.
    DataCheck check(dm, state, *ui.Timer1, dialogs);
    window.attach(check, dialogs);
    // Never shown, the window reads nothing.
    ui.Timer1->setInterval(20);
    QVERIFY(!ui.Timer1->isActive());
    QVERIFY(!dm.Qdatack.isOpen());
    QVERIFY(!window.isVisible());

    // Showing the window starts the timer and shows the individual grid, since event kind is 1.
    window.CuteButton3Click();
    QVERIFY(window.isVisible());
    QVERIFY(ui.Timer1->isActive());
    QVERIFY(ui.DBGrid1->isVisible());
    QVERIFY(!ui.DBGrid3->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(ui.DBGrid1->model()->rowCount(), 21, 30000);

    // A refresh goes back to the first row.
    ui.DBGrid1->setCurrentIndex(ui.DBGrid1->model()->index(5, 2));
    // The 20 ms refresh moves the current cell from row 5 back to row 0.
    QTRY_COMPARE_WITH_TIMEOUT(ui.DBGrid1->currentIndex().row(), 0, 30000);

    // Any column of row 1 opens the detail for 0002; the panel grows from 0 to 262 pixels and the
    // timer stops.
    clickCell(*ui.DBGrid1, 1, 3);
    QVERIFY(dialogs.errors.isEmpty());
    QCOMPARE(ui.Panel1->height(), 262);
    QVERIFY(!ui.Timer1->isActive());
    QCOMPARE(ui.Edit1->text(), QStringLiteral("0002"));
    QVERIFY(ui.Edit2->text() == QLatin1String("1002") || ui.Edit2->text() == QLatin1String("1102"));
    QCOMPARE(ui.DBGrid2->model()->rowCount(), 2);

    // Changed before the click so the detail reads a three-decimal start, which Edit5 keeps as
    // stored.
    m_db->exec(QStringLiteral("UPDATE result SET startedtime = '10:00:00.000' WHERE tcode = '202612130' AND zek = '0001'"));
    clickCell(*ui.DBGrid1, 0, 0);
    QCOMPARE(ui.Edit1->text(), QStringLiteral("0001"));
    QCOMPARE(ui.Edit2->text(), QStringLiteral("1001"));
    // Clicking the passing replaces the chip in Edit2 with its time of day; Edit3 gets the elapsed
    // 5:00.
    clickCell(*ui.DBGrid2, 0, 4);
    QCOMPARE(ui.Edit2->text(), QStringLiteral("10:05:00.0000"));
    QCOMPARE(ui.Edit3->text(), QStringLiteral("    5:00.0000"));
    QCOMPARE(ui.Edit5->text(), QStringLiteral("10:00:00.000/10:05:00.0000"));

    // The close button shrinks the panel back to 0 and restarts the refresh.
    QTest::mouseClick(ui.CuteButton2, Qt::LeftButton);
    QCOMPARE(ui.Panel1->height(), 0);
    QVERIFY(ui.Timer1->isActive());

    // Closing only hides the window, and the refresh waits until it is shown again.
    window.close();
    QVERIFY(!window.isVisible());
    QVERIFY(!ui.Timer1->isActive());
    window.CuteButton3Click();
    QVERIFY(ui.Timer1->isActive());
    QVERIFY(dialogs.errors.isEmpty());
}

void TestDataCheck::relayWindowOnRealWidgets()
{
    TFdatacheck window;
    const TFdatacheckUi &ui = window.ui();
    TDM1 dm;
    StationState state;
    state.GameCode = Relay;
    state.EventKind = 10;
    RecordingDialogService dialogs;
    DataCheck check(dm, state, *ui.Timer1, dialogs);
    window.attach(check, dialogs);
    // Stale text in Edit2 must be replaced by the chip of the clicked leg.
    ui.Edit2->setText(QStringLiteral("left over"));

    window.CuteButton3Click();
    QVERIFY(ui.DBGrid3->isVisible());
    QVERIFY(!ui.DBGrid1->isVisible());
    // Only 0051 and 0123 have four legs, so the relay grid shows two rows.
    QTRY_COMPARE_WITH_TIMEOUT(ui.DBGrid3->model()->rowCount(), 2, 30000);

    // Column 2 of team 0123 gives leg bib 2123; Edit4 shows the column number.
    clickCell(*ui.DBGrid3, 1, 2);
    QCOMPARE(ui.Edit4->text(), QStringLiteral("2"));
    QCOMPARE(ui.Edit1->text(), QStringLiteral("0123"));
    QCOMPARE(ui.Edit2->text(), QStringLiteral("2123"));
    QCOMPARE(ui.Panel1->height(), 262);
    QCOMPARE(ui.DBGrid2->model()->rowCount(), 1);
    clickCell(*ui.DBGrid2, 0, 0);
    // rt 36600000 is 10:10:00; minus the team start 10:00:00.000 gives 10:00.0000.
    QCOMPARE(ui.Edit3->text(), QStringLiteral("   10:00.0000"));
    QCOMPARE(ui.Edit5->text(), QStringLiteral("10:00:00.000/10:10:00.0000"));
    QVERIFY(dialogs.errors.isEmpty());
}

QTEST_MAIN(TestDataCheck)
#include "tst_datacheck.moc"
