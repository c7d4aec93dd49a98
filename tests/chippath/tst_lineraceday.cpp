// A race day on a timing line, each case set up as an operator and a result
// program set it up, and no more: the stations' own tables keep whatever the
// earlier races of the day left there. A race played again on fresh journals,
// after the result program cleared the chip tables, records what it recorded
// the first time, by a lone main and by a main with its standby; on a quiet
// line a crossing only the standby read is recorded within seconds, and none
// the main read at the standby's time; a main whose reader clock was set back
// after a test read still holds its standby back.
//
// Built twice: tst_lineraceday on the test run's server, and, with
// LAPIX_LINE_RACEDAY_CLUSTER, tst_linedaycluster on a three-node Galera
// cluster of its own, the main in a process of its own on node 1 and its
// standby in this one on node 2.

#include "OwnCluster.h"
#include "TestRace.h"
#include "TestRaceDb.h"
#include "TwoStationRace.h"
#include "TwoStationRig.h"

#include "core/TimeValues.h"
#include "reader/ReadJournal.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <memory>

namespace {

constexpr int Wait = 120000;
constexpr int Speed = 3;
// How far a crossing only the standby read may be recorded after its reader read it (reader ms).
constexpr qint64 OnlyStandbyLateMs = 8000;

// How the operator gives each station a fresh journal before the race is played again.
enum class Fresh { Removed, MovedAway };

QString journalPath(int port)
{
    return ReadJournal::defaultFolder()
        + QStringLiteral("/COM%1-%2.journal").arg(port).arg(QDate::currentDate().toString(Qt::ISODate));
}

// The journal of the day deleted with its side files, or moved away with its side files left behind.
bool freshJournal(int port, Fresh fresh, int run)
{
    const QString path = journalPath(port);
    if (fresh == Fresh::MovedAway)
        return QFile::rename(path, path + QStringLiteral(".moved-%1").arg(run));
    QDir folder(ReadJournal::defaultFolder());
    for (const QString &file : folder.entryList({QFileInfo(path).fileName() + u'*'}, QDir::Files))
        if (!folder.remove(file))
            return false;
    return true;
}

// The first row of a that b does not hold at its place, and b's there.
QString firstDifference(const QStringList &a, const QStringList &b)
{
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i)
        if (a.value(i) != b.value(i))
            return QStringLiteral("'%1' where the first play had '%2'").arg(a.value(i), b.value(i));
    return {};
}

bool tooLateInTheDay()
{
    // The journal of a new day would begin mid-race.
    return QTime::currentTime().msecsSinceStartOfDay() > 86400000 - 900000;
}

} // namespace

Q_DECLARE_METATYPE(Fresh)

class TstLineRaceDay final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void rerun_data();
    void rerun();
    void quietLine();
#ifndef LAPIX_LINE_RACEDAY_CLUSTER
    // Not on a cluster: 時刻セット (TagReader::putTime) reaches a reader only from the process holding it.
    void mainClockSetBack();
#endif

private:
    // What one play of a race left.
    struct Run
    {
        QString faults; // TwoStationRig::report()
        QStringList records; // tag_rec
        QStringList lines; // both stations' timer lines, sorted
        QByteArray mainSent; // the main's timer-line bytes
        QString mainPartner; // the partner the main's status strip names
    };
    void play(const TwoStationRace &race, bool standby, Run &run);
    // Where the main runs: in this process, or apart on its own node.
    TwoStationRig::Options lineOptions() const;

#ifdef LAPIX_LINE_RACEDAY_CLUSTER
    OwnCluster m_cluster;
#endif
    // The main's odbc.ini and the server (node) it names; empty: the main in this process.
    QString m_mainOdbcIni, m_mainServer;
    std::unique_ptr<TestRaceDb> m_db;
};

void TstLineRaceDay::initTestCase()
{
#ifdef LAPIX_LINE_RACEDAY_CLUSTER
    QVERIFY(m_cluster.start());
    const QString standbyNode = m_cluster.node(2);
    m_db = std::make_unique<TestRaceDb>(false, false, standbyNode);
    // The main's profile names the same database on node 1.
    m_mainServer = m_cluster.node(1);
    m_mainOdbcIni = m_cluster.odbcIni(1, standbyNode);
    QVERIFY(!m_mainOdbcIni.isEmpty());
#else
    m_db = std::make_unique<TestRaceDb>();
#endif
}

TwoStationRig::Options TstLineRaceDay::lineOptions() const
{
    return {.mainApart = !m_mainOdbcIni.isEmpty(), .mainOdbcIni = m_mainOdbcIni, .mainServer = m_mainServer};
}

void TstLineRaceDay::init()
{
    QDir(ReadJournal::defaultFolder()).removeRecursively();
    // A new race as a result program sets it up; the stations' own tables keep the earlier races'.
    m_db->clearTables();
}

void TstLineRaceDay::play(const TwoStationRace &race, bool standby, Run &run)
{
    TwoStationRig::Options options = lineOptions();
    options.standby = standby;
    TwoStationRig rig(*m_db, race, options);
    QVERIFY2(rig.start({.speed = Speed, .clock = race.options.startMs + 18000}), qPrintable(rig.error));
    QTRY_VERIFY2_WITH_TIMEOUT(rig.settled(), qPrintable(rig.summary()), Wait);
    if (!QTest::qWaitFor([&rig] { return rig.linesOut(); }, 5000))
        qInfo("not every runner's finish lines went out");
    run.faults = rig.report();
    run.records =
        m_db->rows(QStringLiteral("SELECT zek, term, `count`, `time`, use_cross, use_out FROM tag_rec"
                                  " ORDER BY zek, term, `count`, `time`"));
    run.lines = QString::fromLatin1(rig.sent(TwoStationRig::Main) + rig.sent(TwoStationRig::Standby))
                    .split(u'\r', Qt::SkipEmptyParts);
    run.lines.sort();
    run.mainSent = rig.sent(TwoStationRig::Main);
    run.mainPartner = rig.line(TwoStationRig::Main).partner;
}

void TstLineRaceDay::rerun_data()
{
    QTest::addColumn<bool>("standby");
    QTest::addColumn<Fresh>("fresh");

#ifndef LAPIX_LINE_RACEDAY_CLUSTER
    // Not on a cluster: its partner check reads the status strip of a main in this process.
    QTest::newRow("rerun, one station") << false << Fresh::Removed;
#endif
    QTest::newRow("rerun, main and standby") << true << Fresh::Removed;
    // Each station starts a new journal of the same name beside the old one's side files.
    QTest::newRow("journal replaced, main and standby") << true << Fresh::MovedAway;
}

// A timing team rehearses on the tournament, twice, and then the race is
// played: before each play again the result program clears the chip tables
// (and nothing else) and each station starts on a fresh journal. Each play
// records what the first did and sends the same timer lines.
void TstLineRaceDay::rerun()
{
    QFETCH(bool, standby);
    QFETCH(Fresh, fresh);
    if (tooLateInTheDay())
        QSKIP("too close to midnight for a race on the reader clock");

    constexpr int Runners = 30;
    const TwoStationRace race = TwoStationRace::make({.seed = 5,
                                                      .runners = Runners,
                                                      .crossings = 3,
                                                      .lapSeconds = 25,
                                                      .minLapSeconds = 20,
                                                      .missA = standby ? 0.1 : 0.0,
                                                      .missB = 0.1});
    // Class 1: two laps and the finish, every runner started at 10:00:00.
    m_db->exec(TestRace{.runners = Runners}.sql());

    Run first;
    play(race, standby, first);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(first.faults.isEmpty(), qPrintable(first.faults));
    QCOMPARE(first.records.size(), Runners * 3);
    if (!standby)
        QCOMPARE(first.mainPartner, QString());

    for (int again = 2; again <= 3; ++again) {
        m_db->clearChipTables();
        const TwoStationRig::Options ports;
        QVERIFY(freshJournal(ports.mainPort, fresh, again));
        if (standby)
            QVERIFY(freshJournal(ports.standbyPort, fresh, again));
        Run run;
        play(race, standby, run);
        if (QTest::currentTestFailed())
            return;
        const QString play = QStringLiteral("play %1: ").arg(again);
        QVERIFY2(run.faults.isEmpty(), qPrintable(play + run.faults));
        QVERIFY2(run.records == first.records,
                 qPrintable(play
                            + QStringLiteral("%1 rows in tag_rec, the first play's %2; %3")
                                  .arg(run.records.size())
                                  .arg(first.records.size())
                                  .arg(firstDifference(run.records, first.records))));
        QVERIFY2(run.lines == first.lines,
                 qPrintable(play
                            + QStringLiteral("%1 timer lines, the first play's %2; %3")
                                  .arg(run.lines.size())
                                  .arg(first.lines.size())
                                  .arg(firstDifference(run.lines, first.lines))));
        if (!standby) {
            // A lone main sends its lines in the order it decides them.
            QCOMPARE(run.mainSent, first.mainSent);
            // The earlier plays' rows are no partner.
            QCOMPARE(run.mainPartner, QString());
        }
    }
}

// Eight runners, one crossing at a time every 10 s of reader time, the main
// missing a fifth of them: the standby records a crossing only its reader read
// within a few seconds, though the main stores nothing meanwhile, and never a
// crossing the main read.
void TstLineRaceDay::quietLine()
{
    if (tooLateInTheDay())
        QSKIP("too close to midnight for a race on the reader clock");
    constexpr int Runners = 8;
    // In real time: the standby learns of its main's reader about once a second, whatever the play's speed.
    constexpr int QuietSpeed = 1;
    const TwoStationRace race = TwoStationRace::make({.seed = 7,
                                                      .runners = Runners,
                                                      .crossings = 3,
                                                      .lapSeconds = 30,
                                                      .minLapSeconds = 20,
                                                      .missA = 0.2,
                                                      .missB = 0.0,
                                                      .spacingMs = 10000});
    QVERIFY2(race.onlyB() >= 2, qPrintable(QString::number(race.onlyB())));
    m_db->exec(TestRace{.runners = Runners}.sql());

    TwoStationRig rig(*m_db, race, lineOptions());
    QVERIFY2(rig.start({.speed = QuietSpeed, .clock = race.options.startMs + 20000}), qPrintable(rig.error));
    // Each crossing only B read: how long after its reader read it its record appeared (reader ms).
    QHash<int, qint64> late; // by the crossing's place in race.crossings
    // The race takes four minutes.
    QDeadlineTimer deadline(5 * Wait);
    while (!rig.settled() && !deadline.hasExpired()) {
        const QStringList records = m_db->rows(QStringLiteral("SELECT zek, `time` FROM tag_rec"));
        const qint64 now = rig.readerClock(TwoStationRig::Standby);
        for (int k = 0; k < race.crossings.size(); ++k) {
            const TwoStationRace::Crossing &c = race.crossings[k];
            if (!c.a.read && !late.contains(k)
                && records.contains(TwoStationRace::bib(c.runner) + u'|' + TimeText(qint32(c.b.passing()))))
                late.insert(k, now - c.b.end);
        }
        QTest::qWait(50);
    }
    QVERIFY2(rig.settled(), qPrintable(rig.summary()));
    if (!QTest::qWaitFor([&rig] { return rig.linesOut(); }, 5000))
        qInfo("not every runner's finish lines went out");
    const QString faults = rig.report();

    QStringList slow;
    for (int k = 0; k < race.crossings.size(); ++k) {
        const TwoStationRace::Crossing &c = race.crossings[k];
        if (c.a.read)
            continue;
        const QString which =
            QStringLiteral("runner %1 crossing %2").arg(TwoStationRace::bib(c.runner)).arg(c.index);
        if (!late.contains(k))
            slow << which + QStringLiteral(": not recorded at the standby's time");
        else if (late[k] > OnlyStandbyLateMs)
            slow << which + QStringLiteral(": recorded %1 ms after the standby read it").arg(late[k]);
        else
            qInfo().noquote() << which << "recorded" << late[k] << "ms after the standby read it";
    }
    QVERIFY2(slow.isEmpty(), qPrintable(slow.join(QStringLiteral("; "))));
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}

#ifndef LAPIX_LINE_RACEDAY_CLUSTER
// Before the race the main's reader clock runs 40 minutes ahead and a spare
// chip is read at the line, then 時刻セット sets the clock right and the result
// program clears the test read from the chip tables: the race plays as if the
// test read had never been.
void TstLineRaceDay::mainClockSetBack()
{
    if (tooLateInTheDay())
        QSKIP("too close to midnight for a race on the reader clock");
    constexpr int Runners = 30;
    constexpr int Ahead = 40 * 60000;
    const TwoStationRace race = TwoStationRace::make(
        {.seed = 13, .runners = Runners, .crossings = 3, .lapSeconds = 25, .minLapSeconds = 20});
    const int start = race.options.startMs;
    m_db->exec(TestRace{.runners = Runners}.sql());

    // Chip 1999 is no runner's.
    const int testRead = start + Ahead + 5000;
    const QByteArray first =
        QByteArray::number(testRead) + ",1999,S,1\n" + QByteArray::number(testRead + 300) + ",1999,E,1\n";
    TwoStationRig rig(*m_db, race, {.mainFirst = first});
    // The first crossing is 21 s of reader time after the start at the earliest.
    QVERIFY2(rig.start({.speed = Speed, .clock = start, .mainClock = testRead - 1500}),
             qPrintable(rig.error));
    // Both reads of the test read stored; the main's reader holds the race's reads until 時刻セット.
    QTRY_VERIFY_WITH_TIMEOUT(rig.storedPos(TwoStationRig::Main) >= 2, Wait);
    QVERIFY2(rig.readerAt(TwoStationRig::Main) == testRead + 300,
             "the main's reader sent the race's reads before its clock was set back: a clock set at Open"
             " must not end lapix-reader-emulator's --hold-after");
    QVERIFY(rig.setClock(TwoStationRig::Main, int(rig.readerClock(TwoStationRig::Standby))));
    m_db->clearChipTables();
    // The main's stored position follows its reader clock back before the race's first read: its
    // standby holds that read for the main's.
    const auto followed = [&rig] {
        const std::optional<qint64> stored = rig.storedTo(TwoStationRig::Main);
        return !stored || *stored <= rig.readerClock(TwoStationRig::Main);
    };
    QTRY_VERIFY_WITH_TIMEOUT(followed() || rig.readerAt(TwoStationRig::Main) < testRead, Wait);
    QVERIFY2(followed(),
             qPrintable(QStringLiteral("the main's stored position stood at %1, its reader clock at %2")
                            .arg(TimeText(qint32(rig.storedTo(TwoStationRig::Main).value_or(0))),
                                 TimeText(qint32(rig.readerClock(TwoStationRig::Main))))));

    QTRY_VERIFY2_WITH_TIMEOUT(rig.settled(), qPrintable(rig.summary()), Wait);
    if (!QTest::qWaitFor([&rig] { return rig.linesOut(); }, 5000))
        qInfo("not every runner's finish lines went out");
    const QString faults = rig.report();
    QVERIFY2(faults.isEmpty(), qPrintable(faults));
}
#endif

QTEST_GUILESS_MAIN(TstLineRaceDay)
#include "tst_lineraceday.moc"
