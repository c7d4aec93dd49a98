// The chip path's writes keep the rows ReadContext keeps true: after each write
// through ChipPathDb, within the same read and transaction, the kept rows say
// what a context that asks the database says.

#include "TestRaceDb.h"

#include "chippath/ChipPathDb.h"
#include "chippath/LineSeat.h"
#include "chippath/ReadContext.h"
#include "chippath/ReadProgress.h"
#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "database/TDM1.h"
#include "reader/TagReader.h"

#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace {

const QString Game = QStringLiteral("202612130");
constexpr quint32 Tag = 7001;
const QString Bib = QStringLiteral("0523");

const QString Chip = QStringLiteral("INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
                                    " (7001,'0523','1',7001,1,0);\n");
const QString Entry = QStringLiteral("INSERT INTO result (tcode,zek,class1,startedtime) VALUES"
                                     " ('202612130','0523',1,'');\n");

QString openStart(quint32 sec)
{
    return QStringLiteral(
               "INSERT INTO tag (tcode,id,sec,flg,st,pwstat) VALUES ('202612130',7001,%1,'S',0,'0');\n")
        .arg(sec);
}

QString rec(const QString &term, const QString &time, int count)
{
    return QStringLiteral("INSERT INTO tag_rec VALUES ('202612130','0523','%1','%2',%3,0,0);\n")
        .arg(term, time)
        .arg(count);
}

using Write = std::function<void(ChipPathDb &)>;

// How a station locks the bib for its decision: alone, as a read does, or
// with the bibs of the other chips its slice will read, as a slice does.
// A bib locked alone, with a slice's bibs, or with a slice's bibs as the
// transaction's first statement (before its snapshot).
enum class Lock { Alone, WithSlice, SliceFirst };
// Another runner's chip the slice reads, and one no runner has.
const QString OtherChip = QStringLiteral("INSERT INTO tagid_zek (id,zek,tagname,tagcode,num,bunrui) VALUES"
                                         " (7002,'0524','2',7002,2,0);\n");
constexpr quint32 OtherTag = 7002, UnknownTag = 7999;

void lock(ChipPathDb &db, Lock how)
{
    if (how == Lock::Alone)
        db.lockBib(Bib);
    else
        db.lockBibsOf({OtherTag, UnknownTag, Tag});
}

// What the chip path asks of a context about the chip and its bib.
struct Seen
{
    bool registered = false;
    QString bib, startedTime;
    QList<quint32> openStarts{};
    QList<int> lastCounts{}; // of C0, C1, ??
    int maxLapCount = 0;
    std::optional<QString> latestLapTime{};
};

Seen seen(ReadContext &rows)
{
    Seen s{.registered = rows.chip(Tag).registered,
           .bib = rows.chip(Tag).bib,
           .startedTime = rows.result(Bib).startedTime,
           .openStarts = rows.openStarts(Tag)};
    for (const char *term : {"C0", "C1", "??"})
        s.lastCounts << rows.lastCount(Bib, QString::fromLatin1(term));
    s.maxLapCount = rows.maxLapCount(Bib);
    s.latestLapTime = rows.latestLapTime(Bib);
    return s;
}

} // namespace

Q_DECLARE_METATYPE(Write)
Q_DECLARE_METATYPE(Lock)

class TstChipPathDb final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void keptRowsStayTrue_data();
    void keptRowsStayTrue();
    // Two stations of one line on one database.
    void standbyPairsItsOwnStarts();
    void standbyTagRowsGoWithTheirCommit();
    void standbyTurnedMainKeepsItsStarts_data();
    void standbyTurnedMainKeepsItsStarts();
    void locks_data();
    void decisionSeenPastSnapshot_data();
    void decisionSeenPastSnapshot();
    void latePassingTakesItsPlace_data() { locks_data(); }
    void latePassingTakesItsPlace();

private:
    struct Station
    {
        Station(StationState &state, const QString &name, int role)
            : rows(dm, state)
            , db(dm, rows)
            , seat{.station = name, .game = Game, .line = 2, .role = role, .shared = true}
        {
            rows.setSeat(&seat);
            db.setSeat(&seat);
        }
        TDM1 dm;
        ReadContext rows;
        ChipPathDb db;
        LineSeat seat;
    };

    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    StationState m_state;
};

void TstChipPathDb::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
    ReadProgress(*m_dm).createTables();
}

void TstChipPathDb::init()
{
    m_db->clearTables();
    m_state = StationState{};
    m_state.GameCode = Game;
}

void TstChipPathDb::keptRowsStayTrue_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<Write>("write");

    const auto read = [](quint32 sec, quint32 event) {
        return ChipRead{.tag = Tag, .time = sec, .event = event};
    };
    QTest::newRow("chip registered") << QString()
                                     << Write([](ChipPathDb &db) { db.registerChip(Tag, Bib, "9"); });
    QTest::newRow("start time set") << (Chip + Entry) << Write([](ChipPathDb &db) {
        db.setStartedTime(Game, Bib, "10:00:01.0000");
    });
    QTest::newRow("first start event stored")
        << (Chip + Entry)
        << Write([read](ChipPathDb &db) { db.insertTag(Game, read(36000000, chip::StartEvent), "S"); });
    QTest::newRow("start event stored after another")
        << (Chip + Entry + openStart(35000000))
        << Write([read](ChipPathDb &db) { db.insertTag(Game, read(36000000, chip::StartEvent), "S"); });
    QTest::newRow("end event stored")
        << (Chip + Entry + openStart(35000000))
        << Write([read](ChipPathDb &db) { db.insertTag(Game, read(36000500, chip::EndEvent), "E"); });
    QTest::newRow("start events marked") << (Chip + Entry + openStart(35000000) + openStart(35500000))
                                         << Write([](ChipPathDb &db) { db.markTagRows(Game, Tag); });
    QTest::newRow("first passing stored")
        << (Chip + Entry)
        << Write([](ChipPathDb &db) { db.insertPassing(Game, Bib, "C1", "10:05:00.0000", 1); });
    QTest::newRow("passing after others")
        << (Chip + Entry + rec("C0", "10:00:00.0000", 1) + rec("C1", "10:01:00.0000", 1))
        << Write([](ChipPathDb &db) { db.insertPassing(Game, Bib, "C1", "10:05:00.0000", 2); });
}

void TstChipPathDb::keptRowsStayTrue()
{
    QFETCH(QString, setup);
    QFETCH(Write, write);
    if (!setup.isEmpty())
        m_db->exec(setup);

    m_dm->beginWork();
    ReadContext kept(*m_dm, m_state);
    // The first read of a slice: the chip's row brings the rest along, kept from here on.
    kept.startRead(true, true, ReadContext::Span::SliceStart);
    (void)kept.chip(Tag);
    (void)kept.result(Bib);
    (void)kept.openStarts(Tag);
    (void)kept.lastCount(Bib, "C1");
    (void)kept.latestLapTime(Bib);

    ChipPathDb db(*m_dm, kept);
    write(db);

    ReadContext live(*m_dm, m_state);
    live.startRead(false, true);
    const Seen fromKept = seen(kept);
    const Seen fromDatabase = seen(live);
    m_dm->rollbackWork();
    QCOMPARE(fromKept.registered, fromDatabase.registered);
    QCOMPARE(fromKept.bib, fromDatabase.bib);
    QCOMPARE(fromKept.startedTime, fromDatabase.startedTime);
    QCOMPARE(fromKept.openStarts, fromDatabase.openStarts);
    QCOMPARE(fromKept.lastCounts, fromDatabase.lastCounts);
    QCOMPARE(fromKept.maxLapCount, fromDatabase.maxLapCount);
    QCOMPARE(fromKept.latestLapTime, fromDatabase.latestLapTime);
}

// Each station pairs only its own reads: a standby's start events are stored
// processed and kept apart, and neither station's marking touches the other's.
void TstChipPathDb::standbyPairsItsOwnStarts()
{
    m_db->exec(Chip + Entry + openStart(36000000));
    Station standby(m_state, QStringLiteral("b/COM5"), chip::StandbyRole);
    Station main(m_state, QStringLiteral("a/COM3"), chip::MainRole);
    const ChipRead start{.tag = Tag, .time = 36000150, .event = chip::StartEvent};
    standby.rows.startRead(false, true);
    standby.db.insertTag(Game, start, QStringLiteral("S"));
    QCOMPARE(standby.rows.openStarts(Tag), QList<quint32>{36000150});
    main.rows.startRead(false, true);
    QCOMPARE(main.rows.openStarts(Tag), QList<quint32>{36000000});

    main.db.markTagRows(Game, Tag);
    QCOMPARE(standby.rows.openStarts(Tag), QList<quint32>{36000150});
    standby.db.markTagRows(Game, Tag);
    QVERIFY(standby.rows.openStarts(Tag).isEmpty());
    // Every raw read is in tag, processed.
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag WHERE st = 1")), QStringLiteral("2"));
}

// A station that stood by on its journal and is opened again as a main pairs
// the start events it kept, from tag, as a main does; a start event whose read
// a result program cleared from tag is forgotten.
void TstChipPathDb::standbyTurnedMainKeepsItsStarts_data()
{
    QTest::addColumn<bool>("tagCleared");
    QTest::newRow("opened again as a main") << false;
    QTest::newRow("tag cleared by a result program") << true;
}

void TstChipPathDb::standbyTurnedMainKeepsItsStarts()
{
    QFETCH(bool, tagCleared);
    m_db->exec(Chip + Entry);
    const ChipRead start{.tag = Tag, .time = 36000150, .event = chip::StartEvent};
    {
        Station standby(m_state, QStringLiteral("b/COM5"), chip::StandbyRole);
        standby.rows.startRead(false, true);
        standby.db.insertTag(Game, start, QStringLiteral("S"));
    }
    if (tagCleared) {
        m_db->exec(QStringLiteral("DELETE FROM tag"));
        Station other(m_state, QStringLiteral("a/COM3"), chip::MainRole);
        other.db.forgetGone();
    }
    Station main(m_state, QStringLiteral("b/COM5"), chip::MainRole);
    main.db.handOnOpenStarts(QStringLiteral("b/COM5"));
    main.rows.startRead(false, true);
    QCOMPARE(main.rows.openStarts(Tag), tagCleared ? QList<quint32>{} : QList<quint32>{36000150});
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM lapix_start")), QStringLiteral("0"));
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")), tagCleared ? "0" : "1");
}

void TstChipPathDb::locks_data()
{
    QTest::addColumn<Lock>("how");
    QTest::newRow("bib locked alone") << Lock::Alone;
    QTest::newRow("bibs of a slice locked together") << Lock::WithSlice;
}

// A standby's tag rows are written at its commit: a rolled-back slice's rows
// are gone, also from the next commit. Without kept rows (a trigger may act on
// tag) each is written at its place.
void TstChipPathDb::standbyTagRowsGoWithTheirCommit()
{
    m_db->exec(Chip + Entry);
    Station standby(m_state, QStringLiteral("b/COM5"), chip::StandbyRole);
    const auto store = [&](quint32 time, bool keepRows = true) {
        standby.rows.startRead(keepRows, true, ReadContext::Span::SliceStart);
        standby.db.insertTag(Game, {.tag = Tag, .time = time, .event = chip::EndEvent}, QStringLiteral("E"));
    };
    const auto seen = [&] {
        return standby.dm.query(QStringLiteral("select count(*) as n from tag"), {}).number(u"n");
    };
    standby.dm.beginWork();
    store(36000000);
    standby.db.dropHeld();
    standby.dm.rollbackWork();
    standby.dm.beginWork();
    store(36100000);
    QCOMPARE(seen(), 0);
    standby.dm.commitWork();
    QCOMPARE(m_db->rows(QStringLiteral("SELECT concat(sec, ' ', flg, ' ', st) FROM tag")),
             QStringList{QStringLiteral("36100000 E 1")});
    standby.dm.beginWork();
    store(36200000, false);
    QCOMPARE(seen(), 2);
    standby.dm.commitWork();
}

// A standby whose transaction took its snapshot before the main committed a
// decision of the bib still sees it: the check is a locking read, or the lock
// came before the snapshot. A decision counts only while its record stands.
void TstChipPathDb::decisionSeenPastSnapshot_data()
{
    QTest::addColumn<Lock>("how");
    QTest::addColumn<bool>("recordDeleted");
    QTest::newRow("bib locked alone") << Lock::Alone << false;
    QTest::newRow("bibs of a slice locked together") << Lock::WithSlice << false;
    QTest::newRow("bibs locked first in the transaction") << Lock::SliceFirst << false;
    QTest::newRow("record deleted by a result program, bib locked alone") << Lock::Alone << true;
    QTest::newRow("record deleted by a result program, slice locked first") << Lock::SliceFirst << true;
}

void TstChipPathDb::decisionSeenPastSnapshot()
{
    QFETCH(Lock, how);
    QFETCH(bool, recordDeleted);
    m_db->exec(Chip + Entry + OtherChip);
    Station main(m_state, QStringLiteral("a/COM3"), chip::MainRole);
    Station standby(m_state, QStringLiteral("b/COM5"), chip::StandbyRole);
    standby.dm.beginWork();
    standby.rows.startRead(true, true, ReadContext::Span::SliceStart);
    if (how != Lock::SliceFirst)
        QCOMPARE(standby.rows.chip(Tag).bib, Bib); // the snapshot

    main.dm.beginWork();
    QVERIFY(!main.db.decidedElsewhere(Bib, 36000000));
    main.db.insertPassing(Game, Bib, QStringLiteral("C1"), QStringLiteral("10:00:00.0000"), 1);
    main.db.holdDecision(Bib, 36000000, QStringLiteral("C1"), true);
    main.dm.commitWork();
    if (recordDeleted)
        m_db->exec(QStringLiteral("DELETE FROM tag_rec"));

    lock(standby.db, how == Lock::Alone ? Lock::Alone : Lock::WithSlice);
    QVERIFY(standby.rows.isLocked(Bib));
    QCOMPARE(standby.db.decidedElsewhere(Bib, 36000000 + 150), !recordDeleted);
    QCOMPARE(standby.db.decidedElsewhere(Bib, 36000000 - chip::SameCrossingMs), !recordDeleted);
    QVERIFY(!standby.db.decidedElsewhere(Bib, 36000000 + chip::SameCrossingMs + 1));
    QVERIFY(!standby.db.decidedElsewhere(QStringLiteral("0524"), 36000000));
    standby.dm.rollbackWork();
    // A station's own decisions are its own business.
    main.dm.beginWork();
    QVERIFY(!main.db.decidedElsewhere(Bib, 36000000));
    main.dm.rollbackWork();
    // Gone from tag_rec, the decision is gone from the line's table too (the
    // earlier rows' decisions of this passing stand again beside this row's record).
    main.dm.beginWork();
    main.db.forgetGone();
    main.dm.commitWork();
    QCOMPARE(m_db->value(
                 QStringLiteral("SELECT count(*) > 0 FROM lapix_crossing WHERE zek = '%1' AND rt = 36000000")
                     .arg(Bib)),
             recordDeleted ? QStringLiteral("0") : QStringLiteral("1"));
}

// A passing decided after a later record of its bib counts only what came
// before it, and the later ones move up.
void TstChipPathDb::latePassingTakesItsPlace()
{
    QFETCH(Lock, how);
    m_db->exec(Chip + Entry + OtherChip + rec("C1", "10:01:00.0000", 1) + rec("C1", "10:03:00.0000", 2));
    Station standby(m_state, QStringLiteral("b/COM5"), chip::StandbyRole);
    standby.dm.beginWork();
    standby.rows.startRead(true, true, ReadContext::Span::SliceStart);
    lock(standby.db, how);
    const qint32 passing = 36120000; // 10:02:00
    QCOMPARE(standby.rows.lastCount(Bib, "C1", passing), 1);
    QCOMPARE(standby.rows.latestLapTime(Bib, passing), std::optional<QString>("10:01:00.0000"));
    const QList<ReadContext::Later> later = standby.rows.laterRecords(Bib, "C1", passing);
    QCOMPARE(later.size(), 1);
    QCOMPARE(later.front().count, 2);
    QCOMPARE(later.front().ms, 36180000);
    standby.db.shiftPassings(Game, Bib, "C1", 2);
    standby.db.insertPassing(Game, Bib, "C1", "10:02:00.0000", 2);
    QCOMPARE(standby.rows.lastCount(Bib, "C1"), 3);
    standby.dm.commitWork();
    QCOMPARE(m_db->rows(QStringLiteral("SELECT concat(time, ' ', count) FROM tag_rec ORDER BY time")),
             (QStringList{"10:01:00.0000 1", "10:02:00.0000 2", "10:03:00.0000 3"}));
}

QTEST_GUILESS_MAIN(TstChipPathDb)
#include "tst_chippathdb.moc"
