// The timer-line outbox: lines held while the output port cannot write them
// (the receiver gone) and sent, once each and in order, when it is back; the
// sent mark that keeps a line that has left from being sent again.

#include "PtyLine.h"

#include "output/CommX/CommX.h"
#include "output/TimerLineOutbox.h"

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
    void receiverGoneAndBack();
    void sentMark();
};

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
    QVERIFY(waiting.isEmpty()); // nothing held up: the screen stays as it is

    // The receiver goes away before the finish wave.
    receiver.reset();
    for (int i = 2; i <= 4; ++i)
        outbox.enqueue(QStringLiteral("000%1 10:15:00.30\r").arg(i), nullptr, {});
    QTRY_VERIFY_WITH_TIMEOUT(!waiting.isEmpty() && waiting.last().at(0).toInt() == 3, Wait);

    // Back under the same name: the held lines go out, each once, in order.
    receiver = std::make_unique<PtyLine>(OutputPort);
    QVERIFY(receiver->ok());
    QTRY_COMPARE_WITH_TIMEOUT(receiver->received(),
                              QByteArray("0002 10:15:00.30\r0003 10:15:00.30\r0004 10:15:00.30\r"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.last().at(0).toInt(), 0, Wait);
    QCOMPARE(outbox.waiting(), 0);
    outbox.enqueue(QStringLiteral("0005 10:16:00.00\r"), nullptr, {});
    QTRY_COMPARE_WITH_TIMEOUT(receiver->received().count('\r'), 4, Wait);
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
