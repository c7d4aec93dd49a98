// The registration panel of the real station (main window offscreen, demo race
// database): chips registered by reading them through the reader emulator,
// and the panel's menu item and buttons pressed as the operator does.

#include "EmulatorProcess.h"
#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "window/Station.h"
#include "window/TForm5.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int ReaderPort = 3;

// The grid as the operator sees it: the titles, then each row's shown cells joined by '|'.
QStringList shown(const QTableView &grid)
{
    const QAbstractItemModel &model = *grid.model();
    const QHeaderView &header = *grid.horizontalHeader();
    QStringList titles;
    QList<int> columns;
    for (int visual = 0; visual < header.count(); ++visual) {
        const int column = header.logicalIndex(visual);
        if (!grid.isColumnHidden(column)) {
            columns << column;
            titles << model.headerData(column, Qt::Horizontal).toString();
        }
    }
    QStringList rows{titles.join(u'|')};
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        for (int column : columns)
            cells << model.data(model.index(row, column)).toString();
        rows << cells.join(u'|');
    }
    return rows;
}

const QString Titles = QStringLiteral("id|zek|tagcode|表記");

} // namespace

class TstRegistrationPanel final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void registrationsThroughTheReader();
    void bibsGetNoMoreChipsThanAllowed_data();
    void bibsGetNoMoreChipsThanAllowed();
    void deleteExportAndClear();

private:
    void startStation();

    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingDialogService m_dialogs;
    std::unique_ptr<Station> m_station;
};

void TstRegistrationPanel::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>(true);
}

void TstRegistrationPanel::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_dialogs = RecordingDialogService();
    // The reader frame lists COM3 as item 1; no output port is chosen.
    QFile settings(m_dir->filePath(QStringLiteral("Lapix.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Port]\nPorttag=1\nPorttmr=0\n");
}

void TstRegistrationPanel::cleanup()
{
    // The reader library keeps a port until it is closed: the next test opens it again.
    if (m_station && m_station->form().ui().bClose->isEnabled()) {
        m_station->form().ui().bClose->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_station->form().ui().bOpen->isEnabled(), 30000);
    }
    m_station.reset();
}

void TstRegistrationPanel::startStation()
{
    m_station = std::make_unique<Station>(m_dialogs, m_dir->filePath(QStringLiteral("Lapix.ini")));
    m_station->form().show();
    QCOMPARE(m_dialogs.errors, QStringList());
}

void TstRegistrationPanel::registrationsThroughTheReader()
{
    m_db->exec(QStringLiteral("DELETE FROM tagid_zek"));
    // Three new chips, then the first one again.
    const QString scenario = m_dir->filePath(QStringLiteral("reads.csv"));
    QFile reads(scenario);
    QVERIFY(reads.open(QIODevice::WriteOnly));
    reads.write("36000000,5001,S,1\n36000300,5001,E,1\n36001000,5002,S,1\n36001300,5002,E,1\n"
                "36002000,5003,S,1\n36002300,5003,E,1\n36010000,5001,S,1\n36010300,5001,E,1\n");
    reads.close();
    EmulatorProcess emulator;
    QVERIFY(emulator.start(ReaderPort, {QStringLiteral("--scenario"), scenario, QStringLiteral("--burst"),
                                        QStringLiteral("--no-pacing")}));

    startStation();
    const TForm5Ui &ui = m_station->form().ui();
    QVERIFY(!ui.Panel4->isVisible());
    ui.CkBtip->click();
    QVERIFY(ui.Panel4->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(shown(*ui.DBGrid1), QStringList{Titles}, 30000);
    // Two chips to a bib, from bib 12.
    ui.intEd1->setValue(12);
    ui.SpE1->setValue(2);

    QCOMPARE(ui.cbTagPort->currentText(), QStringLiteral("COM%1").arg(ReaderPort));
    QVERIFY(ui.cbLineRole->isEnabled());
    ui.bOpen->click();
    // The open reader has taken its role on the line: the box waits for the next Open.
    QVERIFY(!ui.cbLineRole->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.infos, QStringList{QStringLiteral("既に登録済みのチップです。")}, 60000);

    // Newest registration of the highest bib first; the list is read again beside the chip path.
    QTRY_COMPARE_WITH_TIMEOUT(
        shown(*ui.DBGrid1), (QStringList{Titles, "5003|0013|5003|3", "5002|0012|5002|2", "5001|0012|5001|1"}),
        30000);
    QCOMPARE(ui.DBGrid1->currentIndex().row(), 0);
    QCOMPARE(ui.intEd1->value(), 13);
    QCOMPARE(ui.intEdnum->value(), 4);
    QCOMPARE(ui.Edit4->text(), QStringLiteral("insert into tagid_zek (id,zek,tagname,tagcode,num,bunrui)\r\n"
                                              "values('5003','0013','3','5003','3',0)\r\n"));
    QCOMPARE(m_dialogs.errors, QStringList());

    ui.bClose->click();
    QTRY_VERIFY_WITH_TIMEOUT(ui.bOpen->isEnabled(), 30000);
    QVERIFY(ui.cbLineRole->isEnabled());
}

// A bib never gets more chips than "繰上り" allows, wherever the counter
// points (set back by a deletion or by hand, or as a restart leaves it); the
// start signals 0 and 1 are never registered.
void TstRegistrationPanel::bibsGetNoMoreChipsThanAllowed_data()
{
    QTest::addColumn<QString>("list"); // rows of tagid_zek before the station starts: chip,bib,number
    QTest::addColumn<int>("chipsPerBib");
    QTest::addColumn<int>("nextBib"); // intEd1 before the reads, 0: as the start left it
    QTest::addColumn<int>("nextNumber"); // intEdnum likewise
    QTest::addColumn<QList<int>>("chips"); // read in this order
    QTest::addColumn<QStringList>("added"); // chip|bib|number
    QTest::addColumn<QString>("said"); // Edit4's note before the last statement, or none

    QTest::newRow("a full bib is passed over (繰上り 2)")
        << "5001,0012,1 5002,0012,2" << 2 << 12 << 3 << QList<int>{5003} << QStringList{"5003|0013|3"}
        << QStringLiteral("0012 はチップ登録済みのため 0013 に登録しました。");
    QTest::newRow("a bib with one chip takes a second (繰上り 2)")
        << "5001,0012,1" << 2 << 12 << 2 << QList<int>{5002, 5003}
        << QStringList{"5002|0012|2", "5003|0013|3"} << QString();
    QTest::newRow("every full bib after the counter is passed over")
        << "5101,0101,1 5102,0102,2 5103,0103,3" << 1 << 101 << 4 << QList<int>{5104}
        << QStringList{"5104|0104|4"} << QStringLiteral("0101 はチップ登録済みのため 0104 に登録しました。");
    QTest::newRow("a restart goes on from the list")
        << "5001,0012,1 5002,0013,2" << 2 << 0 << 0 << QList<int>{5003, 5004}
        << QStringList{"5003|0013|3", "5004|0014|4"} << QString();
    QTest::newRow("start signals are not chips")
        << "" << 1 << 0 << 0 << QList<int>{0, 1, 5001} << QStringList{"5001|0001|1"} << QString();
}

void TstRegistrationPanel::bibsGetNoMoreChipsThanAllowed()
{
    QFETCH(QString, list);
    QFETCH(int, chipsPerBib);
    QFETCH(int, nextBib);
    QFETCH(int, nextNumber);
    QFETCH(QList<int>, chips);
    QFETCH(QStringList, added);
    QFETCH(QString, said);

    m_db->exec(QStringLiteral("DELETE FROM tagid_zek"));
    QStringList before;
    for (const QString &row : list.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList v = row.split(u',');
        m_db->exec(QStringLiteral("INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
                                  " (%1,'%2','%3',%1,%3,0)")
                       .arg(v[0], v[1], v[2]));
        before << v[0] + u'|' + v[1] + u'|' + v[2];
    }
    const QString scenario = m_dir->filePath(QStringLiteral("reads.csv"));
    QFile reads(scenario);
    QVERIFY(reads.open(QIODevice::WriteOnly));
    int time = 36000000;
    for (int chip : chips) {
        reads.write(QByteArray::number(time) + ',' + QByteArray::number(chip) + ",S,1\n"
                    + QByteArray::number(time + 300) + ',' + QByteArray::number(chip) + ",E,1\n");
        time += 1000;
    }
    reads.close();
    EmulatorProcess emulator;
    QVERIFY(emulator.start(
        ReaderPort,
        {QStringLiteral("--scenario"), scenario, QStringLiteral("--burst"), QStringLiteral("--no-pacing")}));

    startStation();
    const TForm5Ui &ui = m_station->form().ui();
    ui.CkBtip->click();
    ui.SpE1->setValue(chipsPerBib);
    if (nextBib > 0) {
        ui.intEd1->setValue(nextBib);
        ui.intEdnum->setValue(nextNumber);
    }
    ui.bOpen->click();

    const QString rows = QStringLiteral("SELECT id,zek,num FROM tagid_zek ORDER BY num");
    QTRY_COMPARE_WITH_TIMEOUT(m_db->rows(rows).size(), before.size() + added.size(), 60000);
    QCOMPARE(m_db->rows(rows), before + added);
    // Edit4 follows the chip path's thread: it shows the last registration once its line has arrived.
    const QString last = QStringLiteral("values('%1','%2','%3'")
                             .arg(added.last().section(u'|', 0, 0), added.last().section(u'|', 1, 1),
                                  added.last().section(u'|', 2, 2));
    QTRY_VERIFY2_WITH_TIMEOUT(ui.Edit4->text().contains(last), qPrintable(ui.Edit4->text()), 60000);
    const QString edit4 = ui.Edit4->text();
    QVERIFY2(edit4.startsWith(said.isEmpty() ? QStringLiteral("insert into")
                                             : said + QStringLiteral("\r\ninsert into")),
             qPrintable(edit4));
    QCOMPARE(m_dialogs.errors, QStringList());
}

void TstRegistrationPanel::deleteExportAndClear()
{
    m_db->exec(QStringLiteral("DELETE FROM tagid_zek;\n"
                              "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
                              " (1001,'0001','1',1001,1,0), (1002,'0002','2',1002,2,0), (1003,'0002','3',1003,3,0)"));
    startStation();
    const TForm5Ui &ui = m_station->form().ui();
    ui.CkBtip->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        shown(*ui.DBGrid1), (QStringList{Titles, "1003|0002|1003|3", "1002|0002|1002|2", "1001|0001|1001|1"}),
        30000);

    // The row the operator chose goes; the counters follow the new top row.
    ui.DBGrid1->selectRow(1);
    ui.N1->trigger();
    QCOMPARE(shown(*ui.DBGrid1), (QStringList{Titles, "1003|0002|1003|3", "1001|0001|1001|1"}));
    QCOMPARE(ui.intEd1->value(), 4);
    QCOMPARE(ui.intEdnum->value(), 4);

    // Switching registration off reads the list again too.
    m_db->exec(QStringLiteral("INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
                              " (1004,'0003','4',1004,4,0)"));
    ui.CkBtip->click();
    QVERIFY(!ui.Panel4->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(shown(*ui.DBGrid1).value(1), QStringLiteral("1004|0003|1004|4"), 30000);
    ui.CkBtip->click();

    m_dialogs.saveAnswer = m_dir->filePath(QStringLiteral("chips.txt"));
    ui.CuteButton5->click();
    QFile text(m_dialogs.saveAnswer);
    QTRY_VERIFY_WITH_TIMEOUT(text.exists(), 30000);
    QVERIFY(text.open(QIODevice::ReadOnly));
    QCOMPARE(text.readAll(), QByteArray("1,1001,0001,1,\r\n3,1003,0002,1,\r\n4,1004,0003,1,\r\n"));

    // Offscreen there is no desktop: nothing is opened and the message names the workbook.
    QTRY_VERIFY_WITH_TIMEOUT(ui.CuteButton7->isEnabled(), 30000);
    ui.CuteButton7->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs.infos.size(), 1, 30000);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Lapix");
    const QStringList books = QDir(folder).entryList({QStringLiteral("chips-*.xlsx")}, QDir::Files, QDir::Time);
    QVERIFY(!books.isEmpty());
    QCOMPARE(m_dialogs.infos, QStringList{QStringLiteral("エクセルデータ作成が終了しました。\n") + folder + u'/' + books.first()});

    // "初期化": everything goes at once, the counters stay.
    ui.CuteButton4->click();
    QTRY_COMPARE_WITH_TIMEOUT(shown(*ui.DBGrid1), QStringList{Titles}, 30000);
    QCOMPARE(m_db->value(QStringLiteral("SELECT COUNT(*) FROM tagid_zek")), QStringLiteral("0"));
    QCOMPARE(ui.intEd1->value(), 4);
    QCOMPARE(ui.intEdnum->value(), 4);
    QCOMPARE(m_dialogs.errors, QStringList());
}

QTEST_MAIN(TstRegistrationPanel)
#include "tst_registrationpanel.moc"
