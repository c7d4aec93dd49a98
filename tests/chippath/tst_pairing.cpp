// Pairing of a chip's end event with its open start events: marks, kept pairs,
// recordings and the log, against the private race database.

#include "ChipPathView.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "chippath/ChipPathDb.h"
#include "chippath/Pairing.h"
#include "chippath/ReadContext.h"
#include "chippath/Recorder.h"
#include "chippath/TermResolver.h"
#include "core/StationState.h"
#include "core/uLog.h"
#include "database/TDM1.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Builds one tag row under the test game code, so the inserted rows match the tcode filters used
// by the queries and by m_state.GameCode; st defaults to 0, the value the test counts as an open
// start event.
QString tagRow(quint32 id, quint32 sec, char flg, int st = 0)
{
    return QStringLiteral("INSERT INTO tag VALUES ('202612130',%1,%2,'%3',%4,'1');\n")
        .arg(id)
        .arg(sec)
        .arg(QLatin1Char(flg))
        .arg(st);
}

// Runner 0001 (chip 7001) of class 1: two laps of one passing each.
const QString Individual = TestRace{.runners = 1, .firstChip = 7001}.sql();

// Leg `leg` of relay entry 0015 (chip 7002) in class 11 of three legs with perLap passings per lap.
QString relay(int leg, int perLap)
{
    // A relay class 11 of three legs with no laps, holding only the given leg of the entry on chip
    // 7002; the recorded zek then carries the leg ahead of the entry, as "3015" for leg 3 and
    // "1015" for leg 1.
    return TestRace{.classes = {{.number = 11, .laps = 0, .legs = 3, .passingsPerLap = perLap}},
                    .relay = TestRace::Relay{.legs = {{.number = leg, .chip = 7002}}}}
        .sql();
}

} // namespace

// Wires a real Pairing to the private race database through its readers, resolver and recorder, so
// each row checks database rows, station state and log text together.
class TstPairing final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pairEndEvent_data();
    void pairEndEvent();
    void logHoldsBothStatements();

private:
    QString logText() const;

    // Built in initTestCase in dependency order; each later member holds references to earlier
    // ones and is declared after them, so it is destroyed first.
    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    QTemporaryDir m_logDir;
    std::unique_ptr<TLog> m_log;
    // Kept as a plain member that init reassigns, so every collaborator holding a reference to it
    // sees the reset state.
    StationState m_state;
    ChipPathView m_view;
    QStringList m_sent;
    // Depends on m_dm and m_state only; ChipPathDb, TermResolver and Recorder all read through it.
    std::unique_ptr<ReadContext> m_rows;
    std::unique_ptr<ChipPathDb> m_chipDb;
    std::unique_ptr<TermResolver> m_terms;
    std::unique_ptr<Recorder> m_recorder;
    std::unique_ptr<Pairing> m_pairing;
};

void TstPairing::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
    m_log = std::make_unique<TLog>(m_logDir.path());
    m_rows = std::make_unique<ReadContext>(*m_dm, m_state);
    m_chipDb = std::make_unique<ChipPathDb>(*m_dm, *m_rows);
    m_terms = std::make_unique<TermResolver>(*m_rows, m_state, m_view);
    // The recorder's output only appends to m_sent and reports each line as taken by returning
    // true.
    m_recorder =
        std::make_unique<Recorder>(*m_chipDb, m_state, m_view, *m_terms, [this](const QString &line) {
            m_sent << line;
            return true;
        });
    m_pairing = std::make_unique<Pairing>(*m_chipDb, m_state, *m_log, *m_terms, *m_recorder);
}

// Runs before every data row: empty tables, no log file and a fresh state, so the log counts in
// pairEndEvent see only that row's statements.
void TstPairing::init()
{
    m_db->clearTables();
    QFile::remove(m_logDir.filePath(QStringLiteral("Default.log")));
    m_state = StationState{};
    // Must equal the tcode written by tagRow and filtered on in the queries.
    m_state.GameCode = QStringLiteral("202612130");
    m_state.CarriageReturnOn = 1;
    m_sent.clear();
}

// Yields an empty string when no statement was logged and the file was never created, so counts on
// it come to 0.
QString TstPairing::logText() const
{
    QFile f(m_logDir.filePath(QStringLiteral("Default.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

// Each row gives the station state as the polling loop leaves it, then the expected tag, tag_data
// and tag_rec rows, ClassCountText and MidCount.
void TstPairing::pairEndEvent_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("eventKind");
    QTest::addColumn<int>("mode");
    // As the polling loop leaves them for the end event.
    QTest::addColumn<int>("lapTarget");
    QTest::addColumn<int>("currentMaxRun");
    QTest::addColumn<int>("nextRunCount");
    QTest::addColumn<int>("relayPassingsPerLap");
    QTest::addColumn<quint32>("tag");
    QTest::addColumn<quint32>("endMs");
    QTest::addColumn<QStringList>("tags");     // sec|flg|st
    QTest::addColumn<QStringList>("tagData");  // st|ft|rt|status
    QTest::addColumn<QStringList>("records");  // zek|term|time|count
    QTest::addColumn<QString>("classCount");
    QTest::addColumn<int>("midCount");

    // The kept rt is the integer midpoint: (36000000 + 36000301) / 2 = 36000150, recorded as
    // 10:00:00.1500 since 36000000 ms is 10:00:00.
    QTest::newRow("the passing lies at the midpoint")
        << Individual + tagRow(7001, 36000000, 'S') + tagRow(7001, 36000301, 'E') << 1 << 2 << 3 << 0 << 0 << 0
        << 7001u << 36000301u << QStringList{"36000000|S|1", "36000301|E|1"}
        << QStringList{"36000000|36000301|36000150|0"} << QStringList{"0001|C1|10:00:00.1500|1"} << "2" << 3;
    // Each open start pairs with the one end event: the second midpoint is (36000100 + 36000301) /
    // 2 = 36000200, and the records count 1 then 2.
    QTest::newRow("two open start events: two pairs, both recorded")
        << Individual + tagRow(7001, 36000000, 'S') + tagRow(7001, 36000100, 'S') + tagRow(7001, 36000301, 'E')
        << 1 << 2 << 3 << 0 << 0 << 0 << 7001u << 36000301u
        << QStringList{"36000000|S|1", "36000100|S|1", "36000301|E|1"}
        << QStringList{"36000000|36000301|36000150|0", "36000100|36000301|36000200|0"}
        << QStringList{"0001|C1|10:00:00.1500|1", "0001|C1|10:00:00.2000|2"} << "2" << 3;
    // The start at 35000000 already has st=1, so only one pair is made and the expected log counts
    // are 1.
    QTest::newRow("a start event already processed is not paired again")
        << Individual + tagRow(7001, 35000000, 'S', 1) + tagRow(7001, 36000000, 'S') + tagRow(7001, 36000301, 'E')
        << 1 << 2 << 3 << 0 << 0 << 0 << 7001u << 36000301u
        << QStringList{"35000000|S|1", "36000000|S|1", "36000301|E|1"}
        << QStringList{"36000000|36000301|36000150|0"} << QStringList{"0001|C1|10:00:00.1500|1"} << "2" << 3;
    // With nothing to pair, the end event stays at st=0, no state text is set and MidCount stays
    // 0.
    QTest::newRow("no open start event: nothing")
        << Individual + tagRow(7001, 36000301, 'E') << 1 << 2 << 3 << 0 << 0 << 0 << 7001u << 36000301u
        << QStringList{"36000301|E|0"} << QStringList{} << QStringList{} << "" << 0;
    // With mode 0 the result turns on currentMaxRun: 2 here marks, keeps and records, while 1 in
    // the next row leaves both events open.
    QTest::newRow("finish only, the finish lap: marked, kept and recorded")
        << Individual + tagRow(7001, 36000000, 'S') + tagRow(7001, 36000301, 'E') << 1 << 0 << 3 << 2 << 0 << 0
        << 7001u << 36000301u << QStringList{"36000000|S|1", "36000301|E|1"}
        << QStringList{"36000000|36000301|36000150|0"} << QStringList{"0001|C1|10:00:00.1500|1"} << "2" << 3;
    QTest::newRow("finish only, an earlier lap: left open")
        << Individual + tagRow(7001, 36000000, 'S') + tagRow(7001, 36000301, 'E') << 1 << 0 << 3 << 1 << 0 << 0
        << 7001u << 36000301u << QStringList{"36000000|S|0", "36000301|E|0"} << QStringList{} << QStringList{}
        << "2" << 3;
    QTest::newRow("start processing: left open")
        << Individual + tagRow(7001, 36000000, 'S') + tagRow(7001, 36000301, 'E') << 1 << 3 << 3 << 0 << 0 << 0
        << 7001u << 36000301u << QStringList{"36000000|S|0", "36000301|E|0"} << QStringList{} << QStringList{}
        << "2" << 3;
    // With one passing per lap on the last leg, both events are marked but no tag_data or tag_rec
    // row is written.
    QTest::newRow("relay, finish only, last leg, one passing per lap: marked, neither kept nor recorded")
        << relay(3, 1) + tagRow(7002, 36000000, 'S') + tagRow(7002, 36000301, 'E') << 10 << 0 << 3 << 0 << 0 << 0
        << 7002u << 36000301u << QStringList{"36000000|S|1", "36000301|E|1"} << QStringList{} << QStringList{}
        << "3" << 3;
    QTest::newRow("relay, finish only, last leg, two passings per lap: kept and recorded")
        << relay(3, 2) + tagRow(7002, 36000000, 'S') + tagRow(7002, 36000301, 'E') << 10 << 0 << 6 << 0 << 0 << 0
        << 7002u << 36000301u << QStringList{"36000000|S|1", "36000301|E|1"}
        << QStringList{"36000000|36000301|36000150|0"} << QStringList{"3015|C1|10:00:00.1500|1"} << "3" << 3;
    QTest::newRow("relay, all but finish, another leg: marked, kept and recorded")
        << relay(1, 2) + tagRow(7002, 36000000, 'S') + tagRow(7002, 36000301, 'E') << 10 << 1 << 6 << 0 << 0 << 0
        << 7002u << 36000301u << QStringList{"36000000|S|1", "36000301|E|1"}
        << QStringList{"36000000|36000301|36000150|0"} << QStringList{"1015|C1|10:00:00.1500|1"} << "3" << 3;
    // Three passings per lap with nextRunCount 1: the same pair is kept and recorded twice, counts
    // 1 and 2, while both tag rows stay at st=0.
    QTest::newRow("relay, all but finish, last leg, three passings per lap: both checks, kept and recorded twice")
        << relay(3, 3) + tagRow(7002, 36000000, 'S') + tagRow(7002, 36000301, 'E') << 10 << 1 << 9 << 0 << 1 << 3
        << 7002u << 36000301u << QStringList{"36000000|S|0", "36000301|E|0"}
        << QStringList{"36000000|36000301|36000150|0", "36000000|36000301|36000150|0"}
        << QStringList{"3015|C1|10:00:00.1500|1", "3015|C1|10:00:00.1500|2"} << "3" << 3;
    // nextRunCount equals relayPassingsPerLap (2 and 2), and nothing is marked, kept or recorded.
    QTest::newRow("relay, all but finish, last leg at its anchor count: left open, not kept")
        << relay(3, 2) + tagRow(7002, 36000000, 'S') + tagRow(7002, 36000301, 'E') << 10 << 1 << 6 << 0 << 2 << 2
        << 7002u << 36000301u << QStringList{"36000000|S|0", "36000301|E|0"} << QStringList{} << QStringList{}
        << "3" << 3;
}

void TstPairing::pairEndEvent()
{
    QFETCH(QString, setup);
    QFETCH(int, eventKind);
    QFETCH(int, mode);
    QFETCH(int, lapTarget);
    QFETCH(int, currentMaxRun);
    QFETCH(int, nextRunCount);
    QFETCH(int, relayPassingsPerLap);
    QFETCH(quint32, tag);
    QFETCH(quint32, endMs);
    QFETCH(QStringList, tags);
    QFETCH(QStringList, tagData);
    QFETCH(QStringList, records);
    QFETCH(QString, classCount);
    QFETCH(int, midCount);

    m_db->exec(setup);
    m_state.EventKind = eventKind;
    m_state.ProcessMode = mode;
    m_state.LapTarget = lapTarget;
    m_state.CurrentMaxRun = currentMaxRun;
    m_state.NextRunCount = nextRunCount;
    m_state.RelayPassingsPerLap = relayPassingsPerLap;
    // Counted before PairEndEvent, since the call can set st=1 on these rows and a later count
    // would miss them.
    const int openStarts = m_db->value(QStringLiteral("SELECT count(*) FROM tag WHERE flg='S' AND st=0")).toInt();

    m_pairing->PairEndEvent(tag, endMs);

    // Ordered by sec, so the expected list runs in time order with the end event last.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT sec,flg,st FROM tag ORDER BY sec")), tags);
    QCOMPARE(m_db->rows(QStringLiteral("SELECT st,ft,rt,status FROM tag_data WHERE tcode='202612130' AND id=%1"
                                       " ORDER BY st")
                            .arg(tag)),
             tagData);
    QCOMPARE(m_db->rows(QStringLiteral("SELECT zek,term,time,count FROM tag_rec WHERE tcode='202612130'"
                                       " ORDER BY count")),
             records);
    QCOMPARE(m_state.ClassCountText, classCount);
    QCOMPARE(m_state.MidCount, midCount);
    // Every pair leaves its mark and keep statements in the log, run or not.
    QCOMPARE(logText().count(QStringLiteral("update tag set st=1")), openStarts);
    QCOMPARE(logText().count(QStringLiteral("insert into tag_data")), openStarts);
}

// Checks the exact log layout for one pair: the mark statement, then the keep statement with each
// value on its own line after a comma, every line ended by CR LF and each statement followed by a
// blank line.
void TstPairing::logHoldsBothStatements()
{
    m_db->exec(Individual + tagRow(7001, 36000000, 'S') + tagRow(7001, 36000301, 'E'));
    // LapTarget, CurrentMaxRun and the relay fields keep the values init reset them to; only the
    // event kind and mode are set.
    m_state.EventKind = 1;
    m_state.ProcessMode = 2;
    m_pairing->PairEndEvent(7001, 36000301);
    QCOMPARE(logText(), QStringLiteral("update tag set st=1 where tcode='202612130' and id=7001\r\n\r\n"
                                       "insert into tag_data ( tcode,id,st,ft,rt,status ) values (\r\n"
                                       "'202612130'\r\n,7001\r\n,36000000\r\n,36000301\r\n,36000150\r\n,0)\r\n\r\n"));
}

QTEST_GUILESS_MAIN(TstPairing)
#include "tst_pairing.moc"
