// The lapix-station program itself, run headless with an operator script.

#include "TestRaceDb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Outcome of one run of the station program. exitCode stays -1 when the run timed out or did not
// end normally, so a test expecting 0 or a positive code fails either way. Standard output is kept
// as separate lines so each test can look for a whole dump line. Standard error is kept as one
// text because the expected dialog records span several lines.
struct Run
{
    int exitCode = -1;
    QStringList out;
    QString err;
};

// Reads the whole file, or gives an empty array when it cannot be opened, so a file that was never
// written compares as empty instead of stopping the test.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test writes an operator script, starts the real station binary as a child process on it,
// and then checks three things: the exit code, the dump lines on standard output, and the dialog
// records on standard error. Several tests also check files the run left in the temporary folder.
class TstStationScript final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void scriptedRunChangesDumpsAndCloses();
    void leadingAnswersAnswerTheStartUp();
    void dataCheckWindowByScript();
    void saveDialogAnswers();
    void failures_data();
    void failures();
    void noDatabaseEndsBeforeTheWindow();
    void help();

private:
    // Runs the station on the given script, with any extra arguments appended after the fixed
    // ones, and collects its result.
    Run station(const QString &script, const QStringList &extra = {});
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // The per-test working folder of the child process. It holds conf/ for the settings and port
    // map, the script, and any files the script saves.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TstStationScript::init()
{
    // Replacing the pointer deletes the previous test's folder with everything in it. Each test
    // function, and each data row of failures, therefore starts without conf/Lapix.ini, which
    // failures and noDatabaseEndsBeforeTheWindow rely on.
    m_dir = std::make_unique<QTemporaryDir>();
    // The port map beside the settings file, where the station looks without LAPIX_PORTS.
    QDir().mkpath(path(QStringLiteral("conf/ports")));
    // Two names, COM1 and COM2, are linked in the map. With the empty first entry, the port box
    // then lists three items, as the dump of cbTagPort.item[0..2] shows.
    for (const char *name : {"COM1", "COM2"})
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), path(QStringLiteral("conf/ports/")) + QLatin1String(name)));
}

Run TstStationScript::station(const QString &script, const QStringList &extra)
{
    // The script is always written to the same script.txt, overwriting the previous test's script.
    QFile file(path(QStringLiteral("script.txt")));
    // Without a script there is nothing to run, so the whole test program stops here.
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the script");
    file.write(script.toUtf8());
    file.close();

    // The station starts from the test process's current environment. That is how the ODBCINI set
    // with qputenv in noDatabaseEndsBeforeTheWindow reaches the child.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing LAPIX_PORTS makes the station use the map folder made in init, next to the settings
    // file.
    env.remove(QStringLiteral("LAPIX_PORTS"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // --headless must choose it
    QProcess process;
    process.setProcessEnvironment(env);
    // Relative names in scripts, such as shot.png and "chips list.txt", are resolved from here,
    // which is where the tests look for them.
    process.setWorkingDirectory(m_dir->path());
    process.start(qEnvironmentVariable("LAPIX_BIN_DIR") + QStringLiteral("/lapix-station"),
                  QStringList{QStringLiteral("--headless"), QStringLiteral("--script"), file.fileName(),
                              QStringLiteral("--settings"), path(QStringLiteral("conf/Lapix.ini"))}
                      + extra);
    Run run;
    // The run has a 120-second limit. On time-out the process is killed and then waited for again
    // so it is reaped, and the returned Run keeps exitCode -1 with empty output.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash also yields -1. This keeps it apart from a script failure, which failures() expects
    // as a positive code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // SkipEmptyParts drops the trailing newline's empty piece and any blank lines. Entries are
    // compared whole, so "mTag.text=" matches only a line whose value is empty.
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void TstStationScript::scriptedRunChangesDumpsAndCloses()
{
    // The race database fixture is kept alive until the child process has finished.
    TestRaceDb db(true);
    // The script mixes a comment, a blank line, waitfor with a text condition and a time-out,
    // select by index and by quoted item text, check, doubleclick, type, key, screenshot and
    // close. For example, "select cbTagPort 2" picks COM2, because item 0 is the empty entry.
    const Run run = station(QStringLiteral("# every kind of control\n"
                                           "\n"
                                           "waitfor eTCode text=\"202612130\" 5000\n"
                                           "select cbTagPort 2\n"
                                           "dump cbTagPort\n"
                                           "select rgSel \"24bit\"\n"
                                           "dump rgSel\n"
                                           "select cbLineRole \"予備局\"\n"
                                           "dump cbLineRole\n"
                                           "check CkbSt on\n"
                                           "dump CkbSt\n"
                                           "doubleclick cbxrate\n"
                                           "waitfor RGlang visible\n"
                                           "select RGlang 1\n"
                                           "check CKBLF on\n"
                                           "dump CKBLF\n"
                                           "type eTName \"手入力 の名前\"\n"
                                           "dump eTName\n"
                                           "type MkElptime \"0005\"\n"
                                           "key MkElptime Enter\n"
                                           "dump MkElptime\n"
                                           "type intEd1 \"42\"\n"
                                           "dump intEd1\n"
                                           "dump mTag\n"
                                           "wait 50\n"
                                           "screenshot shot.png\n"
                                           "close\n"));

    // Exit code 0 means every line ran and close ended the program. The child's standard error is
    // printed if the check fails.
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Each dump prints one line per property, in the form name.property=value. Items are indexed
    // from 0, and a property a control does not have, such as checked on a combo box, prints
    // empty.
    for (const char *line : {"cbTagPort.text=COM2",
                             "cbTagPort.current=2",
                             "cbTagPort.item[0]=",
                             "cbTagPort.item[1]=COM1",
                             "cbTagPort.item[2]=COM2",
                             "cbTagPort.checked=",
                             "cbTagPort.visible=true",
                             "cbTagPort.enabled=true",
                             "rgSel.text=タグタイプ",
                             "rgSel.current=1",
                             "rgSel.item[1]=24bit",
                             "cbLineRole.text=予備局",
                             "cbLineRole.current=1",
                             "cbLineRole.item[0]=主局",
                             "cbLineRole.enabled=true",
                             "CkbSt.text=START",
                             "CkbSt.checked=true",
                             "CKBLF.checked=true",
                             "CKBLF.visible=true",
                             "eTName.text=手入力 の名前",
                             "MkElptime.text=00:05:  ",
                             "intEd1.text=42",
                             "mTag.text=",
                             "mTag.visible=true",
                             "mTag.current="})
        QVERIFY2(run.out.contains(QString::fromUtf8(line)), line);
    // No chip was read: the memo has no lines.
    QVERIFY(!run.out.join(QLatin1Char('\n')).contains(QLatin1String("mTag.line[")));

    // The screenshot was written into the working folder and is not empty.
    QVERIFY(QFileInfo(path(QStringLiteral("shot.png"))).size() > 0);
    // Close writes the full file in a fixed key order. Each value traces back to the script:
    // Porttag=2 and TagPortName=COM2 from the select, TagType=1 from rgSel item 1, LineRole=1 from
    // 予備局 (item 1), TmrSt=1 from CkbSt, and LineFeed=1 from CKBLF. No timer port was chosen, so
    // Porttmr=-1.
    QCOMPARE(contentOf(path(QStringLiteral("conf/Lapix.ini"))),
             QByteArray("[Port]\n"
                        "Porttag=2\n"
                        "TagPortName=COM2\n"
                        "TagPortDevice=\n"
                        "Porttmr=-1\n"
                        "TmrPortName=\n"
                        "TmrPortDevice=\n"
                        "TagType=1\n"
                        "Tmrsig=0\n"
                        "LineFeed=1\n"
                        "CarrigeReturn=1\n"
                        "TmrFin=0\n"
                        "TmrSt=1\n"
                        "LineRole=1\n"
                        "[Self]\n"
                        "Left=0\n"
                        "Top=0\n"
                        "[DB]\n"
                        "DbIndex=0\n"
                        "[ENV]\n"
                        "SBTime=0\n"));
}

// Answers given before any other line are used for the dialogs that appear during start-up, before
// the script's first action on the window.
void TstStationScript::leadingAnswersAnswerTheStartUp()
{
    TestRaceDb db(true);
    // DbIndex=2 makes the start ask the server question. "answer yes" goes to that question, and
    // "answer ok" goes to the connection-failure message that follows.
    QFile settings(path(QStringLiteral("conf/Lapix.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[DB]\nDbIndex=2\n");
    settings.close();

    const Run run = station(QStringLiteral("answer yes\nanswer ok\ndump RGdb\ndump Label11\nclose\n"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Each dialog is recorded on standard error as its kind, its title and text, and the answer
    // that was used, in the order the dialogs appeared.
    QVERIFY2(run.err.contains(QStringLiteral(
                 "question: 確認してください。: サーバーのデータベースに接続しようとしています。"
                 "十分注意して作業してください。接続してよろしいですか？ -> yes\n"
                 "message: ODBC DSN=DudadEdaviz の接続に失敗しました。「Local」に接続します。\n")),
             qPrintable(run.err));
    // After the failed server connection, profile 0 is selected and its data source is shown,
    // while the list still offers item 2.
    QVERIFY(run.out.contains(QStringLiteral("RGdb.current=0")));
    QVERIFY(run.out.contains(QStringLiteral("Label11.text=ODBC DSN=VadevIzoda")));
    QVERIFY(run.out.contains(QStringLiteral("RGdb.item[2]=Server")));
}

// A chip read for bib 0001 is added. The start time is 10:00:00.000, and rt 36300000 ms is 36300
// s, which is 10:05:00. So Edit3 shows 5:00 and Edit5 shows both times. The values st and ft lie
// 500 ms either side of rt.
void TstStationScript::dataCheckWindowByScript()
{
    TestRaceDb db(true);
    db.exec(QStringLiteral("UPDATE result SET startedtime = '10:00:00.000' WHERE tcode = '202612130' AND zek = '0001';\n"
                           "INSERT INTO tag_data (tcode, id, st, ft, rt, status) VALUES "
                           "('202612130', 1001, 36299500, 36300500, 36300000, 1)"));
    // "lines>=20" waits up to 30 s for the grid to fill. A grid click takes a row and a column,
    // given either as a header text or as an index.
    const Run run = station(QStringLiteral(
        "waitfor eTCode text=\"202612130\" 5000\n"
        "click CuteButton3\n"
        "waitfor Fdatacheck visible 5000\n"
        "waitfor Fdatacheck.DBGrid1 lines>=20 30000\n"
        "dump Fdatacheck.DBGrid1\n"
        "click Fdatacheck.DBGrid1 0 \"ビブ\"\n"
        "dump Fdatacheck.Edit1\n"
        "dump Fdatacheck.Edit2\n"
        "dump Fdatacheck.Timer1\n"
        "dump Fdatacheck.DBGrid2\n"
        "click Fdatacheck.DBGrid2 0 2\n"
        "dump Fdatacheck.Edit3\n"
        "dump Fdatacheck.Edit5\n"
        "click Fdatacheck.CuteButton2\n"
        "waitfor Fdatacheck.Timer1 enabled 1000\n"
        "close\n"));

    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // Grid lines join their cells with "|". "0001||||||" holds six separators, so seven columns,
    // numbered 0 to 6.
    for (const char *line : {"Fdatacheck.DBGrid1.visible=true", "Fdatacheck.DBGrid1.column[0]=ビブ",
                             "Fdatacheck.DBGrid1.column[6]=タイム", "Fdatacheck.DBGrid1.line[0]=0001||||||",
                             "Fdatacheck.DBGrid1.line[19]=0020||||||", "Fdatacheck.Edit1.text=0001",
                             "Fdatacheck.Edit2.text=1001", "Fdatacheck.Timer1.enabled=false",
                             "Fdatacheck.DBGrid2.column[3]=",
                             "Fdatacheck.DBGrid2.line[0]=36299500|36300500|36300000||1|1001|202612130",
                             "Fdatacheck.Edit3.text=    5:00.0000",
                             "Fdatacheck.Edit5.text=10:00:00.000/10:05:00.0000"})
        QVERIFY2(run.out.contains(QString::fromUtf8(line)), line);
    // Only 20 rows are shown, so indexes 0 to 19. The "no such grid row" failure row relies on
    // this too.
    QVERIFY(!run.out.contains(QStringLiteral("Fdatacheck.DBGrid1.line[20]=")));
}

// The chip list's exports in a headless run: the save dialog takes the
// script's file name or is cancelled, and the workbook is written but not opened.
void TstStationScript::saveDialogAnswers()
{
    // The save answer is queued before the click that opens the dialog. Each "waitfor ... enabled"
    // holds the script until the button is enabled again after its export.
    TestRaceDb db(true);
    const Run run = station(QStringLiteral("check CkBtip on\n"
                                           "answer \"chips list.txt\"\n"
                                           "click CuteButton5\n"
                                           "waitfor CuteButton5 enabled 30000\n"
                                           "answer cancel\n"
                                           "click CuteButton5\n"
                                           "click CuteButton5\n"
                                           "click CuteButton7\n"
                                           "waitfor CuteButton7 enabled 30000\n"
                                           "close\n"));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    // The record shows three save dialogs, one per CuteButton5 click: the first got the file name,
    // and the next two were cancelled. The completion message belongs to the CuteButton7 export.
    QVERIFY2(run.err.contains(QStringLiteral("save: SD1 -> chips list.txt\nsave: SD1 -> cancel\nsave: SD1 -> cancel\n"
                                             "message: エクセルデータ作成が終了しました。\n")),
             qPrintable(run.err));
    QVERIFY(!run.err.contains(QLatin1String("error:")));
    // The chip list is written as comma-separated lines ending in CRLF, starting with the demo's
    // first two chips.
    QVERIFY(contentOf(path(QStringLiteral("chips list.txt"))).startsWith("1,1001,0001,1,\r\n2,1002,0002,1,\r\n"));
}

void TstStationScript::failures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown control") << QStringLiteral("dump Form5\n\nclick NoSuchButton\nclose\n")
                                     << QStringLiteral("script line 3: no control named NoSuchButton (click NoSuchButton)");
    QTest::newRow("unknown action") << QStringLiteral("# first\npush bOpen\nclose\n")
                                    << QStringLiteral("script line 2: unknown action push (push bOpen)");
    // bClose does not become enabled within the 200 ms the script allows.
    QTest::newRow("time-out") << QStringLiteral("waitfor bClose enabled 200\nclose\n")
                              << QStringLiteral("script line 1: timed out (waitfor bClose enabled 200)");
    QTest::newRow("disabled control") << QStringLiteral("click bClose\nclose\n")
                                      << QStringLiteral("script line 1: bClose is disabled (click bClose)");
    QTest::newRow("no such item") << QStringLiteral("select cbTagPort \"COM9\"\nclose\n")
                                  << QStringLiteral("script line 1: cbTagPort has no item COM9 (select cbTagPort \"COM9\")");
    QTest::newRow("grid cell of a hidden window")
        << QStringLiteral("click Fdatacheck.DBGrid1 0 0\nclose\n")
        << QStringLiteral("script line 1: Fdatacheck.DBGrid1 is hidden (click Fdatacheck.DBGrid1 0 0)");
    // The cell is named by a header text that no column of the grid has.
    QTest::newRow("no such grid cell")
        << QStringLiteral("waitfor eTCode text=\"202612130\" 5000\nclick CuteButton3\nclick Fdatacheck.DBGrid1 0 \"中間 ６\"\nclose\n")
        << QStringLiteral("script line 3: Fdatacheck.DBGrid1 has no cell 0 中間 ６ (click Fdatacheck.DBGrid1 0 \"中間 ６\")");
    QTest::newRow("no such grid row")
        << QStringLiteral("waitfor eTCode text=\"202612130\" 5000\nclick CuteButton3\nclick Fdatacheck.DBGrid1 20 0\nclose\n")
        << QStringLiteral("script line 3: Fdatacheck.DBGrid1 has no cell 20 0 (click Fdatacheck.DBGrid1 20 0)");
    QTest::newRow("cell of no grid") << QStringLiteral("click Fdatacheck.CuteButton2 0 0\nclose\n")
                                     << QStringLiteral("script line 1: Fdatacheck.CuteButton2 is not a grid (click Fdatacheck.CuteButton2 0 0)");
    // A grid click needs both a row and a column, so a row alone is rejected.
    QTest::newRow("grid row without column") << QStringLiteral("click Fdatacheck.DBGrid1 0\nclose\n")
                                             << QStringLiteral("script line 1: click takes a control, or a grid with a row and a column (click Fdatacheck.DBGrid1 0)");
    QTest::newRow("no file name") << QStringLiteral("answer \"\"\nclose\n")
                                  << QStringLiteral("script line 1: answer takes a file name, not an empty text (answer \"\")");
}

// A failing line ends the run with a positive code before close is reached.
void TstStationScript::failures()
{
    QFETCH(QString, script);
    QFETCH(QString, message);

    TestRaceDb db(true);
    const Run run = station(script);
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // The script stopped before its close: the settings file was not written.
    QVERIFY(!QFile::exists(path(QStringLiteral("conf/Lapix.ini"))));
}

// The empty odbc.ini defines no data source, so the start fails and exits with code 1 before the
// window or any script line runs. That is why standard output stays empty and no settings file is
// written.
void TstStationScript::noDatabaseEndsBeforeTheWindow()
{
    QFile empty(path(QStringLiteral("odbc.ini")));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // qputenv is not undone here, so ODBCINI stays set in this test process for help(), which is
    // declared and run after this test.
    qputenv("ODBCINI", QFile::encodeName(empty.fileName()));

    const Run run = station(QStringLiteral("dump Form5\nclose\n"));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("error: ODBC DSN=VadevIzoda")), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    QVERIFY(!QFile::exists(path(QStringLiteral("conf/Lapix.ini"))));
}

// --help is run without --headless and without the adjusted environment. The test only checks that
// each option and ODBCINI are named on standard output.
void TstStationScript::help()
{
    QProcess process;
    process.start(qEnvironmentVariable("LAPIX_BIN_DIR") + QStringLiteral("/lapix-station"), {QStringLiteral("--help")});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QString text = QString::fromUtf8(process.readAllStandardOutput());
    for (const char *option : {"--headless", "--script <FILE>", "--settings <FILE>", "--help", "--version", "ODBCINI"})
        QVERIFY2(text.contains(QLatin1String(option)), option);
}

// This test process shows no window itself; the window lives in the child station process.
QTEST_GUILESS_MAIN(TstStationScript)
#include "tst_stationscript.moc"
