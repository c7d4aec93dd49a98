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
    ui.bOpen->click();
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
