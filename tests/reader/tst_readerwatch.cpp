// The reader watch of the status strip against the real reader library and
// lapix-reader-emulator: reads counted, the clock compared, a reader that goes
// away or falls silent marked lost.

#include "EmulatorProcess.h"

#include "reader/ReaderWatch.h"
#include "reader/TagReader.h"

#include <QDate>
#include <QTest>

#include <csignal>

// Each test that needs a reader starts its own emulator on a port number it alone uses, so rows
// and tests do not share a reader.
class TstReaderWatch final : public QObject
{
    Q_OBJECT

private slots:
    void drift_data();
    void drift();
    void closedPortIsClosed();
    void readsAndClock();
    void readerLost_data();
    void readerLost();
};

void TstReaderWatch::drift_data()
{
    QTest::addColumn<quint32>("reader");
    QTest::addColumn<qint64>("pc");
    QTest::addColumn<qint64>("expected");
    // Times are milliseconds since midnight and drift is reader minus PC: 36001500 − 36000000 =
    // 1500.
    QTest::newRow("reader ahead") << 36001500u << qint64(36000000) << qint64(1500);
    QTest::newRow("reader behind") << 35999000u << qint64(36000000) << qint64(-1000);
    // Across midnight the short way round is taken: 500 + 86400000 − 86399000 = 1500, not
    // −86398500.
    QTest::newRow("reader past midnight") << 500u << qint64(86399000) << qint64(1500);
    QTest::newRow("PC past midnight") << 86399000u << qint64(500) << qint64(-1500);
}

void TstReaderWatch::drift()
{
    QFETCH(quint32, reader);
    QFETCH(qint64, pc);
    QFETCH(qint64, expected);
    QCOMPARE(ReaderWatch::drift(reader, pc), expected);
}

void TstReaderWatch::closedPortIsClosed()
{
    // No reader was ever created on port 7, so one synchronous tick must show it closed and, being
    // closed, not lost either.
    ReaderWatch watch([] { return 7; });
    watch.tick();
    QVERIFY(!watch.status().open);
    QVERIFY(!watch.status().lost);
}

void TstReaderWatch::readsAndClock()
{
    EmulatorProcess emulator;
    QVERIFY(emulator.start(5, {QStringLiteral("--runners"), QStringLiteral("5"), QStringLiteral("--start"),
                               QStringLiteral("00:00:01"), QStringLiteral("--burst")}));
    QVERIFY(TagReader::create(5, 0, 9600));
    QVERIFY(TagReader::exists(5));
    // The reader clock five seconds ahead of the PC's.
    const QDateTime now = QDateTime::currentDateTime().addMSecs(5000);
    // The reader clock is set as a day count since 1970-01-01 plus milliseconds into that day,
    // taken from a PC time shifted 5000 ms ahead.
    QVERIFY(TagReader::putTime(5, static_cast<int>(QDate(1970, 1, 1).daysTo(now.date())),
                               now.time().msecsSinceStartOfDay()));

    int port = 5;
    ReaderWatch watch([&port] { return port; });
    QTRY_VERIFY_WITH_TIMEOUT(watch.status().clockDriftMs.has_value(), 10000);
    QVERIFY(watch.status().open);
    QVERIFY(!watch.status().lost);
    // The 1000 ms margin absorbs the time between setting the reader clock and the watch reading
    // it back.
    QVERIFY2(qAbs(*watch.status().clockDriftMs - 5000) < 1000, qPrintable(QString::number(*watch.status().clockDriftMs)));
    // Polling is not enabled yet, so no read has arrived and there is no time since the last one.
    QVERIFY(!watch.status().msSinceLastRead);

    // Two start signals and 5 runners crossing twice, a start and an end event
    // each time: 24 reads, which nobody takes yet.
    QVERIFY(TagReader::enablePolling(5, true));
    QTRY_COMPARE_WITH_TIMEOUT(watch.status().readsPerMinute, 24, 20000);
    // The reads stay pending until taken; after the drain below, readsPerMinute still shows 24
    // because it counts arrivals, not takes.
    QCOMPARE(watch.status().readsPending, 24u);
    QVERIFY(watch.status().msSinceLastRead.has_value());
    ChipRead read;
    while (TagReader::take(5, read)) {
    }
    QTRY_COMPARE_WITH_TIMEOUT(watch.status().readsPending, 0u, 5000);
    QCOMPARE(watch.status().readsPerMinute, 24);
    QCOMPARE(watch.status().linkFaults, 0u);

    QVERIFY(TagReader::destroy(5));
    QTRY_VERIFY_WITH_TIMEOUT(!watch.status().open, 5000);
    // Once the port is gone, the drift is cleared as well as the open flag.
    QVERIFY(!watch.status().clockDriftMs);
}

void TstReaderWatch::readerLost_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("deviceLost");
    // SIGKILL ends the emulator, so the device itself goes away; SIGSTOP freezes it, so the port
    // remains but nothing answers.
    QTest::newRow("device gone") << int(SIGKILL) << true;
    QTest::newRow("reader silent") << int(SIGSTOP) << false;
}

void TstReaderWatch::readerLost()
{
    QFETCH(int, signal);
    QFETCH(bool, deviceLost);
    EmulatorProcess emulator;
    QVERIFY(emulator.start(6, {QStringLiteral("--runners"), QStringLiteral("1"), QStringLiteral("--start"),
                               QStringLiteral("00:00:01")}));
    QVERIFY(TagReader::create(6, 0, 9600));
    ReaderWatch watch([] { return 6; });
    QTRY_VERIFY_WITH_TIMEOUT(watch.status().clockDriftMs.has_value(), 10000);
    QVERIFY(emulator.signal(signal));
    QTRY_VERIFY_WITH_TIMEOUT(watch.status().lost, 10000);
    QCOMPARE(watch.status().deviceLost, deviceLost);
    // Both rows keep the port open while it is marked lost.
    QVERIFY(watch.status().open);
    if (signal == SIGSTOP) {
        // The reader answers again: no longer lost.
        QVERIFY(emulator.signal(SIGCONT));
        QTRY_VERIFY_WITH_TIMEOUT(!watch.status().lost, 10000);
    }
    QVERIFY(TagReader::destroy(6));
}

QTEST_GUILESS_MAIN(TstReaderWatch)
#include "tst_readerwatch.moc"
