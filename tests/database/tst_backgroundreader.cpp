// The windows' reads on a connection and thread of their own: answers in the
// order asked, a slot's repeated requests folded into one, failures that leave
// the reader usable, answers for a receiver that is gone dropped, and the wait
// told once a read takes long.

#include "TestRaceDb.h"

#include "database/BackgroundReader.h"
#include "database/TDM1.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// Each test function uses the one reader that belongs to the shared data module created in
// initTestCase, so requests from earlier tests share its thread and connection.
class TstBackgroundReader final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void answersInOrderAndFolded();
    void failureLeavesTheReaderUsable();
    void answerForAGoneReceiverIsDropped();
    void longReadIsToldAsAWait();

private:
    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
};

void TstBackgroundReader::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>(); // its background reader gets the data source in use
}

void TstBackgroundReader::answersInOrderAndFolded()
{
    BackgroundReader &reader = m_dm->background();
    QStringList answers;
    const auto ask = [&](const QString &slot, const QString &sql) {
        reader.run(
            slot, sql, this,
            [&answers, slot](const OdbcConnection::Result &r) {
                // The answer is the slot name followed by the first column of the first row. For
                // example, slot "a" with SELECT 1 records "a1".
                answers << slot + r.rows.value(0).value(0).toString();
            },
            [&answers](const QString &error) { answers << QStringLiteral("error ") + error; });
    };
    // SLEEP(0.3) keeps this read running while the next three requests are queued behind it.
    ask(QStringLiteral("a"), QStringLiteral("SELECT 1 FROM (SELECT SLEEP(0.3)) s"));
    QVERIFY(reader.busy(QStringLiteral("a")));
    ask(QStringLiteral("a"), QStringLiteral("SELECT 2")); // replaced before it runs
    ask(QStringLiteral("b"), QStringLiteral("SELECT 4"));
    // The expected a1, b4, a3 shows two things. This request takes the place of SELECT 2, which is
    // never answered. It is also answered after b's request, not in the place SELECT 2 held.
    ask(QStringLiteral("a"), QStringLiteral("SELECT 3"));
    // Only three answers come, not four, because the folded SELECT 2 produces none.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 30000);
    QCOMPARE(answers, (QStringList{"a1", "b4", "a3"}));
    QVERIFY(!reader.busy(QStringLiteral("a")));
    QVERIFY(!reader.busy(QStringLiteral("b")));
}

void TstBackgroundReader::failureLeavesTheReaderUsable()
{
    BackgroundReader &reader = m_dm->background();
    QString error;
    // The value -1 can never equal the expected count, so the wait below ends only once b's rows
    // have arrived.
    int rows = -1;
    reader.run(
        QStringLiteral("a"), QStringLiteral("SELECT x FROM no_such_table"), this,
        [](const OdbcConnection::Result &) { QFAIL("a failing read gave rows"); },
        [&error](const QString &text) { error = text; });
    // This is queued behind the failing read. Its answer shows that the reader still runs requests
    // after an error.
    reader.run(
        QStringLiteral("b"), QStringLiteral("SELECT 1 UNION ALL SELECT 2"), this,
        [&rows](const OdbcConnection::Result &r) { rows = int(r.rows.size()); },
        [](const QString &text) { QFAIL(qPrintable(text)); });
    QTRY_COMPARE_WITH_TIMEOUT(rows, 2, 30000);
    // The error text passed to the failure callback names the missing table.
    QVERIFY2(error.contains(QStringLiteral("no_such_table")), qPrintable(error));
}

void TstBackgroundReader::answerForAGoneReceiverIsDropped()
{
    BackgroundReader &reader = m_dm->background();
    bool called = false;
    auto receiver = std::make_unique<QObject>();
    reader.run(
        QStringLiteral("a"), QStringLiteral("SELECT 1 FROM (SELECT SLEEP(0.2)) s"), receiver.get(),
        [&called](const OdbcConnection::Result &) { called = true; },
        [&called](const QString &) { called = true; });
    // The receiver is destroyed while the 0.2 s read is still running. The reader then finishes,
    // but neither callback is called.
    receiver.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!reader.busy(QStringLiteral("a")), 30000);
    QVERIFY(!called);
}

void TstBackgroundReader::longReadIsToldAsAWait()
{
    BackgroundReader &reader = m_dm->background();
    // The spy records every waitingChanged emission with its bool argument.
    QSignalSpy waiting(&reader, &BackgroundReader::waitingChanged);
    bool done = false;
    reader.run(
        QStringLiteral("a"), QStringLiteral("SELECT SLEEP(1.5)"), this,
        [&done](const OdbcConnection::Result &) { done = true; }, [](const QString &) {});
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    // The 1.5 s read produces exactly two emissions: true while it runs, then false once it ends.
    QCOMPARE(waiting.size(), 2);
    QCOMPARE(waiting.at(0).at(0).toBool(), true);
    QCOMPARE(waiting.at(1).at(0).toBool(), false);

    // A quick one is no wait.
    waiting.clear();
    // The same flag is reused, so it is reset before the quick read.
    done = false;
    reader.run(
        QStringLiteral("a"), QStringLiteral("SELECT 1"), this,
        [&done](const OdbcConnection::Result &) { done = true; }, [](const QString &) {});
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QCOMPARE(waiting.size(), 0);
}

QTEST_GUILESS_MAIN(TstBackgroundReader)
#include "tst_backgroundreader.moc"
