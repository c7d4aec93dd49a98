// The timer-line outbox, the one queue of the output port: recorded lines and
// lines sent by hand leave once each and in order; lines held while the port
// cannot write them (the receiver gone, or holding the line back) are sent when
// it can; the sent mark keeps a line that has left from being sent again.

#include "PtyLine.h"

#include "output/CommX/CommX.h"
#include "output/OutputWatch.h"
#include "output/TimerLineOutbox.h"
#include "output/TimerLines.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int OutputPort = 4;
constexpr int Wait = 20000;

} // namespace

class TstOutbox final : public QObject
{
    Q_OBJECT

private slots:
    void everyLineLeavesOnceInOrder_data();
    void everyLineLeavesOnceInOrder();
    void receiverGoneAndBack();
    void heldBackByTheReceiverIsDelayedNotLost();
    void sentMark();
};

void TstOutbox::everyLineLeavesOnceInOrder_data()
{
    QTest::addColumn<QString>("foreign"); // sent by hand among the recorded lines
    QTest::addColumn<bool>("lf"); // recorded lines end in CR LF, else CR
    QTest::addColumn<int>("backlog"); // recorded lines waiting before it

    for (const QString &foreign :
         {QStringLiteral("FIN"), QStringLiteral("test text"), QStringLiteral("none")})
        for (const bool lf : {false, true})
            for (const int backlog : {0, 6})
                QTest::addRow("%s, %s, backlog %d", qPrintable(foreign), lf ? "CR LF" : "CR", backlog)
                    << foreign << lf << backlog;
}

// A hand-sent text just before the next recorded line, of the same size or
// smaller (the test text is 18 bytes, a FIN line 27, a recorded line 27 with
// CR and 28 with CR LF), is told apart from it.
void TstOutbox::everyLineLeavesOnceInOrder()
{
    QFETCH(QString, foreign);
    QFETCH(bool, lf);
    QFETCH(int, backlog);
    PtyLine receiver(OutputPort);
    QVERIFY(receiver.ok());
    TCommX commX1;
    commX1.setPortNo(OutputPort);
    commX1.Open();
    CommXLinePort port(commX1);
    TimerLineOutbox outbox(port);

    QByteArray expected;
    int lines = 0;
    const auto recorded = [&](int bib) {
        const QString line = TimerLine(QStringLiteral("%1").arg(bib, 4, 10, QLatin1Char('0')),
                                       QStringLiteral("C1"), 36000000 + bib * 1000, true, lf);
        outbox.enqueue(line, nullptr, {});
        expected += TimerLineBytes(line);
        ++lines;
    };
    const auto byHand = [&](const QString &line, LineOrigin origin) {
        outbox.enqueueByHand(line, origin);
        expected += TimerLineBytes(line);
        ++lines;
    };

    if (backlog > 0)
        receiver.holdOutput(true);
    for (int bib = 1; bib <= backlog; ++bib)
        recorded(bib);
    if (foreign == QLatin1String("FIN")) {
        byHand(FinLine(QStringLiteral("0523"), QStringLiteral("C1"), QStringLiteral("10:23:45.6780")),
               LineOrigin::Fin);
        byHand(FinRunTimeLine(QStringLiteral("0523"), 14256780), LineOrigin::Fin);
    } else if (foreign == QLatin1String("test text")) {
        byHand(QStringLiteral("Sending test data\r"), LineOrigin::Test);
    }
    for (int bib = backlog + 1; bib <= backlog + 3; ++bib)
        recorded(bib);
    QCOMPARE(outbox.waiting(), lines);
    if (backlog > 0)
        receiver.holdOutput(false);

    QTRY_COMPARE_WITH_TIMEOUT(outbox.waiting(), 0, Wait);
    QVERIFY(!outbox.oldestWaitMs());
    QCOMPARE(sentOn(receiver, commX1), expected);
    commX1.Close();
}

void TstOutbox::receiverGoneAndBack()
{
    auto receiver = std::make_unique<PtyLine>(OutputPort);
    QVERIFY(receiver->ok());
    TCommX commX1;
    commX1.setPortNo(OutputPort);
    commX1.setBitRate(9600);
    commX1.setFlowCtrl(cfcNone);
    commX1.Open();
    CommXLinePort port(commX1);
    TimerLineOutbox outbox(port);
    QSignalSpy waiting(&outbox, &TimerLineOutbox::waitingChanged);

    outbox.enqueue(QStringLiteral("0001 10:05:00.30\r"), nullptr, {});
    QTRY_COMPARE_WITH_TIMEOUT(receiver->received(), QByteArray("0001 10:05:00.30\r"), Wait);
    // The port's notice that the line left may come after its bytes arrived.
    QTRY_COMPARE_WITH_TIMEOUT(outbox.waiting(), 0, Wait);

    // The receiver goes away before the finish wave; a FIN sent by hand
    // meanwhile waits among the recorded lines.
    QSignalSpy written(&port, &TimerLinePort::written);
    receiver.reset();
    outbox.enqueue(QStringLiteral("0002 10:15:00.30\r"), nullptr, {});
    outbox.enqueueByHand(QStringLiteral(" 0009 C1  10:14:00.0000 00\r"), LineOrigin::Fin);
    for (int i = 3; i <= 4; ++i)
        outbox.enqueue(QStringLiteral("000%1 10:15:00.30\r").arg(i), nullptr, {});
    QTRY_VERIFY_WITH_TIMEOUT(written.contains(QVariantList{false}), Wait);
    QCOMPARE(outbox.waiting(), 4);
    QVERIFY(outbox.oldestWaitMs());
    QCOMPARE(outbox.waitingByHand(), 1);

    // Back under the same name: the held lines go out, each once, in order.
    receiver = std::make_unique<PtyLine>(OutputPort);
    QVERIFY(receiver->ok());
    QTRY_COMPARE_WITH_TIMEOUT(receiver->received(),
                              QByteArray("0002 10:15:00.30\r 0009 C1  10:14:00.0000 00\r"
                                         "0003 10:15:00.30\r0004 10:15:00.30\r"),
                              Wait);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.last().at(0).toInt(), 0, Wait);
    QCOMPARE(outbox.waiting(), 0);
    QCOMPARE(outbox.waitingByHand(), 0);
    outbox.enqueue(QStringLiteral("0005 10:16:00.00\r"), nullptr, {});
    QTRY_COMPARE_WITH_TIMEOUT(receiver->received().count('\r'), 5, Wait);
    commX1.Close();
}

// A receiver that holds the line back for longer than the port's write
// time-out (3 s): the line waits, is shown waiting, and leaves whole when the
// receiver lets it.
void TstOutbox::heldBackByTheReceiverIsDelayedNotLost()
{
    PtyLine receiver(OutputPort);
    QVERIFY(receiver.ok());
    TCommX commX1;
    commX1.setPortNo(OutputPort);
    commX1.Open();
    QCOMPARE(commX1.TimeOutTrans(), 3000);
    CommXLinePort port(commX1);
    TimerLineOutbox outbox(port);
    OutputWatch watch(commX1, outbox);

    receiver.holdOutput(true);
    const QString finish = TimerLine(QStringLiteral("0042"), QStringLiteral("C1"), 37800000, true, false);
    const QString runTime = RunTimeLine(QStringLiteral("0042"), 1800000, true, false);
    outbox.enqueue(finish, nullptr, {});
    outbox.enqueue(runTime, nullptr, {});
    QTRY_VERIFY_WITH_TIMEOUT(watch.status().msOldestWaiting.value_or(0) >= 5000, Wait);
    QCOMPARE(watch.status().linesWaiting, 2);
    QCOMPARE(receiver.received(), QByteArray());

    receiver.holdOutput(false);
    QTRY_COMPARE_WITH_TIMEOUT(outbox.waiting(), 0, Wait);
    QCOMPARE(sentOn(receiver, commX1), TimerLineBytes(finish) + TimerLineBytes(runTime));
    QTRY_COMPARE_WITH_TIMEOUT(watch.status().linesWaiting, 0, Wait);
    QVERIFY(!watch.status().msOldestWaiting);
    commX1.Close();
}

// A line whose key is not beyond the mark has left before: not sent again,
// also by an outbox of a later start that reads the mark from its file.
void TstOutbox::sentMark()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("COM3-2026-12-13.journal.sent"));
    QByteArray sent;
    FunctionLinePort port([&sent](const QString &line) {
        sent += line.toLatin1() + '|';
        return true;
    });
    {
        auto mark = std::make_shared<SentMark>();
        QVERIFY(mark->open(path, {}));
        TimerLineOutbox outbox(port);
        outbox.enqueue(QStringLiteral("a"), mark, {1, 1});
        outbox.enqueue(QStringLiteral("b"), mark, {1, 2});
        outbox.enqueue(QStringLiteral("a"), mark, {1, 1}); // queued before
        outbox.enqueue(QStringLiteral("c"), mark, {3, 1});
        QCOMPARE(sent, QByteArray("a|b|c|"));
    }
    auto mark = std::make_shared<SentMark>();
    QVERIFY(mark->open(path, {}));
    QCOMPARE(mark->key().pos, 3u);
    QCOMPARE(mark->key().n, 1);
    TimerLineOutbox outbox(port);
    outbox.enqueue(QStringLiteral("b"), mark, {1, 2});
    outbox.enqueue(QStringLiteral("c"), mark, {3, 1});
    outbox.enqueue(QStringLiteral("d"), mark, {3, 2});
    QCOMPARE(sent, QByteArray("a|b|c|d|"));

    // A damaged mark counts as missing: the caller's starting point holds.
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write("xx");
    }
    SentMark damaged;
    QVERIFY(damaged.open(path, {7, 9}));
    QCOMPARE(damaged.key().pos, 7u);
    QCOMPARE(damaged.key().n, 9);
}

QTEST_GUILESS_MAIN(TstOutbox)
#include "tst_outbox.moc"
