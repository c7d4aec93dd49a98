// The timer-line outbox, the one queue of the output port: recorded lines and
// lines sent by hand leave once each and in order; lines held while the port
// cannot write them (the receiver gone, or holding the line back) are sent when
// it can; lines the port held when it was closed are sent again, and only
// those; the sent mark keeps a line that has left from being sent again.

#include "PtyLine.h"

#include "output/CommX/CommX.h"
#include "output/OutputWatch.h"
#include "output/TimerLineOutbox.h"
#include "output/TimerLines.h"

#include "lapix/crc32.h"
#include "lapix/serialline.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace {

constexpr int OutputPort = 4;
constexpr int Wait = 20000;
const QString JournalId = QStringLiteral("0123456789abcdef0123456789abcdef");

// A pseudo-terminal has no output queue of its own (TIOCOUTQ says 0, TCOFLUSH
// drops nothing), so this far end plays a USB adapter's driver: the bytes the
// port wrote stay in the pseudo-terminal until the receiver takes them, up to
// the bytes it allows; what it has not taken is what the port's kernel holds,
// and a purge throws that away.
class AdapterLine final : public lapix::commx::OutputQueue
{
public:
    explicit AdapterLine(int portNo)
    {
        if (m_line.link("COM" + std::to_string(portNo)))
            m_reader = std::thread([this] { take(); });
    }

    ~AdapterLine() override
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }

    bool ok() const { return m_reader.joinable(); }

    // From now on the receiver takes `bytes`; -1: all that comes.
    void allow(qint64 bytes)
    {
        const std::lock_guard lock(m_mutex);
        m_allowed = bytes;
    }

    QByteArray received() const
    {
        const std::lock_guard lock(m_mutex);
        return m_received;
    }

    qint64 held(int, quint64 written) override
    {
        const std::lock_guard lock(m_mutex);
        return static_cast<qint64>(written - m_taken);
    }

    void discard(int, quint64 written) override
    {
        const std::lock_guard lock(m_mutex);
        char buffer[4096];
        while (m_taken < written) {
            pollfd fd{m_line.master(), POLLIN, 0};
            if (::poll(&fd, 1, 5000) <= 0)
                break; // then held() tells of bytes that never come
            const ssize_t n =
                ::read(m_line.master(), buffer, std::min<quint64>(sizeof buffer, written - m_taken));
            if (n > 0)
                m_taken += n;
        }
        // A fresh open counts from nothing.
        if (written == 0)
            m_taken = 0;
    }

private:
    void take()
    {
        char buffer[4096];
        while (!m_stop) {
            pollfd fd{m_line.master(), POLLIN, 0};
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            const std::lock_guard lock(m_mutex);
            const qint64 room =
                m_allowed < 0 ? qint64(sizeof buffer) : std::min<qint64>(sizeof buffer, m_allowed);
            if (room == 0)
                continue;
            const ssize_t n = ::read(m_line.master(), buffer, room);
            if (n > 0) {
                m_received.append(buffer, n);
                m_taken += n;
                if (m_allowed > 0)
                    m_allowed -= n;
            }
        }
    }

    lapix::serial::PseudoTerminal m_line;
    std::atomic<bool> m_stop{false};
    std::thread m_reader;
    mutable std::mutex m_mutex;
    QByteArray m_received;
    quint64 m_taken = 0; // of the bytes the port wrote since it was opened
    qint64 m_allowed = 0;
};

QString recordedLine(int bib)
{
    return TimerLine(QStringLiteral("%1").arg(bib, 4, 10, QLatin1Char('0')), QStringLiteral("C1"),
                     36000000 + bib * 1000, true, true);
}

QByteArray recordedBytes(int from, int to)
{
    QByteArray bytes;
    for (int bib = from; bib <= to; ++bib)
        bytes += TimerLineBytes(recordedLine(bib));
    return bytes;
}

QByteArray markBytes(const QByteArray &id, SentMark::Key sent, SentMark::Key handed)
{
    QByteArray data("LSM2");
    data += id;
    const auto key = [&data](SentMark::Key k) {
        const qint32 n = k.n;
        data.append(reinterpret_cast<const char *>(&k.pos), 8);
        data.append(reinterpret_cast<const char *>(&n), 4);
    };
    key(sent);
    key(handed);
    const quint32 crc = lapix::crc32(data.constData(), data.size());
    data.append(reinterpret_cast<const char *>(&crc), 4);
    return data;
}

QByteArray oldMarkBytes(SentMark::Key sent)
{
    QByteArray data;
    const qint32 n = sent.n;
    data.append(reinterpret_cast<const char *>(&sent.pos), 8);
    data.append(reinterpret_cast<const char *>(&n), 4);
    const quint32 crc = lapix::crc32(data.constData(), data.size());
    data.append(reinterpret_cast<const char *>(&crc), 4);
    return data;
}

} // namespace

class TstOutbox final : public QObject
{
    Q_OBJECT

private slots:
    void everyLineLeavesOnceInOrder_data();
    void everyLineLeavesOnceInOrder();
    void receiverGoneAndBack();
    void heldBackByTheReceiverIsDelayedNotLost();
    void closeKeepsLinesTheAdapterHeld_data();
    void closeKeepsLinesTheAdapterHeld();
    void sentMark();
    void markFile_data();
    void markFile();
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

void TstOutbox::closeKeepsLinesTheAdapterHeld_data()
{
    QTest::addColumn<bool>("receiverBackInTime"); // takes the held lines while Close waits
    QTest::newRow("receiver holds on past the close") << false;
    QTest::newRow("receiver takes them while the close waits") << true;
}

// Every recorded line reaches the receiver exactly once across a close with
// lines in the adapter, an open and a restart: a line counts as sent only once
// the adapter let it go, the lines a close purged are sent again, and so are
// those the adapter held when the station stopped.
void TstOutbox::closeKeepsLinesTheAdapterHeld()
{
    QFETCH(bool, receiverBackInTime);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("COM3-2026-12-13.journal.sent"));
    auto line = std::make_shared<AdapterLine>(OutputPort);
    QVERIFY(line->ok());
    const auto record = [](TimerLineOutbox &outbox, const std::shared_ptr<SentMark> &mark, int from, int to) {
        for (int bib = from; bib <= to; ++bib)
            outbox.enqueue(recordedLine(bib), mark, {quint64(bib), 1});
    };
    {
        TCommX commX1;
        commX1.setOutputQueue(line);
        commX1.setPortNo(OutputPort);
        commX1.Open();
        CommXLinePort port(commX1);
        TimerLineOutbox outbox(port);
        QSignalSpy again(&outbox, &TimerLineOutbox::sentAgain);
        auto mark = std::make_shared<SentMark>();
        QVERIFY(mark->open(path, JournalId, {}));

        // The receiver holds the line back after 10 lines; the other 30 are written, not sent.
        line->allow(recordedBytes(1, 10).size());
        record(outbox, mark, 1, 40);
        QTRY_COMPARE_WITH_TIMEOUT(commX1.queuedBytes(), recordedBytes(11, 40).size(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(outbox.waiting(), 30, Wait);
        QCOMPARE(mark->key().pos, 10u);

        QSignalSpy closing(&commX1, &TCustomCommX::OnClosing);
        if (receiverBackInTime)
            QTimer::singleShot(300, &commX1, [&line] { line->allow(-1); });
        commX1.Close();
        QCOMPARE(closing.count(), 2);
        const int next = receiverBackInTime ? 41 : 11; // the first line not on the line
        QCOMPARE(outbox.waiting(), 41 - next);
        QCOMPARE(mark->key().pos, quint64(next - 1));
        QCOMPARE(line->received(), recordedBytes(1, next - 1));

        // Open again: the purged lines go first, said once; the adapter then holds 43 to 45.
        commX1.Open();
        line->allow(recordedBytes(next, 42).size());
        record(outbox, mark, 41, 45);
        QTRY_COMPARE_WITH_TIMEOUT(mark->key().pos, 42u, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(commX1.queuedBytes(), recordedBytes(43, 45).size(), Wait);
        QCOMPARE(outbox.waiting(), 3);
        if (!receiverBackInTime) {
            QTRY_COMPARE_WITH_TIMEOUT(again.count(), 1, Wait);
            QCOMPARE(again.first().first().toInt(), 30);
        }
        QCOMPARE(again.count(), receiverBackInTime ? 0 : 1);
    }
    // A restart: the lines after the mark come back as from the database, the
    // ones the adapter held are known as sent again, and new reads follow.
    TCommX commX1;
    commX1.setOutputQueue(line);
    commX1.setPortNo(OutputPort);
    commX1.Open();
    CommXLinePort port(commX1);
    TimerLineOutbox outbox(port);
    QSignalSpy again(&outbox, &TimerLineOutbox::sentAgain);
    auto mark = std::make_shared<SentMark>();
    QVERIFY(mark->open(path, JournalId, {}));
    QCOMPARE(mark->key().pos, 42u);
    line->allow(-1);
    record(outbox, mark, 1, 48);
    QTRY_COMPARE_WITH_TIMEOUT(outbox.waiting(), 0, Wait);
    QCOMPARE(mark->key().pos, 48u);
    QTRY_COMPARE_WITH_TIMEOUT(again.count(), 1, Wait);
    QCOMPARE(again.first().first().toInt(), 3);
    QCOMPARE(line->received(), recordedBytes(1, 48));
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
        QVERIFY(mark->open(path, JournalId, {}));
        TimerLineOutbox outbox(port);
        outbox.enqueue(QStringLiteral("a"), mark, {1, 1});
        outbox.enqueue(QStringLiteral("b"), mark, {1, 2});
        outbox.enqueue(QStringLiteral("a"), mark, {1, 1}); // queued before
        outbox.enqueue(QStringLiteral("c"), mark, {3, 1});
        QCOMPARE(sent, QByteArray("a|b|c|"));
    }
    auto mark = std::make_shared<SentMark>();
    QVERIFY(mark->open(path, JournalId, {}));
    QCOMPARE(mark->key().pos, 3u);
    QCOMPARE(mark->key().n, 1);
    TimerLineOutbox outbox(port);
    QSignalSpy again(&outbox, &TimerLineOutbox::sentAgain);
    outbox.enqueue(QStringLiteral("b"), mark, {1, 2});
    outbox.enqueue(QStringLiteral("c"), mark, {3, 1});
    outbox.enqueue(QStringLiteral("d"), mark, {3, 2});
    QCOMPARE(sent, QByteArray("a|b|c|d|"));
    QCOMPARE(again.count(), 0);
}

void TstOutbox::markFile_data()
{
    QTest::addColumn<QByteArray>("file"); // what is in the mark's file; empty: there is none
    QTest::addColumn<bool>("staleThere"); // "<file>.stale-1" is taken already
    QTest::addColumn<quint64>("pos"); // the mark's key after open
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("setAside"); // where the file went, after the mark's name

    const QByteArray own = QByteArray::fromHex(JournalId.toLatin1());
    const QByteArray other = QByteArray::fromHex("fedcba9876543210fedcba9876543210");
    QTest::newRow("none") << QByteArray() << false << quint64(7) << 9 << QString();
    QTest::newRow("the journal's own")
        << markBytes(own, {5, 2}, {6, 1}) << false << quint64(5) << 2 << QString();
    QTest::newRow("another journal's")
        << markBytes(other, {5, 2}, {6, 1}) << false << quint64(7) << 9 << QStringLiteral(".stale-1");
    QTest::newRow("another journal's, a stale one there")
        << markBytes(other, {5, 2}, {6, 1}) << true << quint64(7) << 9 << QStringLiteral(".stale-2");
    QTest::newRow("kept before marks had an id")
        << oldMarkBytes({5, 2}) << false << quint64(5) << 2 << QString();
    QTest::newRow("damaged") << QByteArray("xx") << false << quint64(7) << 9 << QString();
}

// The mark's file carries its journal's id: a file of another journal of the
// same name is set aside and the mark starts afresh at the caller's starting
// point, as it does for a missing or damaged one. Each is written back with
// the id, so the next open finds the journal's own.
void TstOutbox::markFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, staleThere);
    QFETCH(quint64, pos);
    QFETCH(int, n);
    QFETCH(QString, setAside);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("COM3-2026-12-13.journal.sent"));
    const auto write = [](const QString &name, const QByteArray &bytes) {
        QFile f(name);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    if (!file.isEmpty())
        QVERIFY(write(path, file));
    if (staleThere)
        QVERIFY(write(path + QStringLiteral(".stale-1"), "earlier"));

    {
        SentMark mark;
        QVERIFY(mark.open(path, JournalId, {7, 9}));
        QCOMPARE(mark.key().pos, pos);
        QCOMPARE(mark.key().n, n);
        QCOMPARE(mark.setAside(), setAside.isEmpty() ? QString() : path + setAside);
    }
    if (!setAside.isEmpty()) {
        QFile aside(path + setAside);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), file);
    }
    SentMark again;
    QVERIFY(again.open(path, JournalId, {0, 0}));
    QCOMPARE(again.key().pos, pos);
    QCOMPARE(again.key().n, n);
    QVERIFY(again.setAside().isEmpty());
}

QTEST_GUILESS_MAIN(TstOutbox)
#include "tst_outbox.moc"
