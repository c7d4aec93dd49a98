// The chip path's writes keep the rows ReadContext keeps true: after each write
// through ChipPathDb, within the same read and transaction, the kept rows say
// what a context that asks the database says.

#include "TestRaceDb.h"

#include "chippath/ChipPathDb.h"
#include "chippath/ReadContext.h"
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

class TstChipPathDb final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void keptRowsStayTrue_data();
    void keptRowsStayTrue();

private:
    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    StationState m_state;
};

void TstChipPathDb::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    m_dm = std::make_unique<TDM1>();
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

QTEST_GUILESS_MAIN(TstChipPathDb)
#include "tst_chippathdb.moc"
