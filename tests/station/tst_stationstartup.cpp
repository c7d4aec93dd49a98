// The station's start in its real order against a fresh race database: the
// main window offscreen, the settings file in a folder of its own, two
// pseudo-terminals as the serial ports of the COM port map.

#include "SettingsFiles.h"
#include "RecordingDialogService.h"
#include "TestRaceDb.h"

#include "core/Cp932.h"
#include "database/TDM1.h"
#include "output/CommX/CommX.h"
#include "lapix/comportmap.h"
#include "lapix/serialline.h"
#include "core/SettingsFile.h"
#include "window/Station.h"
#include "window/TForm5.h"
#include "window/TRadioGroup.h"
#include "core/uLog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Builds a minimal settings file. For example, settingsText(0, 1, 2) gives
// "[Port]\nPorttag=0\nPorttmr=1\n[DB]\nDbIndex=2\n". The text is ASCII only, so Latin-1 encoding
// keeps it byte for byte.
QByteArray settingsText(int porttag, int porttmr, int dbIndex = 0)
{
    return QStringLiteral("[Port]\nPorttag=%1\nPorttmr=%2\n[DB]\nDbIndex=%3\n")
        .arg(porttag)
        .arg(porttmr)
        .arg(dbIndex)
        .toLatin1();
}

// The server-profile question in the form RecordingDialogService records it, with the title and
// the text joined by "|".
const QString Server = QStringLiteral("確認してください。|サーバーのデータベースに接続しようとしています。"
                                      "十分注意して作業してください。接続してよろしいですか？");

// Puts the demo tournament back as it was, whatever the previous test did to
// the tables. One database serves the whole run: the ODBC driver manager keeps
// the data sources it has read, so a later odbc.ini would not be seen.
void reseed(const TestRaceDb &db)
{
    // Every table of the race schema is dropped before the schema and the demo data are loaded
    // again. This also undoes tests that drop a table or change its engine.
    QByteArray sql = "DROP TABLE IF EXISTS execinfo, tiki, CS_MAIN, CS_MASTER, env, result, relaymember,"
                     " tagid_zek, tag_st, tag, tag_data, tag_rec;\n";
    const QString schema = qEnvironmentVariable("LAPIX_SOURCE_DIR") + QStringLiteral("/schema/");
    // A newline is put between the two SQL files so the last statement of the schema cannot run
    // into the first line of the demo data.
    sql += contentOf(schema + QStringLiteral("racedb.sql")) + '\n' + contentOf(schema + QStringLiteral("demo.sql"));
    QProcess client;
    // The SQL goes to the race database script's "sql" command on standard input.
    // closeWriteChannel signals the end of input so the client can finish.
    client.start(TestRaceDb::racedbScript(), {QStringLiteral("sql"), TestRaceDb::serverFolder(), db.name()});
    client.write(sql);
    client.closeWriteChannel();
    // If reseeding times out or fails, the whole run is stopped, because every later test assumes
    // the demo data.
    if (!client.waitForFinished(60000) || client.exitCode() != 0)
        qFatal("reseeding the race database failed: %s", client.readAllStandardError().constData());
}

// Builds the info text shown when a profile's data source cannot be reached and the station falls
// back to Local. For example, connectFailure("ODBC DSN=DudadEdaviz") is the text expected in the
// unreachable-server row.
QString connectFailure(const char *dataSource)
{
    return QString::fromLatin1(dataSource) + QStringLiteral(" の接続に失敗しました。「Local」に接続します。");
}

} // namespace

// The tests build the Station in this process against a shared race database. A
// RecordingDialogService collects every error, question and info instead of showing them. Each
// test writes the settings file it needs, shows the form so the start-up runs, inspects widgets
// and StationState, and checks what close writes back.
class TstStationStartup final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void firstStartWithoutSettingsFile();
    void settingsSurviveStartAndClose();
    void portsKeptByName_data();
    void portsKeptByName();
    void lineRoleChoice_data();
    void lineRoleChoice();
    void bitRateFromSpeedBox_data();
    void bitRateFromSpeedBox();
    void runningTournament_data();
    void runningTournament();
    void profileAtStart_data();
    void profileAtStart();
    void startUpPressesButtonsInOrder();
    void failingStatementEndsStart_data();
    void failingStatementEndsStart();
    void unwritableSettingsReportedAtClose_data();
    void unwritableSettingsReportedAtClose();
    void tablesWithoutTransactionsReported();

private:
    // The settings sit in a Lapix subfolder of the per-test folder. init creates no file there, so
    // any test that does not write one starts without it.
    QString settingsPath() const { return m_dir->filePath(QStringLiteral("Lapix/Lapix.ini")); }

    std::unique_ptr<TestRaceDb> m_db; // Local "VadevIzoda" with the demo data, Test "VorevAdar" empty
    std::unique_ptr<QTemporaryDir> m_dir;
    // The pseudo-terminals live for the whole run. m_ports[0] is COM1, because it is created and
    // linked first, and portsKeptByName points a stable device name at it.
    std::vector<std::unique_ptr<lapix::serial::PseudoTerminal>> m_ports;
};

void TstStationStartup::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>(true, true);
    // Clearing the map folder first leaves only the COM1 and COM2 linked below. The port box then
    // has three items, counting the empty one, as firstStartWithoutSettingsFile checks.
    QDir(QString::fromStdString(lapix::comport::mapFolder())).removeRecursively();
    for (const char *name : {"COM1", "COM2"}) {
        m_ports.push_back(std::make_unique<lapix::serial::PseudoTerminal>());
        std::string error;
        QVERIFY2(m_ports.back()->link(name, &error), error.c_str());
    }
}

void TstStationStartup::cleanupTestCase()
{
    m_ports.clear();
    m_db.reset();
}

void TstStationStartup::init()
{
    // Each test starts from the demo data and a new, empty folder.
    reseed(*m_db);
    m_dir = std::make_unique<QTemporaryDir>();
}

void TstStationStartup::firstStartWithoutSettingsFile()
{
    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    const TForm5Ui &ui = form.ui();
    // Setting the step to 2 before show lets the later check prove that the start resets it to 1.
    form.state().TipPairStep = 2;
    form.show();

    // A start without a settings file raises no error, asks no question and shows no info.
    QCOMPARE(dialogs.errors, QStringList());
    QCOMPARE(dialogs.questions, QStringList());
    QCOMPARE(dialogs.infos, QStringList());
    QCOMPARE(ui.cbTagPort->count(), 3);
    // No port is chosen yet, and none is opened: the first in the list may be another station's reader.
    QCOMPARE(ui.cbTagPort->currentIndex(), -1);
    QCOMPARE(ui.cbTMRPort->currentIndex(), -1);
    // Handle -1 means the output port was not opened.
    QCOMPARE(ui.CommX1->Handle(), -1);
    QCOMPARE(ui.rgSel->itemIndex(), 0);
    QCOMPARE(ui.cbLineRole->currentIndex(), int(chip::MainRole));
    QVERIFY(ui.CkBCR->isChecked());
    QVERIFY(!ui.CKBLF->isChecked());
    QVERIFY(!ui.CkBfin->isChecked());
    QVERIFY(!ui.CkbSt->isChecked());
    QVERIFY(!ui.CkBfin->isHidden());
    QCOMPARE(ui.RGdb->itemIndex(), 0);
    QCOMPARE(ui.Label11->text(), QStringLiteral("ODBC DSN=VadevIzoda"));
    QCOMPARE(ui.Label16->text(), QString());
    QCOMPARE(ui.eTCode->text(), QStringLiteral("202612130"));
    QCOMPARE(ui.eTName->text(), QStringLiteral("第12回 ラピックス市民マラソン"));

    // It always ends in Japanese, with the line-end boxes hidden.
    QCOMPARE(ui.RGlang->itemIndex(), 0);
    QCOMPARE(ui.Label2->text(), QStringLiteral("タグポート"));
    QCOMPARE(ui.bManual->text(), QStringLiteral("大会セット"));
    QVERIFY(ui.CKBLF->isHidden());
    QVERIFY(ui.CkBCR->isHidden());

    // These fix the layout the start produces: Panel2 is shown at its place and height, and Panel4
    // is placed but hidden.
    QCOMPARE(ui.Panel2->geometry().topLeft(), QPoint(6, 90));
    QCOMPARE(ui.Panel2->height(), 504);
    QVERIFY(ui.Panel2->isVisible());
    QCOMPARE(ui.Panel4->pos(), QPoint(350, 94));
    QVERIFY(ui.Panel4->isHidden());

    const StationState &state = form.state();
    QCOMPARE(state.GameCode, QStringLiteral("202612130"));
    QCOMPARE(state.GameName, QStringLiteral("第12回 ラピックス市民マラソン"));
    QCOMPARE(state.EventKind, 1);
    QCOMPARE(state.TmrBitRate, 2400);
    QCOMPARE(state.TipPairStep, 1);
    QCOMPARE(state.ProcessMode, 0);
    QCOMPARE(state.DbIndex, 0);
    QCOMPARE(state.CarriageReturnOn, 1);
    QVERIFY(state.TagPort == KeptPort{});
    QVERIFY(state.TmrPort == KeptPort{});

    // The start writes nothing. Only close creates the file, with the FreshFile content.
    QVERIFY(!QFile::exists(settingsPath()));
    form.close();
    QCOMPARE(contentOf(settingsPath()), FreshFile);
}

void TstStationStartup::settingsSurviveStartAndClose()
{
    // The stored file includes a comment line and an [Other] section the station does not use. The
    // byte comparison at close shows both are kept as they were.
    const QByteArray stored = "; kept by hand\n"
                              "[Port]\n"
                              "Porttag=2\n"
                              "TagPortName=COM2\n"
                              "TagPortDevice=\n"
                              "Porttmr=1\n"
                              "TmrPortName=COM1\n"
                              "TmrPortDevice=\n"
                              "TagType=1\n"
                              "Tmrsig=7\n"
                              "LineFeed=1\n"
                              "CarrigeReturn=0\n"
                              "TmrFin=1\n"
                              "TmrSt=1\n"
                              "LineRole=1\n"
                              "[Self]\n"
                              "Left=120\n"
                              "Top=80\n"
                              "[DB]\n"
                              "DbIndex=0\n"
                              "[ENV]\n"
                              "SBTime=-3\n"
                              "[Other]\n"
                              "Key=value\n";
    QDir().mkpath(QFileInfo(settingsPath()).path());
    writeFile(settingsPath(), stored);

    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    const TForm5Ui &ui = form.ui();
    form.show();

    QCOMPARE(dialogs.errors, QStringList());
    // The window is placed from the [Self] Left and Top values.
    QCOMPARE(form.pos(), QPoint(120, 80));
    QCOMPARE(ui.cbTagPort->currentIndex(), 2);
    QCOMPARE(ui.cbTMRPort->currentIndex(), 1);
    QCOMPARE(ui.rgSel->itemIndex(), 1);
    QCOMPARE(ui.cbLineRole->currentIndex(), int(chip::StandbyRole));
    QVERIFY(ui.CKBLF->isChecked());
    QVERIFY(!ui.CkBCR->isChecked());
    QVERIFY(ui.CkBfin->isChecked());
    QVERIFY(ui.CkbSt->isChecked());
    const StationState &state = form.state();
    QCOMPARE(state.TagType, 1);
    QCOMPARE(state.TmrSig, 7);
    QCOMPARE(state.SBTime, -3);
    QCOMPARE(state.LineFeedOn, 1);
    QCOMPARE(state.CarriageReturnOn, 0);
    QCOMPARE(state.LineRole, int(chip::StandbyRole));

    // The position written is where the window is when it closes.
    form.move(130, 90);
    form.close();
    QByteArray expected = stored;
    // Only the two position values differ from the stored file.
    expected.replace("Left=120", "Left=130").replace("Top=80", "Top=90");
    QCOMPARE(contentOf(settingsPath()), expected);
}

// The ports by name, against the map's COM1 and COM2 (two pseudo-terminals):
// a port the settings name that is not there is said, stays kept, and no other
// device is opened in its place; an old file's index is read once and the name
// written from then on. "%S" stands for the folder of stable device names,
// where usb-timer leads to COM1's device and usb-gone to nothing.
void TstStationStartup::portsKeptByName_data()
{
    QTest::addColumn<QByteArray>("port"); // the [Port] lines of the file; no file when empty
    QTest::addColumn<int>("tagItem"); // selected in cbTagPort ("", COM1, COM2)
    QTest::addColumn<int>("tmrItem");
    QTest::addColumn<int>("outputPort"); // where the output port opened at start-up; 0: closed
    QTest::addColumn<QStringList>("missing"); // the lines of the box; none: no box
    QTest::addColumn<QStringList>("written"); // [Port] lines written at close

    // With no file, both ports stay unchosen and close writes empty names.
    QTest::newRow("fresh: no settings file") << QByteArray() << -1 << -1 << 0 << QStringList()
                                             << QStringList{"Porttag=-1", "TagPortName=", "TagPortDevice=",
                                                            "Porttmr=-1", "TmrPortName=", "TmrPortDevice="};
    QTest::newRow("names present") << QByteArray("TagPortName=COM1\nTmrPortName=COM2\n") << 1 << 2 << 2
                                   << QStringList()
                                   << QStringList{"Porttag=1", "TagPortName=COM1", "Porttmr=2",
                                                  "TmrPortName=COM2"};
    // COM5 is not in the map. Its name is still written back, with Porttmr=-1, while the box lists
    // it as the missing timer port.
    QTest::newRow("timer port's name missing")
        << QByteArray("TagPortName=COM1\nTmrPortName=COM5\n") << 1 << -1 << 0 << QStringList{"Tmrポート COM5"}
        << QStringList{"TagPortName=COM1", "Porttmr=-1", "TmrPortName=COM5"};
    // A port with a stored device is listed with that device in parentheses. Here the device is a
    // dangling link, so COM2 is not used even though it exists.
    QTest::newRow("both missing, one with its device")
        << QByteArray("TagPortName=COM7\nTmrPortName=COM2\nTmrPortDevice=%S/usb-gone\n") << -1 << -1 << 0
        << QStringList{"タグポート COM7", "Tmrポート COM2（%S/usb-gone）"}
        << QStringList{"Porttag=-1", "TagPortName=COM7", "Porttmr=-1", "TmrPortName=COM2",
                       "TmrPortDevice=%S/usb-gone"};
    // usb-timer leads to COM1's terminal, so the timer port follows the device to COM1 even though
    // the stored name is COM2. The name is then rewritten as COM1 and the device is kept. In every
    // row, outputPort matches tmrItem whenever a timer port is chosen.
    QTest::newRow("device found under another name")
        << QByteArray("TmrPortName=COM2\nTmrPortDevice=%S/usb-timer\n") << -1 << 1 << 1 << QStringList()
        << QStringList{"Porttmr=1", "TmrPortName=COM1", "TmrPortDevice=%S/usb-timer"};
    // Indexes 1 and 2 are COM1 and COM2. Close writes their names next to them.
    QTest::newRow("old file: indexes")
        << QByteArray("Porttag=1\nPorttmr=2\n") << 1 << 2 << 2 << QStringList()
        << QStringList{"Porttag=1", "TagPortName=COM1", "Porttmr=2", "TmrPortName=COM2"};
    // The list holds items 0 to 2, so indexes 3 and 9 select nothing.
    QTest::newRow("old file: indexes beyond the list")
        << QByteArray("Porttag=3\nPorttmr=9\n") << -1 << -1 << 0 << QStringList()
        << QStringList{"Porttag=-1", "TagPortName=", "Porttmr=-1", "TmrPortName="};
    QTest::newRow("old file without port keys: no port")
        << QByteArray("TmrFin=1\n") << -1 << -1 << 0 << QStringList()
        << QStringList{"Porttag=-1", "TagPortName=", "Porttmr=-1", "TmrPortName="};
    // An explicit empty name takes precedence over index 2, unlike in the "old file: indexes" row.
    QTest::newRow("empty name beside an old index")
        << QByteArray("Porttmr=2\nTmrPortName=\n") << -1 << -1 << 0 << QStringList()
        << QStringList{"Porttmr=-1", "TmrPortName="};
}

void TstStationStartup::portsKeptByName()
{
    QFETCH(QByteArray, port);
    QFETCH(int, tagItem);
    QFETCH(int, tmrItem);
    QFETCH(int, outputPort);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, written);

    // Stable names for the rows: usb-timer links to COM1's pseudo-terminal, and usb-gone links to
    // a path that does not exist.
    QTemporaryDir stable;
    QVERIFY(QFile::link(QString::fromStdString(m_ports[0]->path()),
                        stable.filePath(QStringLiteral("usb-timer"))));
    QVERIFY(QFile::link(stable.filePath(QStringLiteral("unplugged")),
                        stable.filePath(QStringLiteral("usb-gone"))));
    // Replaces %S with the stable folder, both in the file that is written and in the expected
    // text.
    const auto withStable = [&stable](QString text) {
        return text.replace(QLatin1String("%S"), stable.path());
    };
    if (!port.isEmpty()) {
        QDir().mkpath(QFileInfo(settingsPath()).path());
        writeFile(settingsPath(), "[Port]\n" + withStable(QString::fromUtf8(port)).toUtf8());
    }

    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    form.show();

    QCOMPARE(dialogs.errors, QStringList());
    QCOMPARE(form.ui().cbTagPort->currentIndex(), tagItem);
    QCOMPARE(form.ui().cbTMRPort->currentIndex(), tmrItem);
    const TCommX &output = *form.ui().CommX1;
    // The port number counts only when the port is open; otherwise the value is 0.
    QCOMPARE(output.Handle() >= 0 ? output.PortNo() : 0, outputPort);
    if (missing.isEmpty()) {
        QCOMPARE(dialogs.infos, QStringList());
    } else {
        // The expected box text is the fixed opening line, then the row's missing lines joined by
        // newlines, then the closing hint. The same text must appear in the station log, which is
        // read as CP932.
        const QString said = QStringLiteral("設定ファイルのポートが見つからないため、開きません。\n")
            + withStable(missing.join(QLatin1Char('\n')))
            + QStringLiteral("\n機器をつないで「ﾎﾟｰﾄ更新」を押し、ポートを選んでください。");
        QCOMPARE(dialogs.infos, QStringList{said});
        QFile log(form.StationLog().folder() + form.StationLog().fileName());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(fromCp932(log.readAll()).contains(said));
    }

    form.close();
    const QString content = QString::fromUtf8(contentOf(settingsPath()));
    // Surrounding newlines make each expected line match a whole line only, so "Porttag=1" cannot
    // match inside "Porttag=12".
    for (const QString &line : written)
        QVERIFY2(content.contains(QLatin1Char('\n') + withStable(line) + QLatin1Char('\n')),
                 qPrintable(content));
}

void TstStationStartup::lineRoleChoice_data()
{
    QTest::addColumn<QByteArray>("setting"); // the [Port] line, empty: none
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("chosen"); // the operator's choice in cbLineRole, -1: none
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("none: main") << QByteArray() << 0 << -1 << QByteArray("LineRole=0");
    QTest::newRow("standby kept") << QByteArray("LineRole=1") << 1 << -1 << QByteArray("LineRole=1");
    QTest::newRow("main, standby chosen") << QByteArray("LineRole=0") << 0 << 1 << QByteArray("LineRole=1");
    QTest::newRow("standby, main chosen") << QByteArray("LineRole=1") << 1 << 0 << QByteArray("LineRole=0");
    // Any value other than the two known roles shows and writes the main role.
    QTest::newRow("unknown: main") << QByteArray("LineRole=3") << 0 << -1 << QByteArray("LineRole=0");
}

// The reader frame shows the role read at start, and the one chosen is written at close.
void TstStationStartup::lineRoleChoice()
{
    QFETCH(QByteArray, setting);
    QFETCH(int, shown);
    QFETCH(int, chosen);
    QFETCH(QByteArray, written);

    QDir().mkpath(QFileInfo(settingsPath()).path());
    // Porttag=1 is always present. With an empty setting, only a blank line is added.
    writeFile(settingsPath(), "[Port]\nPorttag=1\n" + setting + "\n");
    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    form.show();
    QComboBox *box = form.ui().cbLineRole;
    QCOMPARE(box->currentIndex(), shown);
    QCOMPARE(form.state().LineRole, shown);
    QVERIFY(box->isEnabled());
    if (chosen >= 0) {
        // setCurrentIndex alone does not emit activated, which Qt sends for user choices, so the
        // test emits it to act as the operator.
        box->setCurrentIndex(chosen);
        emit box->activated(chosen);
    }
    form.close();
    const QByteArray content = contentOf(settingsPath());
    QVERIFY2(content.contains("\n" + written + "\n"), content.constData());
    // The role is written exactly once, however it was set.
    QCOMPARE(content.count("LineRole="), 1);
}

void TstStationStartup::bitRateFromSpeedBox_data()
{
    QTest::addColumn<int>("speedItem");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<int>("chosenItem"); // the operator's later choice, -1 for none
    QTest::addColumn<int>("chosenRate");

    // Item 0 of the speed box means 2400 and item 1 means 9600.
    QTest::newRow("2400") << 0 << 2400 << -1 << 2400;
    QTest::newRow("9600") << 1 << 9600 << -1 << 9600;
    QTest::newRow("2400, then 9600 chosen") << 0 << 2400 << 1 << 9600;
    QTest::newRow("9600, then 2400 chosen") << 1 << 9600 << 0 << 2400;
}

void TstStationStartup::bitRateFromSpeedBox()
{
    QFETCH(int, speedItem);
    QFETCH(int, bitRate);
    QFETCH(int, chosenItem);
    QFETCH(int, chosenRate);

    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    QComboBox *box = station.form().ui().cbxrate;
    // The box is set before show, so the start takes its rate from the box.
    box->setCurrentIndex(speedItem);
    station.form().show();
    QCOMPARE(station.form().state().TmrBitRate, bitRate);
    // The rate the next open of the output port uses.
    if (chosenItem >= 0) {
        box->setCurrentIndex(chosenItem);
        emit box->activated(chosenItem);
    }
    QCOMPARE(station.form().state().TmrBitRate, chosenRate);
}

void TstStationStartup::runningTournament_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("eventKind");
    QTest::addColumn<bool>("finishHidden");

    // An event kind of 10 is a relay, and only then is the FINISH box hidden. When the code cannot
    // be resolved to a tournament, the name is empty and the kind is 0.
    QTest::newRow("individual") << QString() << QStringLiteral("202612130")
                                << QStringLiteral("第12回 ラピックス市民マラソン") << 1 << false;
    QTest::newRow("relay") << QStringLiteral("UPDATE execinfo SET tcode='202612140' WHERE num=1")
                           << QStringLiteral("202612140") << QStringLiteral("ラピックス駅伝大会") << 10 << true;
    // With no row 1 in execinfo, and likewise with a NULL code, the code falls back to 000000000.
    QTest::newRow("no row 1") << QStringLiteral("DELETE FROM execinfo") << QStringLiteral("000000000") << QString()
                              << 0 << false;
    QTest::newRow("empty code") << QStringLiteral("UPDATE execinfo SET tcode=NULL WHERE num=1")
                                << QStringLiteral("000000000") << QString() << 0 << false;
    QTest::newRow("code not in tiki") << QStringLiteral("UPDATE execinfo SET tcode='209901010' WHERE num=1")
                                      << QStringLiteral("209901010") << QString() << 0 << false;
    // The code contains a single quote, escaped with a backslash in the setup SQL. The station
    // still finds the tiki row, with name Q and kind 10.
    QTest::newRow("quote in the code")
        << QStringLiteral("INSERT INTO tiki (tcode, TIKIMEI, SYUMOKU, MIDNUM) VALUES ('20261\\'2', 'Q', 10, 2);\n"
                          "UPDATE execinfo SET tcode='20261\\'2' WHERE num=1")
        << QStringLiteral("20261'2") << QStringLiteral("Q") << 10 << true;
}

void TstStationStartup::runningTournament()
{
    QFETCH(QString, setup);
    QFETCH(QString, code);
    QFETCH(QString, name);
    QFETCH(int, eventKind);
    QFETCH(bool, finishHidden);

    QDir().mkpath(QFileInfo(settingsPath()).path());
    // TmrFin=1 makes the FINISH box checked in every row.
    writeFile(settingsPath(), "[Port]\nTmrFin=1\n");
    if (!setup.isEmpty())
        m_db->exec(setup);
    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    form.show();

    QCOMPARE(dialogs.errors, QStringList());
    QCOMPARE(form.state().GameCode, code);
    QCOMPARE(form.state().GameName, name);
    QCOMPARE(form.state().EventKind, eventKind);
    QCOMPARE(form.ui().eTCode->text(), code);
    QCOMPARE(form.ui().eTName->text(), name);
    // The FINISH box keeps its stored state; only a relay hides it.
    QVERIFY(form.ui().CkBfin->isChecked());
    QCOMPARE(form.ui().CkBfin->isHidden(), finishHidden);
}

void TstStationStartup::profileAtStart_data()
{
    QTest::addColumn<int>("dbIndex");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<QStringList>("questions");
    QTest::addColumn<QStringList>("infos");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("connected");
    QTest::addColumn<QString>("dataSource");

    const QString local = QStringLiteral("ODBC DSN=VadevIzoda");
    // Index 1 connects to the Test profile. A server profile answered No falls back to Local
    // without a message; answered Yes but unreachable, it falls back after an info. Index 7 is
    // treated as Release, whose data source fails, so it falls back as well. Index -1 selects no
    // item, leaves Label11 empty and keeps DbIndex at -1.
    QTest::newRow("Local") << 0 << false << QStringList() << QStringList() << 0 << 0 << local;
    QTest::newRow("Test") << 1 << false << QStringList() << QStringList() << 1 << 1
                          << QStringLiteral("ODBC DSN=VorevAdar");
    QTest::newRow("Server, answered No") << 2 << false << QStringList{Server} << QStringList() << 0 << 0 << local;
    QTest::newRow("Server, answered Yes, unreachable")
        << 2 << true << QStringList{Server} << QStringList{connectFailure("ODBC DSN=DudadEdaviz")} << 0 << 0
        << local;
    QTest::newRow("above 3 selects Release") << 7 << false << QStringList()
                                             << QStringList{connectFailure("ODBC DSN=RovarOdurive")} << 0 << 0 << local;
    QTest::newRow("negative selects nothing") << -1 << false << QStringList() << QStringList() << -1 << -1
                                              << QString();
}

void TstStationStartup::profileAtStart()
{
    QFETCH(int, dbIndex);
    QFETCH(bool, answerYes);
    QFETCH(QStringList, questions);
    QFETCH(QStringList, infos);
    QFETCH(int, selected);
    QFETCH(int, connected);
    QFETCH(QString, dataSource);

    QDir().mkpath(QFileInfo(settingsPath()).path());
    writeFile(settingsPath(), settingsText(0, 1, dbIndex));
    RecordingDialogService dialogs;
    // This decides the answer the recording service gives to the server question.
    dialogs.answerYes = answerYes;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    form.show();

    QCOMPARE(dialogs.errors, QStringList());
    QCOMPARE(dialogs.questions, questions);
    QCOMPARE(dialogs.infos, infos);
    QCOMPARE(form.ui().RGdb->itemIndex(), selected);
    QCOMPARE(form.state().DbIndex, connected);
    QCOMPARE(form.ui().Label11->text(), dataSource);
    QCOMPARE(form.ui().Label16->text(), QString());
    // The data module reports a connection in every row, including -1.
    QVERIFY(station.dataModule().isConnected());
    form.close();
    // The file is read back to check that close stores the connected profile, not the one read at
    // start. For example, the server row answered No writes 0 instead of 2.
    QCOMPARE(StationSettings::load(settingsPath()).DbIndex, connected);
}

void TstStationStartup::startUpPressesButtonsInOrder()
{
    QDir().mkpath(QFileInfo(settingsPath()).path());
    // The file sets the timer port to 2 and the carriage-return box to on.
    writeFile(settingsPath(), "[Port]\nPorttmr=2\nCarrigeReturn=1\n");
    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    const TForm5Ui &ui = form.ui();

    QStringList seen;
    // This handler records the state seen when the start presses bTMRPort, then throws. The empty
    // error list afterwards shows that the start catches the throw and goes on.
    QObject::connect(ui.bTMRPort, &QPushButton::clicked, &form, [&] {
        seen << QStringLiteral("bTMRPort tmr=%1 CR=%2").arg(ui.cbTMRPort->currentIndex()).arg(ui.CkBCR->isChecked());
        // Whatever escapes the output port's Open at start-up is dropped.
        throw std::runtime_error("port busy");
    });
    // This handler records what is already set when the start presses the refresh button.
    QObject::connect(ui.bTikiInfoUpdate, &QPushButton::clicked, &form, [&] {
        seen << QStringLiteral("bTikiInfoUpdate db=%1 lang=%2 step=%3 panel=%4")
                    .arg(ui.RGdb->itemIndex())
                    .arg(ui.RGlang->itemIndex())
                    .arg(form.state().TipPairStep)
                    .arg(ui.Panel2->height());
    });
    form.state().TipPairStep = 2;
    form.show();

    // The port button is pressed first, with the timer port already selected but CR=0, even though
    // the file says 1. So the check boxes are set from the file only after that press. The refresh
    // comes last: the profile is chosen, the language is Japanese, the step is back to 1 and the
    // panel has its height.
    QCOMPARE(seen, QStringList({QStringLiteral("bTMRPort tmr=2 CR=0"),
                                QStringLiteral("bTikiInfoUpdate db=0 lang=0 step=1 panel=504")}));
    QCOMPARE(dialogs.errors, QStringList());

    // Showing the window again runs nothing of the start.
    form.hide();
    form.show();
    QCOMPARE(seen.size(), 2);
}

void TstStationStartup::failingStatementEndsStart_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("execinfo") << QStringLiteral("execinfo");
    QTest::newRow("tiki") << QStringLiteral("tiki");
}

void TstStationStartup::failingStatementEndsStart()
{
    QFETCH(QString, table);

    QDir().mkpath(QFileInfo(settingsPath()).path());
    writeFile(settingsPath(), "[Port]\nTagType=1\nLineFeed=1\nPorttag=1\n");
    // The dropped table is recreated by reseed in the next test's init.
    m_db->exec(QStringLiteral("DROP TABLE ") + table);
    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    const TForm5Ui &ui = form.ui();
    bool refreshed = false;
    QObject::connect(ui.bTikiInfoUpdate, &QPushButton::clicked, &form, [&] { refreshed = true; });
    form.state().TipPairStep = 2;
    form.show();

    // Exactly one error is raised, and it names the table whose statement failed.
    QCOMPARE(dialogs.errors.size(), 1);
    QVERIFY2(dialogs.errors[0].contains(table, Qt::CaseInsensitive), qPrintable(dialogs.errors[0]));
    // Nothing after the failing statement ran: not the code display, not the
    // settings file, not the language switch, the profile or the refresh.
    QCOMPARE(ui.eTCode->text(), QString());
    QCOMPARE(ui.cbTagPort->currentIndex(), -1);
    QCOMPARE(ui.rgSel->itemIndex(), 0);
    QCOMPARE(form.state().TagType, 0);
    QVERIFY(!ui.CKBLF->isChecked());
    // Language item 1 and a visible CKBLF box show that the language switch, which a completed
    // start ends at 0, never ran.
    QCOMPARE(ui.RGlang->itemIndex(), 1);
    QVERIFY(!ui.CKBLF->isHidden());
    QCOMPARE(ui.RGdb->itemIndex(), -1);
    QCOMPARE(ui.Label11->text(), QString());
    QCOMPARE(form.state().TipPairStep, 2);
    QVERIFY(!refreshed);

    // The settings were never read: closing leaves the operator's file as it was.
    form.close();
    // Close adds no further error and leaves the file byte for byte as the operator wrote it.
    QCOMPARE(dialogs.errors.size(), 1);
    QCOMPARE(contentOf(settingsPath()), QByteArray("[Port]\nTagType=1\nLineFeed=1\nPorttag=1\n"));
}

void TstStationStartup::unwritableSettingsReportedAtClose_data()
{
    // In the first case, Lapix.ini is itself a folder. In the second, "blocked" is a plain file,
    // so nothing can be created below it.
    QTest::addColumn<bool>("pathIsFolder");
    QTest::newRow("the file's path is a folder") << true;
    QTest::newRow("the file's folder is a file") << false;
}

void TstStationStartup::unwritableSettingsReportedAtClose()
{
    QFETCH(bool, pathIsFolder);
    const QString base = m_dir->filePath(QStringLiteral("blocked"));
    QString path;
    if (pathIsFolder) {
        path = base + QStringLiteral("/Lapix.ini");
        QVERIFY(QDir().mkpath(path));
    } else {
        writeFile(base, "not a folder\n");
        path = base + QStringLiteral("/Lapix.ini");
    }

    RecordingDialogService dialogs;
    Station station(dialogs, path);
    TForm5 &form = station.form();
    form.show();
    // The start raises no error for a settings path it cannot use; the problem is raised only when
    // close tries to write.
    QCOMPARE(dialogs.errors, QStringList());
    form.close();

    QCOMPARE(dialogs.errors.size(), 1);
    // The single error names the path and says it cannot be written (書き込めません).
    QVERIFY2(dialogs.errors[0].contains(path) && dialogs.errors[0].contains(QStringLiteral("書き込めません")),
             qPrintable(dialogs.errors[0]));
    // Neither case is changed by the failed write: the folder is still a folder, and the blocking
    // file keeps its content.
    QCOMPARE(QFileInfo(path).isDir(), pathIsFolder);
    if (!pathIsFolder)
        QCOMPARE(contentOf(base), QByteArray("not a folder\n"));
}

// Said once, in the log and in a box, and the start goes on.
void TstStationStartup::tablesWithoutTransactionsReported()
{
    // The table loses transaction support for this test only; reseed recreates it with the
    // schema's engine before the next test.
    m_db->exec(QStringLiteral("ALTER TABLE tag_data ENGINE=MyISAM"));
    RecordingDialogService dialogs;
    Station station(dialogs, settingsPath());
    TForm5 &form = station.form();
    form.show();

    QCOMPARE(dialogs.errors, QStringList());
    // The info names the table and its engine, for example "tag_data (MyISAM)", and the same text
    // is written to the station log.
    QCOMPARE(dialogs.infos.size(), 1);
    QVERIFY2(dialogs.infos[0].contains(QStringLiteral("tag_data (MyISAM)")), qPrintable(dialogs.infos[0]));
    QFile log(form.StationLog().folder() + form.StationLog().fileName());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(fromCp932(log.readAll()).contains(dialogs.infos[0]));
    // The start went on after the info and still loaded the running tournament's code.
    QCOMPARE(form.ui().eTCode->text(), QStringLiteral("202612130"));

    // Choosing the profile again says nothing more.
    form.ui().RGdb->setItemIndex(0);
    QCOMPARE(dialogs.infos.size(), 1);
    form.close();
}

// The windows are built in this process, so the test needs a full application object.
QTEST_MAIN(TstStationStartup)
#include "tst_stationstartup.moc"
