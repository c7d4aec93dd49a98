// The status strip: the texts of each line, the reader line in colour and the
// alarm while the reader is lost, and where the strip sits in the main window.

#include "RecordingDialogService.h"

#include "station/StationStatus.h"
#include "window/RaceView.h"
#include "window/StatusStrip.h"
#include "window/TForm5.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Registers OutputWatch::Status with the meta-type system so that outputLine_data can use it as a
// QTest column type.
Q_DECLARE_METATYPE(OutputWatch::Status)

namespace {

// Builds an open reader on port 3 with every counter in the reader line filled in, so each case
// below changes only the fields it is about. In the expected texts, port 3 shows as COM3, 4200 ms
// since the last read shows as 4 seconds, and the drift of -250 ms shows as -0.250 seconds.
ReaderWatch::Status openReader()
{
    ReaderWatch::Status r;
    r.open = true;
    r.port = 3;
    r.msSinceLastRead = 4200;
    r.readsPerMinute = 38;
    r.readsPending = 2;
    r.linkFaults = 1;
    r.clockDriftMs = -250;
    return r;
}

} // namespace

// Exercises StationStatus, which turns the reader, database, output, log and line states into
// texts and flags. It also exercises StatusStrip, which shows those texts once bound to a
// StationStatus. Each slot builds its own StationStatus, so no state carries over between slots or
// rows.
class TstStatusStrip final : public QObject
{
    Q_OBJECT

private slots:
    void readerLine_data();
    void readerLine();
    void databaseLine();
    void outputLine_data();
    void outputLine();
    void logLine_data();
    void logLine();
    void lineLine_data();
    void lineLine();
    void lineShownOnlyWhenShared();
    void lostReaderInColourWithSound();
    void stripUnderTheControls();
};

// A default-constructed Status reads as not connected, and nothing else appears after the wording.
void TstStatusStrip::readerLine_data()
{
    QTest::addColumn<ReaderWatch::Status>("reader");
    QTest::addColumn<QString>("text");
    QTest::newRow("closed") << ReaderWatch::Status{} << QStringLiteral("リーダー　未接続");
    QTest::newRow("open") << openReader()
                          << QStringLiteral("リーダー　COM3 接続中　最終読取 4秒前　38件/分　回線エラー 1　時計差 -0.250秒");
    // With no last read and no clock drift, each of those fields shows a placeholder instead of a
    // number, while the count of 0 per minute is still printed.
    ReaderWatch::Status fresh = openReader();
    fresh.msSinceLastRead.reset();
    fresh.readsPerMinute = 0;
    fresh.clockDriftMs.reset();
    QTest::newRow("just opened") << fresh
                                 << QStringLiteral("リーダー　COM3 接続中　読取なし　0件/分　回線エラー 1　時計差 —");
    ReaderWatch::Status gone = openReader();
    // Setting deviceLost as well as lost chooses the device-removed wording. The last read at
    // 185000 ms (3 min 5 s) is shown as 3 minutes instead of in seconds.
    gone.lost = gone.deviceLost = true;
    gone.msSinceLastRead = 185000;
    QTest::newRow("device gone")
        << gone << QStringLiteral("リーダー　COM3 切断（装置が外れました）　最終読取 3分前　38件/分　回線エラー 1　時計差 -0.250秒");
    ReaderWatch::Status silent = openReader();
    // Setting lost without deviceLost chooses the no-reply wording. A positive drift gets an
    // explicit plus sign, so 61234 ms shows as +61.234 seconds.
    silent.lost = true;
    silent.clockDriftMs = 61234;
    QTest::newRow("silent") << silent
                            << QStringLiteral("リーダー　COM3 応答なし（時刻の問い合わせに無応答）　最終読取 4秒前　38件/分　回線エラー 1　時計差 +61.234秒");
}

// Checks only the text. The reader line's colour and the alarm are covered by
// lostReaderInColourWithSound.
void TstStatusStrip::readerLine()
{
    QFETCH(ReaderWatch::Status, reader);
    QFETCH(QString, text);
    StationStatus status;
    status.setReader(reader);
    QCOMPARE(status.readerText(), text);
}

void TstStatusStrip::databaseLine()
{
    StationStatus status;
    status.setReader(openReader());
    // The true flag gives the connected wording. The pending count of 2 comes from openReader's
    // readsPending, because nothing has called setReadsWaiting yet.
    status.setDatabase(QStringLiteral("Local (VadevIzoda)"), true);
    QCOMPARE(status.databaseText(), QStringLiteral("データベース　Local (VadevIzoda) 接続中　処理待ちの読取 2　最終エラー なし"));
    // With no error set, databaseFailing is false and the error field shows its "none" wording.
    QVERIFY(!status.databaseFailing());
    // What the database's own retry knows replaces the reader's queue.
    status.setReadsWaiting(17);
    // The newline inside the error is shown as a space, which keeps the strip line on one row. A
    // non-empty error also makes databaseFailing true.
    status.setDatabaseError(QStringLiteral("Lost connection\nto server"));
    QCOMPARE(status.databaseText(),
             QStringLiteral("データベース　Local (VadevIzoda) 接続中　処理待ちの読取 17　最終エラー Lost connection to server"));
    QVERIFY(status.databaseFailing());
    // On a cluster: the node in use, and since when the station is on it.
    status.setDatabaseError(QString());
    status.setDatabase(QStringLiteral("Local (VadevIzoda2 ノード node2)"), true);
    // The failover text is placed as given between the connection state and the pending count. The
    // count of 17 set earlier is still shown.
    status.setDatabaseFailover(QStringLiteral("10:41:07 VadevIzoda → VadevIzoda2 (node2)"));
    QCOMPARE(
        status.databaseText(),
        QStringLiteral("データベース　Local (VadevIzoda2 ノード node2) 接続中　切替 10:41:07 VadevIzoda → "
                       "VadevIzoda2 (node2)　処理待ちの読取 17　最終エラー なし"));
}

// By the expected texts, the Status fields in order are: open, port, ms since the last send, bytes
// waiting, lines waiting, manual sends, age of the oldest line in ms, and a close-pending flag.
// Ages are cut to whole seconds, so 2500 shows as 2, 18400 as 18, 950 as 0 and 300 as 0.
void TstStatusStrip::outputLine_data()
{
    QTest::addColumn<OutputWatch::Status>("output");
    QTest::addColumn<QString>("text");
    // With no lines waiting, the parenthesised oldest-age part is left out entirely.
    QTest::newRow("nothing yet") << OutputWatch::Status{}
                                 << QStringLiteral(
                                        "出力　COM0 クローズ　送信なし　送信待ち 0バイト　未送信の行 0");
    QTest::newRow("lines waiting")
        << OutputWatch::Status{true, 4, 2500, 31, 3, 0, 18400}
        << QStringLiteral(
               "出力　COM4 オープン　最終送信 2秒前　送信待ち 31バイト　未送信の行 3（最古 18秒待ち）");
    // A missing last-send time gives the "no send" wording. The manual-send count follows the
    // oldest age only when it is non-zero; row two has 0 and shows none.
    QTest::newRow("a FIN among them")
        << OutputWatch::Status{false, 4, std::nullopt, 0, 4, 2, 950}
        << QStringLiteral(
               "出力　COM4 クローズ　送信なし　送信待ち 0バイト　未送信の行 4（最古 0秒待ち・手動送信 2）");
    // The eighth field, set to true, appends the wording for waiting to finish sending before the
    // port closes.
    QTest::newRow("a close waiting for the lines in the port")
        << OutputWatch::Status{true, 4, 300, 54, 2, 0, 3200, true}
        << QStringLiteral("出力　COM4 オープン　最終送信 0秒前　送信待ち 54バイト　未送信の行 2（最古 "
                          "3秒待ち）　クローズ前の送信完了待ち");
}

// The lines waiting are said always, not only once the port has failed.
void TstStatusStrip::outputLine()
{
    QFETCH(OutputWatch::Status, output);
    QFETCH(QString, text);
    StationStatus status;
    status.setOutput(output);
    QCOMPARE(status.outputText(), text);
}

// Paths under the working folder are shown relative to it without a leading slash, and paths under
// the home folder start with ~. Any other path is shown in full.
void TstStatusStrip::logLine_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("under the working folder")
        << QDir::currentPath() + QStringLiteral("/bin/Default.log") << QStringLiteral("ログ　bin/Default.log");
    QTest::newRow("under the home folder") << QDir::homePath() + QStringLiteral("/.local/state/Lapix/Default.log")
                                           << QStringLiteral("ログ　~/.local/state/Lapix/Default.log");
    QTest::newRow("elsewhere") << QStringLiteral("/var/log/lapix-x/Default.log")
                               << QStringLiteral("ログ　/var/log/lapix-x/Default.log");
}

void TstStatusStrip::logLine()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    StationStatus status;
    status.setLogPath(path);
    QCOMPARE(status.logText(), shown);
    // A failure text sets logFailing, and the log line then includes the message. Only containment
    // is checked, so the exact layout of the line stays free.
    status.setLogFailure(QStringLiteral("cannot open /x/Default.log: Permission denied"));
    QVERIFY(status.logFailing());
    QVERIFY(status.logText().contains(QStringLiteral("Permission denied")));
    // An empty string clears the failure again.
    status.setLogFailure(QString());
    QVERIFY(!status.logFailing());
}

void TstStatusStrip::lineLine_data()
{
    QTest::addColumn<LineStatus>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("failing");

    // Builds a line state whose partner always has the opposite role. Leaving behind unset means
    // the partner has stored nothing yet, so no lag appears in the text.
    const auto with = [](int role, const char *partner, bool alive,
                         std::optional<qint64> behind = std::nullopt) {
        LineStatus l;
        l.role = role;
        l.partner = QString::fromLatin1(partner);
        l.partnerRole = role == chip::MainRole ? chip::StandbyRole : chip::MainRole;
        l.partnerAlive = alive;
        l.behindMs = behind;
        return l;
    };
    // A default LineStatus is a lone main: the text is only the role, the line is not shown, and
    // it is not failing.
    QTest::newRow("lone main") << LineStatus{} << QStringLiteral("主局") << false << false;
    // Lag is rounded to tenths of a second: 412 ms shows as 0.4 behind, -2960 as 3.0 ahead, 760 as
    // 0.8 and 1230 as 1.2. A negative value means the partner is ahead.
    QTest::newRow("main, standby behind")
        << with(chip::MainRole, "host2/COM5", true, 412)
        << QStringLiteral("主局・予備局 host2/COM5 稼働中 0.4秒遅れ") << true << false;
    QTest::newRow("main, standby ahead")
        << with(chip::MainRole, "host2/COM5", true, -2960)
        << QStringLiteral("主局・予備局 host2/COM5 稼働中 3.0秒先行") << true << false;
    // 49 ms, which rounds to 0.0, is shown as no lag instead of as a number.
    QTest::newRow("main, standby level")
        << with(chip::MainRole, "host2/COM5", true, 49)
        << QStringLiteral("主局・予備局 host2/COM5 稼働中 遅れなし") << true << false;
    QTest::newRow("main, standby not stored yet")
        << with(chip::MainRole, "host2/COM5", true) << QStringLiteral("主局・予備局 host2/COM5 稼働中")
        << true << false;
    LineStatus alone = with(chip::MainRole, "host2/COM5", true, 1500);
    // A standby deciding on its own makes the main's line failing. The deciding wording is placed
    // before the lag.
    alone.partnerDeciding = true;
    QTest::newRow("main, standby deciding alone")
        << alone << QStringLiteral("主局・予備局 host2/COM5 稼働中 主局を待たずに単独で判定中 1.5秒遅れ")
        << true << true;
    // A partner that does not answer hides the lag (the 800 ms is not shown) and makes the line
    // failing.
    QTest::newRow("main, standby silent")
        << with(chip::MainRole, "host2/COM5", false, 800)
        << QStringLiteral("主局・予備局 host2/COM5 応答なし") << true << true;
    QTest::newRow("standby following")
        << with(chip::StandbyRole, "host1/COM3", true, -1230)
        << QStringLiteral("予備局・主局 host1/COM3 稼働中 1.2秒先行") << true << false;
    QTest::newRow("standby, main behind")
        << with(chip::StandbyRole, "host1/COM3", true, 760)
        << QStringLiteral("予備局・主局 host1/COM3 稼働中 0.8秒遅れ") << true << false;
    QTest::newRow("standby, main silent")
        << with(chip::StandbyRole, "host1/COM3", false) << QStringLiteral("予備局・主局 host1/COM3 応答なし")
        << true << true;
    LineStatus takenOver = with(chip::StandbyRole, "host1/COM3", false);
    // When the standby itself decides alone, the text drops the partner's name and keeps only the
    // takeover wording.
    takenOver.deciding = true;
    QTest::newRow("standby deciding alone")
        << takenOver << QStringLiteral("予備局・主局停止のため単独で判定中") << true << true;
    // A standby with no partner at all is still shown and counts as failing. Every standby row is
    // shown, whether or not it is failing.
    LineStatus standbyAlone;
    standbyAlone.role = chip::StandbyRole;
    QTest::newRow("standby without a main")
        << standbyAlone << QStringLiteral("予備局・主局なし") << true << true;
}

void TstStatusStrip::lineLine()
{
    QFETCH(LineStatus, line);
    QFETCH(QString, text);
    QFETCH(bool, shown);
    QFETCH(bool, failing);
    StationStatus status;
    QSignalSpy changed(&status, &StationStatus::changed);
    status.setLine(line);
    // Each setLine emits changed exactly once, even in the row that sets a default LineStatus.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(status.lineText(), text);
    QCOMPARE(status.lineShown(), shown);
    QCOMPARE(status.lineFailing(), failing);
}

// A lone main's strip is as it always was; the line's text joins the log's
// line while the station shares its line or stands by, in colour when amiss.
void TstStatusStrip::lineShownOnlyWhenShared()
{
    StationStatus status;
    StatusStrip strip;
    strip.bind(status);
    // 682×72 is the size the strip has in the main window, as checked in stripUnderTheControls.
    strip.resize(682, 72);
    strip.setVisible(true); // the strip's own show() shows a status
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    status.setLogPath(QStringLiteral("/var/log/lapix-x/Default.log"));
    // A fresh StationStatus holds a lone main, so the line label starts hidden.
    QVERIFY(!strip.lineLine()->isVisible());
    // Records the log label's width while it has the row to itself, to check later that it shrinks
    // for the line label and grows back.
    const int logWidth = strip.logLine()->width();
    const QColor normal = strip.lineLine()->palette().color(QPalette::Window);

    LineStatus line;
    line.role = chip::StandbyRole;
    line.partner = QStringLiteral("host1/COM3");
    line.partnerAlive = true;
    line.behindMs = -1230;
    status.setLine(line);
    // QTRY waits for event processing, since showing the label and redoing the layout may not
    // happen synchronously.
    QTRY_VERIFY(strip.lineLine()->isVisible());
    QCOMPARE(strip.lineLine()->text(), QStringLiteral("予備局・主局 host1/COM3 稼働中 1.2秒先行"));
    QCOMPARE(strip.lineLine()->palette().color(QPalette::Window), normal);
    // The line label shares the log label's row instead of adding a row, and it must still end
    // inside the strip.
    QCOMPARE(strip.lineLine()->y(), strip.logLine()->y());
    QTRY_VERIFY(strip.logLine()->width() < logWidth);
    QVERIFY(strip.lineLine()->geometry().right() < strip.width());

    line.deciding = true;
    status.setLine(line);
    QCOMPARE(strip.lineLine()->text(), QStringLiteral("予備局・主局停止のため単独で判定中"));
    // Deciding alone makes the line failing, so the label's background leaves the normal colour.
    QVERIFY(strip.lineLine()->palette().color(QPalette::Window) != normal);

    status.setLine(LineStatus{});
    QVERIFY(!strip.lineLine()->isVisible());
    // Returning to a lone main hides the label and gives the log label back exactly its earlier
    // width.
    QTRY_COMPARE(strip.logLine()->width(), logWidth);
}

void TstStatusStrip::lostReaderInColourWithSound()
{
    StationStatus status;
    StatusStrip strip;
    strip.bind(status);
    // Ticking the box lets an edge into the lost state beep; beeps() counts those beeps.
    strip.soundBox()->setChecked(true);
    QSignalSpy edges(&status, &StationStatus::readerLostChanged);
    const QColor normal = strip.readerLine()->palette().color(QPalette::Window);

    ReaderWatch::Status reader = openReader();
    // The first update is an open reader that is not lost, which causes no edge. So the single
    // edge counted below comes only from the change into lost.
    status.setReader(reader);
    reader.lost = reader.deviceLost = true;
    status.setReader(reader);
    reader.msSinceLastRead = 9000;
    status.setReader(reader); // still lost: no second edge
    QCOMPARE(edges.size(), 1);
    QCOMPARE(strip.readerLine()->text(), status.readerText());
    QVERIFY(strip.readerLine()->palette().color(QPalette::Window) != normal);
    // One beep for one edge, although the reader was set three times.
    QCOMPARE(strip.beeps(), 1);

    reader.lost = reader.deviceLost = false;
    status.setReader(reader);
    // Leaving the lost state is an edge too, and it restores the normal colour.
    QCOMPARE(edges.size(), 2);
    QCOMPARE(strip.readerLine()->palette().color(QPalette::Window), normal);

    // Without the box ticked it stays quiet.
    strip.soundBox()->setChecked(false);
    // Only lost is set here, not deviceLost. Entering the lost state with the box unticked still
    // gives an edge but no beep.
    reader.lost = true;
    status.setReader(reader);
    QCOMPARE(strip.beeps(), 1);
}

void TstStatusStrip::stripUnderTheControls()
{
    RecordingDialogService dialogs;
    QTemporaryDir dir;
    // The settings file path lies inside a temporary folder that QTemporaryDir removes when the
    // test ends.
    TForm5 form(dialogs, dir.filePath(QStringLiteral("Lapix.ini")));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QWidget *strip = form.ui().Status;
    // 760 + 72 = 832, so the strip fills the bottom of the 682×832 window exactly.
    QCOMPARE(strip->geometry(), QRect(0, 760, 682, 72));
    QCOMPARE(form.size(), QSize(682, 832));
    // Every visible control of the design ends above it.
    for (const QWidget *w : form.findChildren<QWidget *>()) {
        // Only the window's direct visible children are checked. Since bottom() is top + height −
        // 1, a value below 760 means no overlap with the strip.
        if (w->isVisible() && w->parentWidget() == &form && w != strip)
            QVERIFY2(w->geometry().bottom() < 760, qPrintable(w->objectName()));
    }

    // Its button opens the race view beside the window, counting what the window shows.
    QTest::mouseClick(form.ui().Status->raceViewButton(), Qt::LeftButton);
    // The race view is looked up as a child object named RaceView, so it is parented to the form.
    RaceView *view = form.findChild<RaceView *>(QStringLiteral("RaceView"));
    QVERIFY(view && view->isVisible());
    // Its left edge is at or past the frame's right edge, so it does not cover the window.
    QVERIFY(view->geometry().left() >= form.frameGeometry().right());
    form.appendTagLine(QStringLiteral("   1001,36000000,83,1,10:00:00.0000"));
    // One appended tag line raises the view's read count to 1, which ties the view to what the
    // window records.
    QCOMPARE(view->reads()->text(), QStringLiteral("1"));
}

// QTEST_MAIN creates a QApplication, which the widget tests above need.
QTEST_MAIN(TstStatusStrip)
#include "tst_statusstrip.moc"
