// The output frame against real pseudo-terminals: choosing and opening the
// output port, the test send and the confirmation of the processing method.

#include "PtyLine.h"
#include "RecordingDialogService.h"
#include "core/ReaderOpen.h"
#include "core/StationState.h"
#include "output/CommX/CommX.h"
#include "output/OutputSettings.h"
#include "output/TimerLineOutbox.h"

#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

// Expected when the tag box holds fewer than two items. This check comes before every other one,
// so a row with a valid name such as COM3 still gets it.
const QString msgTwoPorts = QStringLiteral("この機能には、ポートが２つ以上必要です。");
// Expected when the output index equals the tag index, including when both sit on the empty item
// at index 0.
const QString msgSameAsTag = QStringLiteral("TAGポートと同じポートは選択できません。");
// Expected only when a tag port is selected and the output box has nothing selected (index -1).
const QString msgChoose = QStringLiteral("使用するポートを選択してください。");
// Expected for every name the number check rejects: the empty item, COM, COMx, COM1x, COM-1, COM0
// and COM100.
const QString msgNotAPort = QStringLiteral("有効なポートではありません。");
// The line CuteButton1Click sends: 17 characters and one CR, 18 bytes.
const QByteArray testText("Sending test data\r");

} // namespace

// Drives OutputSettings directly, with no window, against pseudo-terminals made by PtyLine;
// refusals come back in outcomes and dialogs are only recorded.
class TestOutputSettings final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void openChecksTheChoice_data();
    void openChecksTheChoice();
    void opensWithTheOutputLineSettings_data();
    void opensWithTheOutputLineSettings();
    void openWhileOpenStaysOpenOnTheChosenNumber_data();
    void openWhileOpenStaysOpenOnTheChosenNumber();
    void changeClosesThenOpensTheChosenPort_data();
    void changeClosesThenOpensTheChosenPort();
    void noSecondChangeWhileTheCloseWaits();
    void sendTestEndsInCrAlone_data();
    void sendTestEndsInCrAlone();
    void confirmMethod_data();
    void confirmMethod();

private:
    // Shared by reference with OutputSettings, which reads TmrBitRate, CarriageReturnOn,
    // LineFeedOn and ProcessMode from it and writes TmrPortNo, TmrPort and ProcessMode.
    StationState m_state;
    RecordingDialogService m_dialogs;
    std::unique_ptr<TCommX> m_comm;
    std::unique_ptr<CommXLinePort> m_port;
    std::unique_ptr<TimerLineOutbox> m_outbox;
    std::unique_ptr<OutputSettings> m_settings;
    // Read through the lambda handed to OutputSettings each time it asks whether the reader is
    // open, so confirmMethod can set it per row after construction.
    bool m_readerOpen = false;
};

// Builds the chain anew for every test function and data row: the component, the line port over
// it, the outbox over that port, then the settings over the component and outbox.
void TestOutputSettings::init()
{
    // Each row starts from default state and an empty dialog record, so earlier port numbers or
    // messages cannot leak in.
    m_state = StationState();
    m_dialogs = RecordingDialogService();
    m_readerOpen = false;
    m_comm = std::make_unique<TCommX>();
    m_port = std::make_unique<CommXLinePort>(*m_comm);
    m_outbox = std::make_unique<TimerLineOutbox>(*m_port);
    // Captures this rather than the value, so later changes to m_readerOpen are seen.
    m_settings = std::make_unique<OutputSettings>(*m_comm, *m_outbox, m_state, m_dialogs,
                                                  [this] { return m_readerOpen; });
}

// Destroyed in reverse order of construction, so each object is gone before the one it was built
// on.
void TestOutputSettings::cleanup()
{
    m_settings.reset();
    m_outbox.reset();
    m_port.reset();
    m_comm.reset();
}

void TestOutputSettings::openChecksTheChoice_data()
{
    // tagItems is the number of items in the tag box; an index of -1 means that box has nothing
    // selected.
    QTest::addColumn<int>("tagItems");
    QTest::addColumn<int>("tagIndex");
    QTest::addColumn<int>("tmrIndex");
    QTest::addColumn<QString>("tmrText");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("portNo");   // TmrPortNo and the component's port afterwards
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("resetBox");

    // A null string: no message expected, or the empty item's text.
    const QString none;
    // Refusals leave TmrPortNo (42 before) and the component's port (41) alone.
    QTest::newRow("only the empty item") << 1 << 0 << 0 << none << msgTwoPorts << 42 << false << false;
    // With no items, both indices are -1, and the two-port check still answers first.
    QTest::newRow("no items") << 0 << -1 << -1 << none << msgTwoPorts << 42 << false << false;
    QTest::newRow("two ports needed before anything else") << 1 << 0 << 1 << "COM3" << msgTwoPorts << 42 << false << false;
    QTest::newRow("same item as the tag port") << 4 << 2 << 2 << "COM3" << msgSameAsTag << 42 << false << false;
    // Index 0 on both boxes counts as the same port, so the same-port check runs before the empty
    // item is rejected as a name.
    QTest::newRow("both on the empty item") << 4 << 0 << 0 << none << msgSameAsTag << 42 << false << false;
    QTest::newRow("no output port selected") << 4 << 1 << -1 << none << msgChoose << 42 << false << false;
    // With no tag port selected, neither the same-port check nor the choose check applies, so the
    // unselected output falls through to the name check.
    QTest::newRow("no tag port: neither check") << 4 << -1 << -1 << none << msgNotAPort << 42 << false << false;
    // Index 0 differs from tag index 1, so the empty text reaches the name check and is refused.
    QTest::newRow("empty item, other tag port") << 4 << 1 << 0 << none << msgNotAPort << 42 << false << false;
    // Out-of-range numbers are refused the same way as malformed names.
    QTest::newRow("COM100") << 4 << 1 << 2 << "COM100" << msgNotAPort << 42 << false << false;
    QTest::newRow("COM0") << 4 << 1 << 2 << "COM0" << msgNotAPort << 42 << false << false;
    QTest::newRow("COM") << 4 << 1 << 2 << "COM" << msgNotAPort << 42 << false << false;
    QTest::newRow("COMx") << 4 << 1 << 2 << "COMx" << msgNotAPort << 42 << false << false;
    QTest::newRow("COM1x") << 4 << 1 << 2 << "COM1x" << msgNotAPort << 42 << false << false;
    QTest::newRow("COM-1") << 4 << 1 << 2 << "COM-1" << msgNotAPort << 42 << false << false;
    // Accepted names: the number is taken after the third character.
    QTest::newRow("COM3") << 4 << 1 << 2 << "COM3" << none << 3 << true << false;
    // Two digits after COM are accepted.
    QTest::newRow("COM10") << 4 << 1 << 3 << "COM10" << none << 10 << true << false;
    // A leading zero still yields port 3.
    QTest::newRow("COM03") << 4 << 1 << 3 << "COM03" << none << 3 << true << false;
    // A tag port is not required: with tag index -1 a valid name opens.
    QTest::newRow("no tag port selected") << 4 << -1 << 2 << "COM3" << none << 3 << true << false;
    // No PtyLine backs COM7 here, so the open fails. The number is still stored in TmrPortNo and
    // in the component, no message is given, and resetPortBox asks the caller to fall back to the
    // empty item.
    QTest::newRow("COM7 without a device") << 4 << 1 << 2 << "COM7" << none << 7 << false << true;
}

void TestOutputSettings::openChecksTheChoice()
{
    QFETCH(int, tagItems);
    QFETCH(int, tagIndex);
    QFETCH(int, tmrIndex);
    QFETCH(QString, tmrText);
    QFETCH(QString, message);
    QFETCH(int, portNo);
    QFETCH(bool, opened);
    QFETCH(bool, resetBox);

    // Only COM3 and COM10 exist, so only those accepted rows can open a handle.
    PtyLine com3(3), com10(10);
    QVERIFY(com3.ok() && com10.ok());
    m_state.TmrPortNo = 42;
    // Two different sentinels. On refusal TmrPortNo must stay 42 and the component must stay 41,
    // which catches either value being copied to the other. Accepted rows start the component at
    // 1, so the expected number shows that it moved.
    m_comm->setPortNo(portNo == 42 ? 41 : 1);

    const auto outcome = m_settings->bTMRPortClick(tagItems, tagIndex, tmrIndex, tmrText);

    QCOMPARE(outcome.message, message);
    QCOMPARE(outcome.resetPortBox, resetBox);
    QCOMPARE(m_state.TmrPortNo, portNo);
    // Refusals leave the component on 41; accepted rows move it to the parsed number.
    QCOMPARE(m_comm->PortNo(), portNo == 42 ? 41 : portNo);
    QCOMPARE(m_comm->Handle() >= 0, opened);
    // Refusals go out in outcome.message only, never as a dialog.
    QVERIFY(m_dialogs.infos.isEmpty() && m_dialogs.errors.isEmpty());
}

void TestOutputSettings::opensWithTheOutputLineSettings_data()
{
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<speed_t>("speed");
    QTest::newRow("2400") << 2400 << speed_t(B2400);
    QTest::newRow("9600") << 9600 << speed_t(B9600);
}

void TestOutputSettings::opensWithTheOutputLineSettings()
{
    QFETCH(int, bitRate);
    QFETCH(speed_t, speed);
    // The port is opened through COM4, with tag items 3, tag index 1 and output index 2.
    PtyLine com4(4);
    QVERIFY(com4.ok());
    m_state.TmrBitRate = bitRate;
    // Whatever the component held before, the open sets the output line's own values.
    m_comm->setBitRate(19200);
    m_comm->setCharSize(7);
    m_comm->setParityBit(cpbEven);
    m_comm->setStopBit(csb2);

    const auto outcome = m_settings->bTMRPortClick(3, 1, 2, QStringLiteral("COM4"));

    QVERIFY(!outcome.resetPortBox);
    QVERIFY(m_comm->Handle() >= 0);
    // Reads the pseudo-terminal's termios. The expected values are the stated bit rate, 8 data
    // bits, no parity, one stop bit and RTS/CTS flow control, set over the values preloaded above.
    const termios t = com4.state();
    QCOMPARE(::cfgetospeed(&t), speed);
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB), tcflag_t(0));
    QCOMPARE(m_comm->FlowCtrl(), cfcRtsCts);
}

void TestOutputSettings::openWhileOpenStaysOpenOnTheChosenNumber_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("portNo");
    QTest::newRow("the same port") << QStringLiteral("COM3") << 3;
    QTest::newRow("another port") << QStringLiteral("COM5") << 5;
}

void TestOutputSettings::openWhileOpenStaysOpenOnTheChosenNumber()
{
    QFETCH(QString, chosen);
    QFETCH(int, portNo);
    PtyLine com3(3), com5(5);
    QVERIFY(com3.ok() && com5.ok());
    // The first open puts COM3 in place, so the click below meets a port that is already open.
    QVERIFY(!m_settings->bTMRPortClick(4, 1, 2, QStringLiteral("COM3")).resetPortBox);
    QVERIFY(m_comm->Handle() >= 0);

    const auto outcome = m_settings->bTMRPortClick(4, 1, 3, chosen);

    // The port moved (or reopened) to the chosen number, then the open itself
    // found it open: the box falls back to the empty item, without a message.
    QVERIFY(outcome.resetPortBox);
    QCOMPARE(outcome.message, QString());
    QCOMPARE(m_state.TmrPortNo, portNo);
    QCOMPARE(m_comm->PortNo(), portNo);
    QVERIFY(m_comm->Handle() >= 0);
    QVERIFY(m_dialogs.errors.isEmpty());
    const PtyLine &target = portNo == 3 ? com3 : com5;
    m_settings->CuteButton1Click();
    // The test line must reach the port the component now uses.
    QCOMPARE(sentOn(target, *m_comm), testText);
    // After a move to COM5, nothing reaches the old port.
    if (portNo != 3)
        QCOMPARE(com3.received(), QByteArray());
}

void TestOutputSettings::changeClosesThenOpensTheChosenPort_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("opened");
    QTest::newRow("another port") << 3 << QStringLiteral("COM5") << QString() << true;
    QTest::newRow("the same port again") << 2 << QStringLiteral("COM3") << QString() << true;
    // The empty item stores an empty name and is refused as not a port. Because the change closes
    // first, COM3 is left closed.
    QTest::newRow("the empty item") << 0 << QString() << msgNotAPort << false;
    // COM1 at index 1 equals tag index 1, so it is refused after the close, and no port stays
    // open.
    QTest::newRow("the tag port") << 1 << QStringLiteral("COM1") << msgSameAsTag << false;
}

void TestOutputSettings::changeClosesThenOpensTheChosenPort()
{
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(bool, opened);
    PtyLine com3(3), com5(5);
    QVERIFY(com3.ok() && com5.ok());
    QVERIFY(!m_settings->bTMRPortClick(4, 1, 2, QStringLiteral("COM3")).resetPortBox);

    // The argument order differs from bTMRPortClick: the new output index comes first, then the
    // tag item count, the tag index and the text.
    const auto outcome = m_settings->cbTMRPortChange(index, 4, 1, text);

    // Kept by its name; the empty item keeps none.
    QCOMPARE(m_state.TmrPort.name, text);
    QCOMPARE(outcome.message, message);
    // Closed first, so the open that follows succeeds: no fall-back to the empty item.
    QVERIFY(!outcome.resetPortBox);
    // A refused change still leaves the old port closed, so no handle remains.
    QCOMPARE(m_comm->Handle() >= 0, opened);
    if (opened) {
        m_settings->CuteButton1Click();
        QCOMPARE(sentOn(text == QLatin1String("COM5") ? com5 : com3, *m_comm), testText);
    }
}

// A change of port waits in the close for the lines the port holds, with the
// event loop running: an "Open" or another change asked for meanwhile starts
// nothing (it would meet the port still open), and the first change goes on.
void TestOutputSettings::noSecondChangeWhileTheCloseWaits()
{
    PtyLine com3(3), com5(5);
    QVERIFY(com3.ok() && com5.ok());
    QVERIFY(!m_settings->bTMRPortClick(4, 1, 2, QStringLiteral("COM3")).resetPortBox);
    // The receiver holds the line: the test text stays in the port.
    com3.holdOutput(true);
    m_settings->CuteButton1Click();
    // Waits until the component reports held bytes, so the close in the change below has something
    // to wait for.
    QTRY_VERIFY(m_comm->queuedBytes() > 0);

    bool closing = false;
    std::optional<OutputSettings::PortOutcome> open, change;
    // Fires while the close inside the change at the next statement is waiting, because that wait
    // runs the event loop.
    QTimer::singleShot(100, [&] {
        closing = m_comm->closing();
        open = m_settings->bTMRPortClick(4, 1, 2, QStringLiteral("COM3"));
        // Both calls land during the close. Each must return with no message and no reset, which
        // shows it did nothing.
        change = m_settings->cbTMRPortChange(2, 4, 1, QStringLiteral("COM3"));
        // Releasing the hold lets the queued text drain, which ends the close's wait.
        com3.holdOutput(false);
    });
    const auto outcome = m_settings->cbTMRPortChange(3, 4, 1, QStringLiteral("COM5"));

    QVERIFY(closing);
    QVERIFY(open && change);
    QCOMPARE(open->message, QString());
    QVERIFY(!open->resetPortBox);
    QCOMPARE(change->message, QString());
    QVERIFY(!change->resetPortBox);
    // The first change, and only that one, took effect.
    QCOMPARE(outcome.message, QString());
    QVERIFY(!outcome.resetPortBox);
    QCOMPARE(m_state.TmrPort.name, QStringLiteral("COM5"));
    QCOMPARE(m_state.TmrPortNo, 5);
    QCOMPARE(m_comm->PortNo(), 5);
    QVERIFY(m_comm->Handle() >= 0);
    // The closing flag is cleared once the change finishes.
    QVERIFY(!m_comm->closing());
    // The text held at the time of the move still arrives on COM3.
    QTRY_COMPARE(com3.received(), testText);
    m_settings->CuteButton1Click();
    QCOMPARE(sentOn(com5, *m_comm), testText);
}

void TestOutputSettings::sendTestEndsInCrAlone_data()
{
    // Each row sets different CR and LF flags in the state; none of them may change the test line.
    QTest::addColumn<int>("cr");
    QTest::addColumn<int>("lf");
    QTest::newRow("LF on, CR off") << 0 << 1;
    QTest::newRow("both on") << 1 << 1;
    QTest::newRow("both off") << 0 << 0;
}

void TestOutputSettings::sendTestEndsInCrAlone()
{
    QFETCH(int, cr);
    QFETCH(int, lf);
    PtyLine com6(6);
    QVERIFY(com6.ok());
    m_state.CarriageReturnOn = cr;
    m_state.LineFeedOn = lf;
    // Two items, no tag port selected, output index 1: COM6 opens.
    QVERIFY(!m_settings->bTMRPortClick(2, -1, 1, QStringLiteral("COM6")).resetPortBox);

    m_settings->CuteButton1Click();

    const QByteArray sent = sentOn(com6, *m_comm);
    QCOMPARE(sent, testText);
    // 17 characters plus a single CR, whatever the CR and LF flags say.
    QCOMPARE(sent.size(), 18);
}

// While the reader is open the method in force stays: another one is refused
// with a message, and confirming the same one again is no change.
void TestOutputSettings::confirmMethod_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("readerOpen");
    QTest::addColumn<QString>("caption"); // empty: no method confirmed, Panel2 stays
    QTest::addColumn<int>("mode"); // ProcessMode afterwards, 0 before
    QTest::addColumn<QStringList>("infos");

    const QString choose = QStringLiteral("処理方法（計測モード）を選択してください。");
    const QString finishOnly = QStringLiteral("Tmr Port   ＦＩＮ のみ");
    // With nothing selected and the reader closed, ProcessMode becomes -1, no caption is returned
    // and the choose message is shown.
    QTest::newRow("nothing selected") << -1 << false << QString() << -1 << QStringList{choose};
    QTest::newRow("finish only") << 0 << false << finishOnly << 0 << QStringList();
    QTest::newRow("all but finish and start")
        << 1 << false << QStringLiteral("Tmr Port   ＦＩＮ＆ＳＴ 以外") << 1 << QStringList();
    QTest::newRow("all but start") << 2 << false << QStringLiteral("Tmr Port   ＳＴ以外総て処理") << 2
                                   << QStringList();
    QTest::newRow("start processing")
        << 3 << false << QStringLiteral("Tmr Port   ＳＴを処理") << 3 << QStringList();
    // While the reader is open, confirming the method already in force (0) still returns its
    // caption and raises no message.
    QTest::newRow("reader open, the method in force") << 0 << true << finishOnly << 0 << QStringList();
    QTest::newRow("reader open, another method")
        << 2 << true << QString() << 0 << QStringList{ReaderOpenRefusal};
    // The reader check comes before the selection check: nothing selected while the reader is open
    // gets the reader refusal, not the choose message.
    QTest::newRow("reader open, nothing selected")
        << -1 << true << QString() << 0 << QStringList{ReaderOpenRefusal};
}

void TestOutputSettings::confirmMethod()
{
    QFETCH(int, index);
    QFETCH(bool, readerOpen);
    QFETCH(QString, caption);
    QFETCH(int, mode);
    QFETCH(QStringList, infos);
    // Every row starts from method 0, the method in force in the reader-open rows.
    m_state.ProcessMode = 0;
    m_readerOpen = readerOpen;

    const auto confirmed = m_settings->CuteButton2Click(index);

    QCOMPARE(m_state.ProcessMode, mode);
    // CuteButton2Click returns an optional caption; an empty optional compares as the empty
    // expected caption.
    QCOMPARE(confirmed.value_or(QString()), caption);
    QCOMPARE(m_dialogs.infos, infos);
}

QTEST_GUILESS_MAIN(TestOutputSettings)
#include "tst_outputsettings.moc"
