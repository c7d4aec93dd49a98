// Reads that would be lost between the reader and the database come again: the
// station stops mid-race (its library queue and the line's buffers gone) and
// is started again while the reader goes on reading; the reader's device goes
// away and comes back. Each time the tables and the timer lines end up as
// those of an uninterrupted run: lapix-reader-emulator on a pseudo-terminal,
// the reader library, the polling loop on a real timer, the private race
// database.

#include "ChipPathRig.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "core/uLog.h"
#include "database/TDM1.h"
#include "reader/ReadFeed.h"
#include "reader/TagReader.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

namespace {

constexpr int ReaderPort = 3;
constexpr int Wait = 30000;
constexpr int Runners = 6;
constexpr int FirstRead = 36300000; // 10:05:00.000
// A passing every 20 s of reader time at 40 times real time: one every half second.
constexpr int Speed = 40;

const QString Race = TestRace{.runners = Runners}.sql();

// Two laps and the finish of every runner, one passing every 20 s.
QByteArray reads()
{
    return TestReads{.runners = Runners, .lapGap = Runners * 20000, .runnerGap = 20000}.csv();
}

const QStringList Written{
    QStringLiteral("SELECT * FROM tag ORDER BY sec,id,flg,st,pwstat,tcode"),
    QStringLiteral("SELECT * FROM tag_data ORDER BY st,id,ft,rt,status,tcode"),
    QStringLiteral("SELECT * FROM tag_rec ORDER BY zek,term,`count`,`time`,use_cross,use_out,tcode"),
    QStringLiteral("SELECT * FROM tag_st ORDER BY time,zek,tcode"),
};

QList<QStringList> written(TestRaceDb &db)
{
    QList<QStringList> tables;
    for (const QString &select : Written)
        tables << db.rows(select);
    return tables;
}

// The station's chip path, as the operator leaves it for an individual race
// under "all but start" with CR, FINISH and START on.
const ChipPathRig::Options Station{.port = ReaderPort, .tickMs = 100};
// A new reader's clock is set a second before the first read.
constexpr int NewReaderClock = FirstRead - 1000;

} // namespace

class TstRewind final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void interrupted_data();
    void interrupted();
    void stoppedBeforeJournalling();

private:
    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    QTemporaryDir m_dir;
    std::unique_ptr<TLog> m_log;
    QString m_scenario;
    QList<QStringList> m_reference;
    QByteArray m_referenceLines;
};

void TstRewind::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
    m_dm->setNames();
    m_log = std::make_unique<TLog>(m_dir.path());
    m_scenario = m_dir.filePath(QStringLiteral("reads.csv"));
    QFile f(m_scenario);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reads());
    f.close();

    // The race without interruption.
    m_db->exec(Race);
    EmulatorProcess emulator;
    QVERIFY(emulator.start(ReaderPort, {QStringLiteral("--scenario"), m_scenario, QStringLiteral("--burst"),
                                        QStringLiteral("--no-pacing")}));
    ChipPathRig station(*m_dm, *m_log, Station);
    QVERIFY(station.open(NewReaderClock));
    QTRY_COMPARE_WITH_TIMEOUT(station.view.mTag.size(), reads().count('\n'), Wait);
    station.requestClose();
    QTRY_VERIFY_WITH_TIMEOUT(station.view.bOpen, Wait);
    m_referenceLines = station.sent;
    m_reference = written(*m_db);
    QCOMPARE(m_referenceLines.count('\r'), 2 * Runners);
    QCOMPARE(m_reference[2].size(), 3 * Runners);
}

void TstRewind::interrupted_data()
{
    QTest::addColumn<bool>("unplug");
    QTest::newRow("station stopped and started again") << false;
    QTest::newRow("reader unplugged and back") << true;
}

void TstRewind::interrupted()
{
    QFETCH(bool, unplug);
    const int readCount = reads().count('\n');
    m_db->clearTables();
    m_db->exec(Race);
    EmulatorProcess emulator;
    QVERIFY(emulator.start(ReaderPort, {QStringLiteral("--scenario"), m_scenario, QStringLiteral("--speed"),
                                        QString::number(Speed), QStringLiteral("--unplug-seconds"),
                                        QStringLiteral("1")}));
    QByteArray sent;
    int shown = 0;
    {
        ChipPathRig first(*m_dm, *m_log, Station);
        QVERIFY(first.open(NewReaderClock));
        QTRY_VERIFY_WITH_TIMEOUT(first.view.mTag.size() >= 8, Wait);
        if (unplug) {
            QVERIFY(emulator.signal(SIGUSR1));
            QTRY_VERIFY_WITH_TIMEOUT(emulator.output().contains("plugged in again"), Wait);
            QTRY_COMPARE_WITH_TIMEOUT(first.view.mTag.size(), readCount, Wait);
            QVERIFY(first.dialogs.errors.isEmpty());
            first.requestClose();
            QTRY_VERIFY_WITH_TIMEOUT(first.view.bOpen, Wait);
        } else {
            // Gone at once: what the library holds and what is on the line is lost with it.
            TagReader::destroy(ReaderPort);
        }
        shown = first.view.mTag.size();
        sent += first.sent;
    }
    if (!unplug) {
        // The reader goes on reading while no station listens: reads go out on a line nobody reads.
        const qsizetype released = emulator.output().count(" released: ");
        QTRY_VERIFY_WITH_TIMEOUT(emulator.output().count(" released: ") >= released + 2
                                     || emulator.output().contains(" reads released"),
                                 Wait);
        ChipPathRig second(*m_dm, *m_log, Station);
        QVERIFY(second.open());
        QTRY_COMPARE_WITH_TIMEOUT(shown + second.view.mTag.size(), readCount, Wait);
        second.requestClose();
        QTRY_VERIFY_WITH_TIMEOUT(second.view.bOpen, Wait);
        sent += second.sent;
        QVERIFY(second.dialogs.errors.isEmpty());
        QVERIFY(emulator.output().contains("rewind to read #"));
    }
    const QList<QStringList> tables = written(*m_db);
    for (int i = 0; i < Written.size(); ++i)
        QCOMPARE(tables[i], m_reference[i]);
    QCOMPARE(sent, m_referenceLines);
}

// A station meets a reader memory its journal has no read of, and stops with
// reads taken from the line but none of them journalled yet: some sent before
// it asked for numbered reads, some after. The next start gets every one of
// them, once and in order.
void TstRewind::stoppedBeforeJournalling()
{
    const int readCount = reads().count('\n');
    EmulatorProcess emulator;
    QVERIFY(emulator.start(ReaderPort, {QStringLiteral("--scenario"), m_scenario, QStringLiteral("--speed"),
                                        QString::number(Speed)}));
    QTemporaryDir folder;
    const auto days = static_cast<int>(QDate(1970, 1, 1).daysTo(QDate::currentDate()));
    {
        QVERIFY(TagReader::create(ReaderPort, 0, 9600) && TagReader::exists(ReaderPort));
        QVERIFY(TagReader::putTime(ReaderPort, days, FirstRead - 1000));
        QVERIFY(TagReader::enablePolling(ReaderPort, true));
        QTRY_VERIFY_WITH_TIMEOUT(TagReader::pending(ReaderPort) >= 4, Wait);
        ReadFeed feed(folder.path());
        feed.open(ReaderPort);
        QVERIFY(feed.rewindReader(true));
        QTRY_VERIFY_WITH_TIMEOUT(TagReader::pending(ReaderPort) >= 8, Wait);
        TagReader::destroy(ReaderPort);
    }
    QVERIFY(TagReader::create(ReaderPort, 0, 9600) && TagReader::exists(ReaderPort));
    ReadFeed feed(folder.path());
    feed.open(ReaderPort);
    QCOMPARE(feed.journal().size(), quint64{0});
    QVERIFY(feed.rewindReader(true));
    std::vector<ChipRead> got;
    const auto take = [&] {
        ChipRead read;
        quint64 pos = 0;
        while (feed.next(read, pos))
            got.push_back(read);
        return int(got.size());
    };
    QTRY_COMPARE_WITH_TIMEOUT(take(), readCount, Wait);
    TagReader::destroy(ReaderPort);
    for (int i = 0; i < readCount; ++i) {
        QCOMPARE(got[i].seq, quint32(i));
        QVERIFY(got[i].session != 0);
    }
}

QTEST_GUILESS_MAIN(TstRewind)
#include "tst_rewind.moc"
