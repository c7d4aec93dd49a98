// TCommX against real pseudo-terminals: the test holds the far end of each line.

#include "PtyLine.h"
#include "lapix/comportmap.h"
#include "output/CommX/CommX.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using ApplySetting = void (*)(TCommX &);
using CheckState = bool (*)(const termios &);
// Registers the two function-pointer types so test tables can hold setters and checks; captureless
// lambdas convert to them.
Q_DECLARE_METATYPE(ApplySetting)
Q_DECLARE_METATYPE(CheckState)

namespace {

// Both must equal the ECommError text from Open exactly, since the tests compare messages as
// strings.
const QString msgAlreadyOpen = QStringLiteral("ポートは、すでにオープンされています");
const QString msgCannotOpen = QStringLiteral("ポートをオープンできませんでした");

// Returns the message of the ECommError raised by Open, or an empty string when Open succeeds;
// other exceptions pass through.
QString openError(TCommX &comm)
{
    try {
        comm.Open();
    } catch (const ECommError &e) {
        return e.message();
    }
    return {};
}

// Lists the first argument of each recorded OnTrans emission, that is each block size, in emission
// order.
QList<int> sizesOf(const QSignalSpy &spy)
{
    QList<int> sizes;
    for (const auto &args : spy)
        sizes << args.at(0).toInt();
    return sizes;
}

} // namespace

class TestCommX final : public QObject
{
    Q_OBJECT

private slots:
    void sendsTextInBlocksOfBufLenTrans_data();
    void sendsTextInBlocksOfBufLenTrans();
    void emptyTextQueuesNothing();
    void openTwiceKeepsThePortOpen();
    void openFailsWithoutAUsableDevice_data();
    void openFailsWithoutAUsableDevice();
    void closeTwiceThenSendFailsAndReopenWorks();
    void bitRateWhileClosedWaitsForOpen();
    void settingWhileOpenAppliesAtOnce_data();
    void settingWhileOpenAppliesAtOnce();
    void rejectedSettingRaises_data();
    void rejectedSettingRaises();
    void portNoWhileOpenReopensOnTheNewPort();
    void everyFlowControlSends_data();
    void everyFlowControlSends();
    void linesFromTwoSendersArriveWholeAndInOrder();
    void purgeTransmitDropsQueuedBlocksAndReportsThem();
    void receivedCharactersAreReportedAndRead();
    void destroyingWhileThreadsWindDownIsSafe();
};

void TestCommX::sendsTextInBlocksOfBufLenTrans_data()
{
    QTest::addColumn<int>("textSize");
    QTest::addColumn<int>("bufLenTrans");
    QTest::addColumn<QList<int>>("blocks");
    // 5000 = 2048 + 2048 + 904: the text is cut into full blocks with the remainder last.
    QTest::newRow("5000 bytes, default blocks") << 5000 << 2048 << QList<int>{2048, 2048, 904};
    QTest::newRow("one full block") << 2048 << 2048 << QList<int>{2048};
    // 10 bytes in 4-byte blocks: 4, 4, 2.
    QTest::newRow("small blocks") << 10 << 4 << QList<int>{4, 4, 2};
}

void TestCommX::sendsTextInBlocksOfBufLenTrans()
{
    QFETCH(int, textSize);
    QFETCH(int, bufLenTrans);
    QFETCH(QList<int>, blocks);
    // The tests rely on a TCommX left at its default port number reaching the line made by
    // PtyLine(1), just as setPortNo(2) reaches PtyLine(2).
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;
    comm.setBufLenTrans(bufLenTrans);
    comm.Open();
    // The spy is attached after Open, so only emissions from the send are recorded.
    QSignalSpy trans(&comm, &TCommX::OnTrans);

    QByteArray text(textSize, '\0');
    // A repeating A to Z pattern makes lost, duplicated or reordered bytes show in the comparison.
    for (int i = 0; i < textSize; ++i)
        text[i] = static_cast<char>('A' + i % 26);
    QVERIFY(comm.SendText(text));

    // Blocks go out after SendText returns, so results are polled until they match or the QTRY
    // timeout passes.
    QTRY_COMPARE(sizesOf(trans), blocks);
    QTRY_COMPARE(line.received(), text);
}

void TestCommX::emptyTextQueuesNothing()
{
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;
    // Empty text is accepted even before Open, while non-empty text on a closed port fails, as
    // closeTwiceThenSendFailsAndReopenWorks checks.
    QVERIFY(comm.SendText(QByteArray()));
    comm.Open();
    QSignalSpy trans(&comm, &TCommX::OnTrans);
    QVERIFY(comm.SendText(QByteArray()));
    QVERIFY(comm.SendData(nullptr, 0));
    // A marker sent afterwards is the only thing that travels.
    QVERIFY(comm.SendText("x"));
    QTRY_COMPARE(line.received(), QByteArray("x"));
    // One block of one byte: neither empty send produced an OnTrans emission.
    QTRY_COMPARE(sizesOf(trans), QList<int>{1});
}

void TestCommX::openTwiceKeepsThePortOpen()
{
    PtyLine line(2);
    QVERIFY(line.ok());
    TCommX comm;
    comm.setPortNo(2);
    comm.Open();
    const int handle = comm.Handle();
    QVERIFY(handle >= 0);
    // A second Open raises already-open and leaves the existing handle in place.
    QCOMPARE(openError(comm), msgAlreadyOpen);
    QCOMPARE(comm.Handle(), handle);
    QVERIFY(comm.SendText("still open\r"));
    QTRY_COMPARE(line.received(), QByteArray("still open\r"));
}

void TestCommX::openFailsWithoutAUsableDevice_data()
{
    QTest::addColumn<QString>("entry");
    // Each row leaves COM7 unusable in its own way: nothing mapped, a link to a path that does not
    // exist, a link to a plain file, or a terminal already opened by another TCommX.
    QTest::newRow("no map entry") << QString();
    QTest::newRow("dangling link") << QStringLiteral("missing");
    QTest::newRow("not a terminal") << QStringLiteral("file");
    QTest::newRow("held by another component") << QStringLiteral("busy");
}

void TestCommX::openFailsWithoutAUsableDevice()
{
    QFETCH(QString, entry);
    QTemporaryDir dir;
    std::unique_ptr<PtyLine> line;
    TCommX holder;
    if (entry == QLatin1String("missing")) {
        QVERIFY(lapix::comport::link("COM7", dir.filePath("nothing").toStdString()));
    } else if (entry == QLatin1String("file")) {
        // The file is closed when this block ends; only its path matters to the link.
        QFile file(dir.filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(lapix::comport::link("COM7", file.fileName().toStdString()));
    } else if (entry == QLatin1String("busy")) {
        // holder keeps port 7 open for the rest of the test, so the second Open must be refused.
        line = std::make_unique<PtyLine>(7);
        QVERIFY(line->ok());
        holder.setPortNo(7);
        holder.Open();
    }

    TCommX comm;
    comm.setPortNo(7);
    QCOMPARE(openError(comm), msgCannotOpen);
    // A failed Open leaves no handle, and sending afterwards fails.
    QCOMPARE(comm.Handle(), -1);
    QVERIFY(!comm.SendText("lost"));
    // The busy row made no link of its own, so there is none to remove.
    if (entry != QLatin1String("busy"))
        lapix::comport::unlink("COM7");
}

void TestCommX::closeTwiceThenSendFailsAndReopenWorks()
{
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;
    comm.Open();
    comm.Close();
    QCOMPARE(comm.Handle(), -1);
    // A second Close on a closed port neither raises nor changes the handle.
    comm.Close();
    QCOMPARE(comm.Handle(), -1);
    const char data[] = "after close";
    // sizeof data - 1 leaves out the terminating NUL.
    QVERIFY(!comm.SendData(data, sizeof data - 1));
    QVERIFY(!comm.SendText("after close"));
    QCOMPARE(comm.ReceivedCount(), 0);

    // The same object must open again after the Closes.
    comm.Open();
    QVERIFY(comm.SendText("again\n"));
    QTRY_COMPARE(line.received(), QByteArray("again\n"));
}

void TestCommX::bitRateWhileClosedWaitsForOpen()
{
    PtyLine line(1);
    QVERIFY(line.ok());
    auto speed = [&line] {
        const termios t = line.state();
        return ::cfgetospeed(&t);
    };
    const speed_t before = speed();
    // If the line already ran at 2400, the check below could not tell a deferred setting from an
    // applied one.
    QVERIFY(before != B2400);
    TCommX comm;
    comm.setBitRate(2400);
    QCOMPARE(comm.BitRate(), 2400);
    // While closed, setBitRate only stores the value; Open applies it.
    QCOMPARE(speed(), before);
    comm.Open();
    QCOMPARE(speed(), speed_t(B2400));
}

// A pseudo-terminal keeps 8 data bits and no parity whatever it is asked for, so
// those settings cannot be seen on it.
void TestCommX::settingWhileOpenAppliesAtOnce_data()
{
    QTest::addColumn<ApplySetting>("apply");
    QTest::addColumn<CheckState>("check");
    QTest::newRow("bit rate 19200")
        << ApplySetting([](TCommX &c) { c.setBitRate(19200); })
        << CheckState([](const termios &t) { return cfgetospeed(&t) == B19200 && cfgetispeed(&t) == B19200; });
    QTest::newRow("bit rate 2400")
        << ApplySetting([](TCommX &c) { c.setBitRate(2400); })
        << CheckState([](const termios &t) { return cfgetospeed(&t) == B2400; });
    QTest::newRow("two stop bits")
        << ApplySetting([](TCommX &c) { c.setStopBit(csb2); })
        << CheckState([](const termios &t) { return (t.c_cflag & CSTOPB) != 0; });
    QTest::newRow("xon/xoff")
        << ApplySetting([](TCommX &c) { c.setFlowCtrl(cfcXonXoff); })
        << CheckState([](const termios &t) {
               return (t.c_iflag & (IXON | IXOFF)) == (IXON | IXOFF) && !(t.c_cflag & CRTSCTS);
           });
    QTest::newRow("no flow control")
        << ApplySetting([](TCommX &c) { c.setFlowCtrl(cfcNone); })
        << CheckState([](const termios &t) { return !(t.c_iflag & (IXON | IXOFF)) && !(t.c_cflag & CRTSCTS); });
    QTest::newRow("buffer resize keeps rts/cts")
        << ApplySetting([](TCommX &c) { c.setBufLenReceive(4096); })
        << CheckState([](const termios &t) { return (t.c_cflag & CRTSCTS) != 0; });
}

void TestCommX::settingWhileOpenAppliesAtOnce()
{
    QFETCH(ApplySetting, apply);
    QFETCH(CheckState, check);
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;
    comm.Open();
    // The station's settings: 9600 bit/s, 8 bits, no parity, 1 stop bit, RTS/CTS, raw.
    const termios opened = line.state();
    QCOMPARE(::cfgetospeed(&opened), speed_t(B9600));
    // With CSIZE masked the size is CS8, CRTSCTS is set, and PARENB and CSTOPB are clear.
    QCOMPARE(opened.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8 | CRTSCTS));
    // Output post-processing, canonical input and echo are off, so bytes pass unaltered.
    QCOMPARE(opened.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(opened.c_lflag & (ICANON | ECHO), tcflag_t(0));

    // Each setter must reach the open device without a reopen, and the port must still send
    // afterwards.
    apply(comm);
    QVERIFY(check(line.state()));
    QVERIFY(comm.SendText("ok\r"));
    QTRY_COMPARE(line.received(), QByteArray("ok\r"));
}

void TestCommX::rejectedSettingRaises_data()
{
    QTest::addColumn<ApplySetting>("apply");
    QTest::addColumn<ApplySetting>("restore");
    QTest::addColumn<QString>("message");
    // 12345 is a rate the device refuses; the other rows use a 9-bit byte, 1.5 stop bits with 8
    // data bits, a negative time-out and a zero block size. Each restore puts back a value Open
    // accepts.
    QTest::newRow("bit rate")
        << ApplySetting([](TCommX &c) { c.setBitRate(12345); })
        << ApplySetting([](TCommX &c) { c.setBitRate(9600); })
        << QStringLiteral("通信速度の設定でエラーが発生しました");
    QTest::newRow("byte size")
        << ApplySetting([](TCommX &c) { c.setCharSize(9); })
        << ApplySetting([](TCommX &c) { c.setCharSize(8); })
        << QStringLiteral("通信ビット数の設定でエラーが発生しました");
    QTest::newRow("one and a half stop bits with 8 data bits")
        << ApplySetting([](TCommX &c) { c.setStopBit(csb1p5); })
        << ApplySetting([](TCommX &c) { c.setStopBit(csb1); })
        << QStringLiteral("通信ストップビット数の設定でエラーが発生しました");
    QTest::newRow("time-out")
        << ApplySetting([](TCommX &c) { c.setTimeOutTrans(-1); })
        << ApplySetting([](TCommX &c) { c.setTimeOutTrans(3000); })
        << QStringLiteral("通信タイムアウト時間の設定で失敗しました");
    QTest::newRow("buffer size")
        << ApplySetting([](TCommX &c) { c.setBufLenTrans(0); })
        << ApplySetting([](TCommX &c) { c.setBufLenTrans(2048); })
        << QStringLiteral("通信用ポートのバッファを準備できませんでした");
}

// A rejected value is stored anyway: while closed the next Open fails on it and leaves
// the port closed; while open the setter raises and the port stays open.
void TestCommX::rejectedSettingRaises()
{
    QFETCH(ApplySetting, apply);
    QFETCH(ApplySetting, restore);
    QFETCH(QString, message);
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;

    apply(comm);
    QCOMPARE(openError(comm), message);
    QCOMPARE(comm.Handle(), -1);

    // The rejected value is still stored, so without this the next Open would fail again.
    restore(comm);
    comm.Open();
    QString raised;
    try {
        // Applied while open, the same value raises the same message from the setter.
        apply(comm);
    } catch (const ECommError &e) {
        raised = e.message();
    }
    QCOMPARE(raised, message);
    QVERIFY(comm.Handle() >= 0);
}

void TestCommX::portNoWhileOpenReopensOnTheNewPort()
{
    PtyLine first(1);
    PtyLine second(2);
    QVERIFY(first.ok() && second.ok());
    TCommX comm;
    comm.Open();
    QVERIFY(comm.SendText("one\r"));
    QTRY_COMPARE(first.received(), QByteArray("one\r"));
    // Changing the port while open moves the open port from the first line to the second.
    comm.setPortNo(2);
    QVERIFY(comm.Handle() >= 0);
    QVERIFY(comm.SendText("two\r"));
    QTRY_COMPARE(second.received(), QByteArray("two\r"));
    // Nothing more reached the first line after the switch.
    QCOMPARE(first.received(), QByteArray("one\r"));
}

void TestCommX::everyFlowControlSends_data()
{
    QTest::addColumn<int>("flow");
    QTest::newRow("cfcRtsCts") << int(cfcRtsCts);
    QTest::newRow("cfcDtrDsr") << int(cfcDtrDsr);
    QTest::newRow("cfcXonXoff") << int(cfcXonXoff);
    QTest::newRow("cfcHalfHigh") << int(cfcHalfHigh);
    QTest::newRow("cfcHalfLow") << int(cfcHalfLow);
    QTest::newRow("cfcNone") << int(cfcNone);
}

// A pseudo-terminal has no modem lines: the RTS and DTR steps of each mode fail there
// and must not disturb the send.
void TestCommX::everyFlowControlSends()
{
    QFETCH(int, flow);
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;
    comm.setFlowCtrl(static_cast<TCommFlowCtrls>(flow));
    comm.setBufLenTrans(16);
    comm.Open();
    QSignalSpy trans(&comm, &TCommX::OnTrans);
    // 26 + 23 = 49 bytes in 16-byte blocks: 16, 16, 16, 1.
    const QByteArray text = " 523 C1  10:23:45.6780 05\r 523 RT     23:45.6 01\r";
    QVERIFY(comm.SendText(text));
    QTRY_COMPARE(line.received(), text);
    QTRY_COMPARE(sizesOf(trans), (QList<int>{16, 16, 16, 1}));
    // These calls must return without raising although the modem lines are absent.
    comm.SetRts(true);
    comm.SetDtr(false);
}

// The main code sends lines in a loop while the line is held, so the queue fills and
// the sender waits; meanwhile a timer sends lines of its own from inside that wait.
// Lines are longer than a block, so each travels in several blocks.
void TestCommX::linesFromTwoSendersArriveWholeAndInOrder()
{
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;
    // Each line is 23 bytes, so in 8-byte blocks it takes three: 8, 8, 7.
    comm.setBufLenTrans(8);
    comm.Open();
    line.holdOutput(true);

    auto lineOf = [](char sender, int n) {
        return QByteArray(1, sender) + QByteArray::number(n).rightJustified(3, '0') + " 10:23:45.6780 C1\r\n";
    };
    int timerLines = 0;
    QTimer timer;
    // Interval 0 fires whenever events are processed, here from inside the main code's waiting
    // SendText.
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, [&] {
        // timerLines both numbers the timer's lines and counts them, up to 20.
        if (timerLines < 20)
            QVERIFY(comm.SendText(lineOf('T', timerLines++)));
    });
    timer.start();
    // Releases the line after 200 ms so the waiting sends can drain.
    QTimer::singleShot(200, this, [&] { line.holdOutput(false); });

    constexpr int mainLines = 100;
    for (int i = 0; i < mainLines; ++i)
        QVERIFY(comm.SendText(lineOf('M', i)));
    timer.stop();
    // At least one timer line must have gone out, or two senders were never mixed.
    QVERIFY(timerLines > 0);

    // Every line has the same length, so the total is the line count times 23.
    const qsizetype total = (mainLines + timerLines) * lineOf('M', 0).size();
    QTRY_COMPARE(line.received().size(), total);
    // chopped(1) drops the final '\n' so split leaves no empty tail; each piece still ends in '\r'
    // and gets its '\n' back below.
    const QList<QByteArray> lines = line.received().chopped(1).split('\n');
    QList<QByteArray> fromMain;
    QList<QByteArray> fromTimer;
    // A line cut into by the other sender's bytes would fail these per-sender comparisons.
    for (const QByteArray &l : lines)
        (l.startsWith('M') ? fromMain : fromTimer) << l + '\n';
    QList<QByteArray> expectedMain;
    for (int i = 0; i < mainLines; ++i)
        expectedMain << lineOf('M', i);
    QList<QByteArray> expectedTimer;
    for (int i = 0; i < timerLines; ++i)
        expectedTimer << lineOf('T', i);
    QCOMPARE(fromMain, expectedMain);
    QCOMPARE(fromTimer, expectedTimer);
    // The timer's lines went out between the main code's lines, not after them all.
    QVERIFY(lines.indexOf(lineOf('T', 0).chopped(1)) < lines.indexOf(lineOf('M', mainLines - 1).chopped(1)));
}

void TestCommX::purgeTransmitDropsQueuedBlocksAndReportsThem()
{
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;
    // The 10 bytes of "never sent" form blocks of 4, 4 and 2.
    comm.setBufLenTrans(4);
    comm.Open();
    line.holdOutput(true);
    QSignalSpy trans(&comm, &TCommX::OnTrans);
    QVERIFY(comm.SendText("never sent"));
    // Purging while the line is held drops the queued blocks; OnTrans still reports each one.
    comm.PurgeTransmit();
    QTRY_COMPARE(sizesOf(trans), (QList<int>{4, 4, 2}));
    line.holdOutput(false);
    QVERIFY(comm.SendText("END\n"));
    // Only END arrives, so no purged byte reached the line.
    QTRY_COMPARE(line.received(), QByteArray("END\n"));
}

void TestCommX::receivedCharactersAreReportedAndRead()
{
    PtyLine line(1);
    QVERIFY(line.ok());
    TCommX comm;
    // 50 ms bounds how long ReadData waits for bytes it was asked for.
    comm.setTimeOutReceive(50);
    comm.Open();
    QSignalSpy received(&comm, &TCommX::OnReceive);
    QVERIFY(line.send("hello"));
    // OnReceive's argument is the number of characters waiting: 5 after "hello".
    QTRY_VERIFY(!received.isEmpty() && received.last().at(0).toInt() == 5);
    QCOMPARE(comm.ReceivedCount(), 5);

    char buffer[16] = {};
    // A read of 3 leaves 2 waiting.
    QCOMPARE(comm.ReadData(buffer, 3), qsizetype(3));
    QCOMPARE(QByteArray(buffer, 3), QByteArray("hel"));
    // Fewer bytes than asked for: the read ends at TimeOutReceive with what came.
    QCOMPARE(comm.ReadData(buffer, sizeof buffer), qsizetype(2));
    QCOMPARE(QByteArray(buffer, 2), QByteArray("lo"));
    QCOMPARE(comm.ReceivedCount(), 0);
    // A null buffer gives -1.
    QCOMPARE(comm.ReadData(nullptr, 4), qsizetype(-1));

    // Characters arriving after a read are reported again.
    received.clear();
    QVERIFY(line.send("ab"));
    QTRY_VERIFY(!received.isEmpty() && received.last().at(0).toInt() == 2);

    comm.Close();
    // After Close, reading gives -1.
    QCOMPARE(comm.ReadData(buffer, 4), qsizetype(-1));
}

void TestCommX::destroyingWhileThreadsWindDownIsSafe()
{
    PtyLine line(1);
    QVERIFY(line.ok());
    {
        // Closed first, then destroyed.
        TCommX comm;
        comm.Open();
        QVERIFY(comm.SendText("closed first\n"));
        QTRY_COMPARE(line.received(), QByteArray("closed first\n"));
        comm.Close();
    }
    {
        auto comm = std::make_unique<TCommX>();
        comm->Open();
        // Destroyed without Close while 5000 bytes are still being sent.
        QVERIFY(comm->SendText(QByteArray(5000, 'z')));
        comm.reset();
    }
    // The port must be free again after both destructions, since a port still held refuses a
    // second Open, as the busy row shows.
    TCommX reopened;
    reopened.Open();
    QVERIFY(reopened.Handle() >= 0);
}

// Creates a QCoreApplication: signals, timers and QTRY polling need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestCommX)
#include "tst_commx.moc"
