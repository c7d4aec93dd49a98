// The registration list's deletions and the chip-list exports on a fresh race
// database: the text file's bytes, the workbook's cells and formats read back
// from the file itself, and what the operator is told when the workbook can or
// cannot be opened.

#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "core/Cp932.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "tools/ChipListExport.h"
#include "tools/DocumentOpener.h"
#include "tools/TipRegistration.h"
#include "window/TForm5.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <memory>

namespace {

// Chip 1234 is registered as number 7 to bib 0012; rows inserted out of order.
const QString Chips = QStringLiteral(
    "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
    " (1234,'0012','7',1234,7,0), (5,'0001','ア2',5,2,0), (88,'0100','10',88,10,0)");
// Chip 300 is registered to three bibs. Rows 1 and 2 are neighbours by number and share it, while
// row 4 repeats it after chip 301 has come between. The text export keeps every row whole, but the
// workbook shortens only row 2.
const QString SameChipTwice = QStringLiteral(
    "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
    " (300,'0003','1',300,1,0), (300,'0004','2',300,2,0), (301,'0004','3',301,3,0), (300,'0005','4',300,4,0)");

// One cell of a workbook: its text and the number format of its style.
struct Cell
{
    // The shared string itself when the cell refers to the shared-string table, otherwise the raw
    // content of its <v>.
    QString text;
    QString format;
    // The defaulted equality compares text and format, so comparing two cell maps checks both.
    bool operator==(const Cell &other) const = default;
};

// Runs the system unzip with -p, which prints one member of the archive to standard output. A
// missing member, a nonzero exit or no end within 30 s gives an empty array, and the readers below
// then find nothing in it.
QByteArray unzipped(const QString &zip, const char *member)
{
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, QLatin1String(member)});
    if (!unzip.waitForFinished(30000) || unzip.exitCode() != 0)
        return {};
    return unzip.readAllStandardOutput();
}

// The text of every <t> inside each element named item, in order.
QStringList texts(const QByteArray &xml, QLatin1StringView item)
{
    QStringList out;
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        r.readNext();
        // Each item start opens a new entry, so several <t> runs inside one item join into one
        // string. For example, <si><r><t>ア</t></r><r><t>2</t></r></si> gives "ア2".
        if (r.isStartElement() && r.name() == item)
            out << QString();
        else if (r.isStartElement() && r.name() == QLatin1String("t"))
            out.last() += r.readElementText();
    }
    return out;
}

// A workbook as written, read from its XML parts: cells by reference
// ("A1"), and the number format of each column from A to D.
struct Workbook
{
    QMap<QString, Cell> cells;
    QStringList columnFormats;

    static Workbook read(const QString &path)
    {
        Workbook book;
        // A cell with t="s" holds an index into this list instead of its text.
        const QStringList shared = texts(unzipped(path, "xl/sharedStrings.xml"), QLatin1String("si"));

        // Number formats by id: the two built-in ones that matter, then the workbook's own.
        QMap<int, QString> formats{{0, QStringLiteral("General")}, {49, QStringLiteral("@")}};
        // Indexed by a cell's s attribute: the n-th <xf> inside <cellXfs> is style n.
        QStringList styleFormats; // cellXfs: the format of each style
        QXmlStreamReader styles(unzipped(path, "xl/styles.xml"));
        // Other sections, such as cellStyleXfs, also contain <xf> elements. Only those inside
        // cellXfs may be counted, or the style indexes would shift.
        bool inCellXfs = false;
        while (!styles.atEnd()) {
            styles.readNext();
            // Attributes are read for every token; end elements have none, and then every lookup
            // below gives empty or 0.
            const QXmlStreamAttributes a = styles.attributes();
            // The start and end tokens both carry this name, so the flag is set at <cellXfs> and
            // cleared at </cellXfs>.
            if (styles.name() == QLatin1String("cellXfs"))
                inCellXfs = styles.isStartElement();
            else if (styles.isStartElement() && styles.name() == QLatin1String("numFmt"))
                formats.insert(a.value(QLatin1String("numFmtId")).toInt(), a.value(QLatin1String("formatCode")).toString());
            else if (inCellXfs && styles.isStartElement() && styles.name() == QLatin1String("xf"))
                styleFormats << formats.value(a.value(QLatin1String("numFmtId")).toInt(), QStringLiteral("?"));
        }

        QXmlStreamReader sheet(unzipped(path, "xl/worksheets/sheet1.xml"));
        // All four columns start empty, so a column with no <col> element compares as "" rather
        // than being absent.
        book.columnFormats = QStringList(4, QString());
        while (!sheet.atEnd()) {
            sheet.readNext();
            if (!sheet.isStartElement())
                continue;
            const QXmlStreamAttributes a = sheet.attributes();
            // A cell with no s attribute gets style 0, the first <xf>.
            const int style = a.value(QLatin1String("s")).toInt();
            if (sheet.name() == QLatin1String("col")) {
                // A <col min max style> covers a span of columns. For example, min=1 max=4 style=1
                // gives A to D the format of style 1; columns past D are ignored.
                for (int c = a.value(QLatin1String("min")).toInt(); c <= a.value(QLatin1String("max")).toInt(); ++c)
                    if (c >= 1 && c <= 4)
                        book.columnFormats[c - 1] = styleFormats.value(a.value(QLatin1String("style")).toInt());
            } else if (sheet.name() == QLatin1String("c")) {
                const QString ref = a.value(QLatin1String("r")).toString();
                const bool isShared = a.value(QLatin1String("t")) == QLatin1String("s");
                // Moves into the cell to its value. For a shared cell that value is the index into
                // shared.
                sheet.readNextStartElement(); // <v>
                const QString v = sheet.readElementText();
                // An index or style outside its list gives an empty string rather than a failure.
                book.cells.insert(ref, {isShared ? shared.value(v.toInt()) : v, styleFormats.value(style)});
            }
        }
        return book;
    }
};

// Built-in number format 49, which the formats map in Workbook::read names "@".
const QString TextFormat = QStringLiteral("@");

// Turns "ref=text" pairs into expected cells, each in text format. Only the first '=' splits the
// pair, so a text containing '=' stays whole.
QMap<QString, Cell> textCells(const QStringList &refsAndTexts)
{
    QMap<QString, Cell> cells;
    for (const QString &pair : refsAndTexts)
        cells.insert(pair.section(u'=', 0, 0), {pair.section(u'=', 1), TextFormat});
    return cells;
}

// A missing or unreadable file reads as empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A launcher standing in for xdg-open: a shell script of the given body.
QString launcher(const QTemporaryDir &dir, const QByteArray &body)
{
    // The script's "$1" is the workbook path that the opener passes.
    const QString path = dir.filePath(QStringLiteral("launcher"));
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // Made executable for the owner so it can be run as a program directly.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// Lets Cell be held in a QVariant.
Q_DECLARE_METATYPE(Cell)

class TstChipList final : public QObject
{
    Q_OBJECT

private slots:
    // One race database and one data module serve every test function and row.
    void initTestCase();
    // Runs before each test function and each data row.
    void init();

    void textExport_data();
    void textExport();
    void textExportCancelled();
    void textExportUnwritable();
    void longListProgressAndReadFailure();

    void workbookCells_data();
    void workbookCells();
    void workbookOpened_data();
    void workbookOpened();
    void everyExportIsANewWorkbook();
    void workbookFolderUnwritable();

    void deleteOneOrAll_data();
    void deleteOneOrAll();
    void clearAllWhileReading_data();
    void clearAllWhileReading();

private:
    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    // Replaced in init(); the old temporary folder is removed together with the files an earlier
    // row wrote.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstChipList::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
    m_dm->setNames();
}

void TstChipList::init()
{
    // Every row starts with no chips registered.
    m_db->exec(QStringLiteral("DELETE FROM tagid_zek"));
    m_dir = std::make_unique<QTemporaryDir>();
}

void TstChipList::textExport_data()
{
    QTest::addColumn<QString>("chips");
    QTest::addColumn<QByteArray>("bytes");

    // Before the export the file holds 200 'x' bytes. An empty result therefore shows that those
    // bytes were replaced.
    QTest::newRow("empty list: empty file") << QString() << QByteArray();
    // "ア" is 0x83 0x41 in Shift-JIS; every line ends ",1," and CR LF, the last too.
    QTest::newRow("by registration number, zeros kept, Shift-JIS")
        << Chips << QByteArray("\x83\x41" "2,5,0001,1,\r\n7,1234,0012,1,\r\n10,88,0100,1,\r\n");
    // Every line carries its own number, id and bib, even where the chip repeats the line before
    // it.
    QTest::newRow("the same chip twice: every row whole")
        << SameChipTwice << QByteArray("1,300,0003,1,\r\n2,300,0004,1,\r\n3,301,0004,1,\r\n4,300,0005,1,\r\n");
}

void TstChipList::textExport()
{
    QFETCH(QString, chips);
    QFETCH(QByteArray, bytes);
    if (!chips.isEmpty())
        m_db->exec(chips);
    // A file of that name is replaced, not appended to.
    const QString file = m_dir->filePath(QStringLiteral("chips.txt"));
    // Stale content is written first, so appending or a partial overwrite would show in the
    // comparison below.
    QFile old(file);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(QByteArray(200, 'x'));
    old.close();

    RecordingDialogService dialogs;
    // The path the save dialog answers with.
    dialogs.saveAnswer = file;
    ChipListExport chipList(*m_dm, dialogs, m_dir->filePath(QStringLiteral("books")), nullptr);
    QSignalSpy finished(&chipList, &ChipListExport::finished);
    // The text export: it asks for a file in the dialog SD1 and then writes in the background.
    chipList.CuteButton5Click();

    QCOMPARE(dialogs.saveDialogs, QStringList{QStringLiteral("SD1")});
    // The export reports the end through finished, so the test waits for that signal before
    // reading the file.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(contentOf(file), bytes);
    // A text export that succeeds shows no dialog at all.
    QCOMPARE(dialogs.infos + dialogs.errors, QStringList());
}

void TstChipList::textExportCancelled()
{
    m_db->exec(Chips);
    RecordingDialogService dialogs; // answers the dialog with cancel
    ChipListExport chipList(*m_dm, dialogs, m_dir->filePath(QStringLiteral("books")), nullptr);
    QSignalSpy progress(&chipList, &ChipListExport::progress);
    chipList.CuteButton5Click();

    QCOMPARE(dialogs.saveDialogs, QStringList{QStringLiteral("SD1")});
    // Neither the chosen file nor the books folder was created.
    QVERIFY(QDir(m_dir->path()).isEmpty());
    // Nothing was started either.
    QVERIFY(!chipList.busy());
    QCOMPARE(progress.size(), 0);
}

void TstChipList::textExportUnwritable()
{
    m_db->exec(Chips);
    RecordingDialogService dialogs;
    // The folder does not exist, so the file cannot be opened for writing.
    dialogs.saveAnswer = m_dir->filePath(QStringLiteral("no such folder/chips.txt"));
    ChipListExport chipList(*m_dm, dialogs, m_dir->filePath(QStringLiteral("books")), nullptr);
    QSignalSpy finished(&chipList, &ChipListExport::finished);
    chipList.CuteButton5Click();
    // finished is emitted on failure too.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    QCOMPARE(dialogs.errors.size(), 1);
    // The error begins with the file's path and ": ", followed by the reason.
    QVERIFY2(dialogs.errors.first().startsWith(dialogs.saveAnswer + QLatin1String(": ")),
             qPrintable(dialogs.errors.first()));
    QCOMPARE(dialogs.infos, QStringList());
    QVERIFY(!chipList.busy());
}

// A long list is written in the background and says how far it is; a list that
// cannot be read says so once and leaves no workbook.
void TstChipList::longListProgressAndReadFailure()
{
    // Rows 1 to 2500 from MariaDB's sequence table: id 10000+n, bib n padded to four digits,
    // number n.
    m_db->exec(QStringLiteral(
        "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui)"
        " SELECT 10000 + seq, LPAD(seq, 4, '0'), seq, 10000 + seq, seq, 0 FROM seq_1_to_2500"));
    RecordingDialogService dialogs;
    ChipListExport chipList(*m_dm, dialogs, m_dir->filePath(QStringLiteral("books")), nullptr);
    QSignalSpy progress(&chipList, &ChipListExport::progress);
    QSignalSpy finished(&chipList, &ChipListExport::finished);
    // Returns the path it will write and carries on in the background, so the export is busy right
    // after the click.
    const QString path = chipList.CuteButton7Click();
    QVERIFY(chipList.busy());
    // A click while it runs starts nothing.
    QCOMPARE(chipList.CuteButton7Click(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QList<QPair<int, int>> steps;
    for (const QList<QVariant> &step : progress)
        steps.append({step.at(0).toInt(), step.at(1).toInt()});
    // Each step is (done, total). First (0,0) before the count is known, then (0,2500), then one
    // step each 1000 rows. There is no step at 2500 itself.
    QCOMPARE(steps, (QList<QPair<int, int>>{{0, 0}, {0, 2500}, {1000, 2500}, {2000, 2500}}));
    // Row 2500 is number 2500, whose id is 10000+2500 = 12500.
    QCOMPARE(Workbook::read(path).cells.value(QStringLiteral("B2500")).text, QStringLiteral("12500"));
    QCOMPARE(dialogs.infos, QStringList{ChipListExport::closingMessage(path)});

    // With the table renamed away, the next export's read fails.
    m_db->exec(QStringLiteral("RENAME TABLE tagid_zek TO tagid_zek_away"));
    const QString failed = chipList.CuteButton7Click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
    // The table is renamed back before the checks, so later tests still find tagid_zek even if a
    // check here fails.
    m_db->exec(QStringLiteral("RENAME TABLE tagid_zek_away TO tagid_zek"));
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY2(dialogs.errors.first().contains(QStringLiteral("tagid_zek")),
             qPrintable(dialogs.errors.first()));
    // A failed export leaves no file at the path it returned.
    QVERIFY(!QFile::exists(failed));
    // The only info dialog is still the one from the first export.
    QCOMPARE(dialogs.infos.size(), 1);
}

void TstChipList::workbookCells_data()
{
    QTest::addColumn<QString>("chips");
    QTest::addColumn<QStringList>("cells");

    QTest::newRow("empty list: no cells") << QString() << QStringList();
    // "ア2" goes into A as text, and the text format keeps the leading zeros of the bibs in column
    // C.
    QTest::newRow("by registration number, zeros kept")
        << Chips
        << QStringList{"A1=ア2", "B1=5", "C1=0001", "D1=1", "A2=7", "B2=1234", "C2=0012", "D2=1",
                       "A3=10", "B3=88", "C3=0100", "D3=1"};
    // Only a repeat of the row just before leaves its row with one cell.
    QTest::newRow("the same chip as the row before: first cell only")
        << SameChipTwice
        << QStringList{"A1=1", "B1=300", "C1=0003", "D1=1", "A2=2", "A3=3", "B3=301", "C3=0004", "D3=1",
                       "A4=4", "B4=300", "C4=0005", "D4=1"};
}

void TstChipList::workbookCells()
{
    QFETCH(QString, chips);
    QFETCH(QStringList, cells);
    if (!chips.isEmpty())
        m_db->exec(chips);

    RecordingDialogService dialogs;
    ChipListExport chipList(*m_dm, dialogs, m_dir->filePath(QStringLiteral("books")), nullptr);
    QSignalSpy finished(&chipList, &ChipListExport::finished);
    const QString path = chipList.CuteButton7Click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);

    const Workbook book = Workbook::read(path);
    // Every cell must carry the text format "@", not only the right text.
    QCOMPARE(book.cells, textCells(cells));
    QCOMPARE(book.columnFormats, QStringList(4, TextFormat));
    // The books folder holds this workbook and nothing else.
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("books"))).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
}

void TstChipList::workbookOpened_data()
{
    QTest::addColumn<QByteArray>("launcher"); // empty: no desktop
    QTest::addColumn<QString>("failure");     // empty: opened

    // Without an opener nothing is launched and nothing is reported beyond the closing message.
    QTest::newRow("headless: nothing opened") << QByteArray() << QString();
    // The launcher sees the complete workbook.
    QTest::newRow("opened") << QByteArray("unzip -tq \"$1\" >/dev/null || exit 9") << QString();
    // A launcher that is still running counts as opened; no error follows.
    QTest::newRow("application runs in the foreground") << QByteArray("exec sleep 60") << QString();
    // The error reported is whatever the launcher wrote to stderr, with the workbook path in it.
    QTest::newRow("no application for it")
        << QByteArray("echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3")
        << QStringLiteral("xdg-open: no method available for opening '{path}'");
    // A launcher that exits nonzero and writes nothing is reported by its path and exit code.
    QTest::newRow("failing silently") << QByteArray("exit 4") << QStringLiteral("{program}: exit code 4");
    // A program that does not exist is reported by its path followed by ": " and the reason.
    QTest::newRow("no launcher installed") << QByteArray("missing") << QStringLiteral("{program}: ");
}

void TstChipList::workbookOpened()
{
    QFETCH(QByteArray, launcher);
    QFETCH(QString, failure);
    m_db->exec(Chips);

    QString program;
    if (launcher == "missing")
        program = m_dir->filePath(QStringLiteral("no-such-launcher"));
    else if (!launcher.isEmpty())
        program = ::launcher(*m_dir, launcher);
    std::unique_ptr<DocumentOpener> opener;
    // With no program there is no opener, as on a machine with no desktop.
    if (!program.isEmpty())
        opener = std::make_unique<DocumentOpener>(program, 500);

    RecordingDialogService dialogs;
    ChipListExport chipList(*m_dm, dialogs, m_dir->filePath(QStringLiteral("books")), opener.get());
    const QString path = chipList.CuteButton7Click();

    // The closing message is shown whether or not opening the workbook then fails.
    const QString closing = QStringLiteral("エクセルデータ作成が終了しました。\n") + path;
    QTRY_COMPARE_WITH_TIMEOUT(dialogs.infos, QStringList{closing}, 30000);
    if (failure.isEmpty()) {
        QCOMPARE(dialogs.errors, QStringList());
    } else {
        QCOMPARE(dialogs.errors.size(), 1);
        const QString error = dialogs.errors.first();
        // The error is a fixed heading, the path and a newline, then the failure with {path} and
        // {program} filled in. The check uses startsWith, so any further text after that is
        // allowed.
        QVERIFY2(error.startsWith(QStringLiteral("ワークブックを開くことができません。ファイルは保存されています。\n") + path
                                  + QLatin1Char('\n')
                                  + QString(failure).replace(QLatin1String("{path}"), path)
                                        .replace(QLatin1String("{program}"), program)),
                 qPrintable(error));
    }
    // Whatever became of the launcher, the workbook is there and whole.
    QCOMPARE(Workbook::read(path).cells.value(QStringLiteral("C2")).text, QStringLiteral("0012"));
}

void TstChipList::everyExportIsANewWorkbook()
{
    m_db->exec(Chips);
    RecordingDialogService dialogs;
    ChipListExport chipList(*m_dm, dialogs, m_dir->filePath(QStringLiteral("books")), nullptr);
    QSignalSpy finished(&chipList, &ChipListExport::finished);
    // The first export's row 2 is chip 1234 (number 7).
    const QString first = chipList.CuteButton7Click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    // With chip 1234 gone, the second export's row 2 is number 10, chip 88.
    m_db->exec(QStringLiteral("DELETE FROM tagid_zek WHERE id=1234"));
    const QString second = chipList.CuteButton7Click();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);

    // Each export gets a new file name, so the first workbook is kept as it was.
    QVERIFY(first != second);
    QCOMPARE(Workbook::read(first).cells.value(QStringLiteral("B2")).text, QStringLiteral("1234"));
    QCOMPARE(Workbook::read(second).cells.value(QStringLiteral("B2")).text, QStringLiteral("88"));
    QCOMPARE(QDir(m_dir->filePath(QStringLiteral("books"))).entryList(QDir::Files).size(), 2);
}

void TstChipList::workbookFolderUnwritable()
{
    m_db->exec(Chips);
    // A file named books stands where the workbook folder has to be created.
    QFile blocker(m_dir->filePath(QStringLiteral("books")));
    QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be

    RecordingDialogService dialogs;
    ChipListExport chipList(*m_dm, dialogs, blocker.fileName(), nullptr);
    // This failure is thrown from the click itself, before any background work starts.
    QVERIFY_THROWS_EXCEPTION(ExportError, chipList.CuteButton7Click());
    QCOMPARE(dialogs.infos, QStringList()); // no success reported without the file
}

void TstChipList::deleteOneOrAll_data()
{
    QTest::addColumn<bool>("registered");   // the four chips below, or none
    QTest::addColumn<QString>("deleted");   // "id|zek" of the grid's row, or "all"
    QTest::addColumn<int>("chipsPerBib");
    QTest::addColumn<QStringList>("left");  // Qtipno's rows in order: id|zek|tagname
    QTest::addColumn<int>("counters");      // intEd1 and intEdnum after, both from 37

    // Qtipno lists rows from the highest number down.
    const QStringList all{"14|0006|4", "13|0006|3", "12|0005|2", "11|0005|1"};
    // With one chip per bib, both counters become the top row's number plus one: number 4 gives 5.
    QTest::newRow("one: counters follow the top row")
        << true << "13|0006" << 1 << QStringList{"14|0006|4", "12|0005|2", "11|0005|1"} << 5;
    // Once 14 is deleted, 13 (number 3) is the top row, so the counters become 4.
    QTest::newRow("the top row: the next one's number")
        << true << "14|0006" << 1 << QStringList{"13|0006|3", "12|0005|2", "11|0005|1"} << 4;
    // With two chips per bib, both counters still become the top number plus one: number 4 gives
    // 5.
    QTest::newRow("two chips per bib: both counters alike")
        << true << "11|0005" << 2 << QStringList{"14|0006|4", "13|0006|3", "12|0005|2"} << 5;
    // Chip 13 is registered under bib 0006, so deleting it under 0005 matches no row. The counters
    // are still set to 5.
    QTest::newRow("the chip under another bib stays") << true << "13|0005" << 1 << all << 5;
    // The values carry SQL quote text, which matches no row.
    QTest::newRow("a quote in the values deletes nothing") << true << "1' or '1'='1|x" << 1 << all << 5;
    // Deleting the last chip empties the list, and both counters go back to 1.
    QTest::newRow("the only chip: counters back to 1")
        << false << "11|0005" << 1 << QStringList{} << 1;
    QTest::newRow("empty list: counters back to 1") << false << "|" << 1 << QStringList{} << 1;
    // Deleting every chip leaves both counters as they were.
    QTest::newRow("all: counters stay") << true << "all" << 1 << QStringList{} << 37;
    QTest::newRow("all of an empty list") << false << "all" << 2 << QStringList{} << 37;
}

void TstChipList::deleteOneOrAll()
{
    QFETCH(bool, registered);
    QFETCH(QString, deleted);
    QFETCH(int, chipsPerBib);
    QFETCH(QStringList, left);
    QFETCH(int, counters);

    // Only the "only chip" row registers a single chip; the other unregistered rows start empty.
    if (registered)
        m_db->exec(QStringLiteral(
            "INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
            " (11,'0005','1',11,1,0), (12,'0005','2',12,2,0), (13,'0006','3',13,3,0), (14,'0006','4',14,4,0)"));
    else if (deleted == QLatin1String("11|0005"))
        m_db->exec(QStringLiteral("INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
                                  " (11,'0005','1',11,1,0)"));

    RecordingDialogService dialogs;
    TForm5 form(dialogs, m_dir->filePath(QStringLiteral("Lapix.ini")));
    // Both counters start at 37, so any change the deletion makes is visible.
    form.ui().intEd1->setValue(37);
    form.ui().intEdnum->setValue(37);
    form.ui().SpE1->setValue(chipsPerBib);
    TLog log(m_dir->path());
    // The reader is reported closed, so deleting everything asks no question.
    TipRegistration registration(*m_dm, form, dialogs, log, [] { return false; });
    QSignalSpy listRead(&m_dm->Qtipno, &TQuery::opened);
    if (deleted == QLatin1String("all")) {
        registration.CuteButton4Click();
        // The list is read again in the background.
        QTRY_COMPARE_WITH_TIMEOUT(listRead.size(), 1, 30000);
    } else {
        // The id is the text before the first '|' and the bib everything after it.
        registration.N1Click(deleted.section(u'|', 0, 0), deleted.section(u'|', 1));
    }

    TQuery &list = m_dm->Qtipno;
    QStringList rows;
    for (list.first(); !list.eof(); list.next())
        rows << list.fieldText(QStringLiteral("id")) + u'|' + list.fieldText(QStringLiteral("zek")) + u'|'
                    + list.fieldText(QStringLiteral("tagname"));
    QCOMPARE(rows, left);
    // The table must hold as many rows as the list shows, so the list is checked against the table
    // and not against itself.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT id FROM tagid_zek")).size(), left.size());
    QCOMPARE(form.ui().intEd1->value(), counters);
    QCOMPARE(form.ui().intEdnum->value(), counters);
}

// "初期化" wipes the chips of every tournament: while the reader is open the
// operator is asked first, with No offered first, and the answer is logged.
void TstChipList::clearAllWhileReading_data()
{
    QTest::addColumn<bool>("readerOpen");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<int>("left");
    QTest::addColumn<QString>("logged"); // the end of the log's entry, empty for none

    // With the reader closed, all four chips go without a question, and nothing is logged.
    QTest::newRow("reader closed: no question") << false << false << 0 << QString();
    // Answering No keeps all four rows of SameChipTwice.
    QTest::newRow("reader open, answered No") << true << false << 4 << QStringLiteral("→ いいえ\r\n");
    QTest::newRow("reader open, answered Yes") << true << true << 0 << QStringLiteral("→ はい\r\n");
}

void TstChipList::clearAllWhileReading()
{
    QFETCH(bool, readerOpen);
    QFETCH(bool, answerYes);
    QFETCH(int, left);
    QFETCH(QString, logged);

    m_db->exec(SameChipTwice);
    RecordingDialogService dialogs;
    dialogs.answerYes = answerYes;
    TForm5 form(dialogs, m_dir->filePath(QStringLiteral("Lapix.ini")));
    TLog log(m_dir->path());
    // The lambda reports the reader as open or closed for this row.
    TipRegistration registration(*m_dm, form, dialogs, log, [readerOpen] { return readerOpen; });
    registration.CuteButton4Click();

    QCOMPARE(m_db->value(QStringLiteral("SELECT COUNT(*) FROM tagid_zek")).toInt(), left);
    QCOMPARE(dialogs.questions,
             readerOpen ? QStringList{QStringLiteral("確認してください。|すべてのチップ登録を削除しますか？")}
                        : QStringList{});
    // No is the answer preset in the question.
    if (readerOpen)
        QCOMPARE(dialogs.presets, QList<DialogService::Preset>{DialogService::Preset::No});
    QFile file(log.path());
    // The log is written in CP932. A missing log file reads as empty text.
    const QString text = file.open(QIODevice::ReadOnly) ? fromCp932(file.readAll()) : QString();
    if (logged.isEmpty()) {
        QCOMPARE(text, QString());
    } else {
        QVERIFY2(text.startsWith(QLatin1String("-- ")), qPrintable(text));
        // The entry ends with the question, the answer given and CR LF.
        QVERIFY2(text.endsWith(QStringLiteral("初期化: すべてのチップ登録を削除しますか？ ") + logged),
                 qPrintable(text));
        // Exactly one newline, so the question produced exactly one log entry.
        QCOMPARE(text.count(u'\n'), 1);
    }
    QVERIFY(dialogs.errors.isEmpty());
}

QTEST_MAIN(TstChipList)
#include "tst_chiplist.moc"
