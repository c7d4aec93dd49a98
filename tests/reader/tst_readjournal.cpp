// The read journal on disk, and the recovery of journalled reads at the next
// start against the private race database: what a crash leaves between the
// journal and the commit is processed once, and nothing is processed twice.

#include "ChipPathRig.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "core/uLog.h"
#include "database/TDM1.h"
#include "reader/ReadJournal.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int Wait = 30000;
// No reader is opened on this port: the loop sees only what the journal holds.
constexpr int JournalPort = 9;
constexpr qint64 HeaderSize = 32;
constexpr qint64 EntrySize = 28;

std::vector<ChipRead> sampleReads()
{
    return {{1001, 36300000, 83, 1, 7, 0xC0FFEE}, {1001, 36300300, 69, 2, 8, 0xC0FFEE},
            {70000, 86399999, 200, 255, 0xFFFFFFFF, 0}};
}

bool same(const ChipRead &a, const ChipRead &b)
{
    return a.tag == b.tag && a.time == b.time && a.event == b.event && a.status == b.status && a.seq == b.seq
           && a.session == b.session;
}

// Runners 0001 and 0002 of class 1 (two laps and the finish) have started.
const QString Race = TestRace{.runners = 2}.sql();

// Three passings of each runner (two laps and the finish), each an S and an E read.
std::vector<ChipRead> racePassings()
{
    std::vector<ChipRead> reads;
    quint32 seq = 0;
    for (quint32 lap : {0u, 1u, 2u})
        for (quint32 chip : {1001u, 1002u}) {
            const quint32 t = 36300000 + lap * 300000 + (chip - 1001) * 10000;
            reads.push_back({chip, t, 83, 1, ++seq, 0});
            reads.push_back({chip, t + 300, 69, 1, ++seq, 0});
        }
    return reads;
}

} // namespace

class TstReadJournal final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keepsReads();
    void tornTail_data();
    void tornTail();
    void setAsideRecordTornTail_data();
    void setAsideRecordTornTail();
    void damage_data();
    void damage();
    void recovery_data();
    void recovery();

private:
    // Starts the station's polling loop as after a restart and lets it run until
    // idle; portUp: whether the timer-line output takes lines. view: the
    // window's controls as it left them; the errors it showed go to m_errors.
    void runStation(ChipPathView &view, bool portUp = true);
    QString journalPath() const;

    std::unique_ptr<TestRaceDb> m_db;
    std::unique_ptr<TDM1> m_dm;
    QTemporaryDir m_dir;
    std::unique_ptr<TLog> m_log;
    QByteArray m_sent;
    QByteArray m_referenceLines;
    QStringList m_errors;
};

void TstReadJournal::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TstReadJournal::keepsReads()
{
    const QString path = m_dir.filePath(QStringLiteral("keep/COM3-2026-12-13.journal"));
    QString id;
    {
        ReadJournal journal;
        journal.open(path);
        QCOMPARE(journal.size(), 0u);
        id = journal.id();
        QCOMPARE(id.size(), 32);
        journal.append(sampleReads());
    }
    ReadJournal again;
    again.open(path);
    QCOMPARE(again.id(), id);
    QCOMPARE(again.size(), 3u);
    for (quint64 pos = 1; pos <= 3; ++pos)
        QVERIFY(same(again.at(pos), sampleReads()[pos - 1]));

    ReadJournal other;
    other.open(m_dir.filePath(QStringLiteral("keep/COM3-2026-12-14.journal")));
    QVERIFY(other.id() != id);
}

void TstReadJournal::tornTail_data()
{
    QTest::addColumn<qint64>("cut");      // bytes cut off the end
    QTest::addColumn<qint64>("flip");     // offset from the end of a byte turned over, -1 none
    for (qint64 cut = 1; cut < EntrySize; cut += 3)
        QTest::addRow("cut %lld", cut) << cut << qint64(-1);
    for (qint64 flip : {1, 4, 5, 12, 20, 27, 28})
        QTest::addRow("flip %lld", flip) << qint64(0) << flip;
}

// A power cut in the middle of the last entry, or a byte of it never written:
// that entry is cut off, the others stay, and appending goes on behind them.
void TstReadJournal::tornTail()
{
    QFETCH(qint64, cut);
    QFETCH(qint64, flip);
    const QString path = m_dir.filePath(QStringLiteral("torn/%1.journal").arg(QTest::currentDataTag()));
    {
        ReadJournal journal;
        journal.open(path);
        journal.append(sampleReads());
    }
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QCOMPARE(f.size(), HeaderSize + 3 * EntrySize);
        if (cut)
            QVERIFY(f.resize(f.size() - cut));
        if (flip >= 0) {
            QVERIFY(f.seek(f.size() - flip));
            char byte = 0;
            QVERIFY(f.getChar(&byte));
            QVERIFY(f.seek(f.size() - flip));
            QVERIFY(f.putChar(static_cast<char>(byte ^ 0x10)));
        }
    }
    ReadJournal journal;
    journal.open(path);
    QCOMPARE(journal.size(), 2u);
    QCOMPARE(QFileInfo(path).size(), HeaderSize + 2 * EntrySize);
    journal.append({sampleReads()[2]});
    journal.close();
    journal.open(path);
    QCOMPARE(journal.size(), 3u);
    QVERIFY(same(journal.at(3), sampleReads()[2]));
}

void TstReadJournal::setAsideRecordTornTail_data()
{
    QTest::addColumn<qint64>("cut"); // bytes cut off the end of the record of reads set aside
    QTest::newRow("whole") << qint64(0);
    QTest::newRow("last entry torn") << qint64(5);
}

// The reads set aside are known again after a restart; a power cut in the
// middle of the record's last entry loses that entry only, and entries added
// after it are read back.
void TstReadJournal::setAsideRecordTornTail()
{
    QFETCH(qint64, cut);
    const QString path = m_dir.filePath(QStringLiteral("aside/%1.journal").arg(QTest::currentDataTag()));
    {
        ReadJournal journal;
        journal.open(path);
        journal.append(sampleReads());
        journal.markSetAside(1);
        journal.markSetAside(3);
    }
    if (cut) {
        QFile f(path + QStringLiteral(".aside"));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.resize(f.size() - cut));
    }
    ReadJournal journal;
    journal.open(path);
    const std::vector<quint64> kept = cut ? std::vector<quint64>{1} : std::vector<quint64>{1, 3};
    QCOMPARE(journal.setAsideAfter(0), kept);
    QVERIFY(!journal.isSetAside(2));
    journal.markSetAside(2);
    journal.close();
    journal.open(path);
    QCOMPARE(journal.setAsideAfter(1), cut ? std::vector<quint64>{2} : (std::vector<quint64>{2, 3}));
}

void TstReadJournal::damage_data()
{
    QTest::addColumn<QList<int>>("bad"); // entries (from 1) with a byte turned over
    QTest::addColumn<qint64>("kept"); // entries left, -1: reported as damage
    QTest::addRow("first of three") << QList<int>{1} << qint64(-1);
    QTest::addRow("second of three") << QList<int>{2} << qint64(-1);
    QTest::addRow("first and third") << QList<int>{1, 3} << qint64(-1);
    QTest::addRow("last two") << QList<int>{2, 3} << qint64(1);
    QTest::addRow("all three") << QList<int>{1, 2, 3} << qint64(0);
}

// A bad entry with a valid one after it is no torn tail: open() reports the
// damage and leaves the file as it is. Bad entries only at the end are the
// torn tail of one append and are cut off together.
void TstReadJournal::damage()
{
    QFETCH(QList<int>, bad);
    QFETCH(qint64, kept);
    const QString path = m_dir.filePath(QStringLiteral("damage/%1.journal").arg(QTest::currentDataTag()));
    {
        ReadJournal journal;
        journal.open(path);
        journal.append(sampleReads());
    }
    QByteArray bytes;
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        bytes = f.readAll();
        for (int entry : bad)
            bytes[HeaderSize + (entry - 1) * EntrySize + 9] ^= 0x01;
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    ReadJournal journal;
    if (kept < 0) {
        QVERIFY_THROWS_EXCEPTION(JournalError, journal.open(path));
        QVERIFY(!journal.isOpen());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
        return;
    }
    journal.open(path);
    QCOMPARE(qint64(journal.size()), kept);
    QCOMPARE(QFileInfo(path).size(), HeaderSize + kept * EntrySize);
}

QString TstReadJournal::journalPath() const
{
    return ReadJournal::defaultFolder()
           + QStringLiteral("/COM%1-%2.journal").arg(JournalPort).arg(QDate::currentDate().toString(Qt::ISODate));
}

void TstReadJournal::runStation(ChipPathView &view, bool portUp)
{
    ChipPathRig station(*m_dm, *m_log, {.port = JournalPort, .tickMs = 20, .eventKind = 0});
    station.portUp = portUp;
    // Closing lets the loop finish once the journal holds nothing more to
    // process; no reader was opened, so none waits to be released.
    station.state.CloseRequested = true;
    station.state.ReaderReleased = true;
    station.view.bOpen = false;
    station.timer1.start();
    QTRY_VERIFY_WITH_TIMEOUT(station.view.bOpen, Wait);
    view = station.view;
    m_sent += station.sent;
    m_errors << station.dialogs.errors;
}

void TstReadJournal::recovery_data()
{
    QTest::addColumn<bool>("portUp");
    QTest::newRow("lines go out") << true;
    // The timer-line port failed: the lines wait, and are lost with the station.
    QTest::newRow("port down at the crash") << false;
}

// The station was killed after journalling reads and before storing them:
// the next start processes exactly those, in order, and sends their timer
// lines; also those that were stored but had not left the port at the crash.
// A further start, and a database the journal never fed, process and send nothing.
void TstReadJournal::recovery()
{
    QFETCH(bool, portUp);
    if (!m_db) {
        m_db = std::make_unique<TestRaceDb>();
        m_dm = std::make_unique<TDM1>();
        m_log = std::make_unique<TLog>(m_dir.path());
    }
    m_db->clearTables();
    m_db->exec(Race);
    m_sent.clear();
    m_errors.clear();

    // The first start enters the journal in the database as it stands.
    ChipPathView first;
    runStation(first);
    QCOMPARE(first.mTag.size(), 0);
    QVERIFY(m_db->value(QStringLiteral("SELECT count(*) FROM lapix_progress")).toInt() >= 1);

    // Reads journalled by a station that died before processing them.
    const std::vector<ChipRead> passings = racePassings();
    quint64 before = 0;
    {
        ReadJournal journal;
        journal.open(journalPath());
        before = journal.size();
        journal.append(passings);
    }

    ChipPathView recovered;
    runStation(recovered, portUp);
    QCOMPARE(recovered.mTag.size(), int(passings.size()));
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")).toInt(), int(passings.size()));
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag_rec")).toInt(), int(passings.size() / 2));
    QCOMPARE(m_db->value(QStringLiteral("SELECT pos FROM lapix_progress WHERE name = 'COM%1-%2'")
                             .arg(JournalPort)
                             .arg(QDate::currentDate().toString(Qt::ISODate)))
                 .toULongLong(),
             before + passings.size());
    // Each timer line is kept with its read until it has left.
    const int kept = m_db->value(QStringLiteral("SELECT count(*) FROM lapix_outbox")).toInt();
    if (portUp) {
        m_referenceLines = m_sent;
        QVERIFY(!m_sent.isEmpty());
        QCOMPARE(kept, m_sent.count('\r'));
    } else {
        QVERIFY(m_sent.isEmpty());
        QCOMPARE(kept, m_referenceLines.count('\r'));
    }

    ChipPathView again;
    runStation(again);
    QCOMPARE(again.mTag.size(), 0);
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")).toInt(), int(passings.size()));
    QCOMPARE(m_sent, m_referenceLines);
    // Those that left are forgotten at the next start.
    runStation(again);
    QCOMPARE(m_sent, m_referenceLines);
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM lapix_outbox")).toInt(), 0);

    // Another race database has never stored from this journal: it takes none of its reads.
    m_db->exec(QStringLiteral("DELETE FROM lapix_progress"));
    m_db->exec(QStringLiteral("DELETE FROM tag"));
    ChipPathView otherDatabase;
    runStation(otherDatabase);
    QCOMPARE(otherDatabase.mTag.size(), 0);
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM tag")).toInt(), 0);
    QCOMPARE(m_sent, m_referenceLines);
    QVERIFY(m_errors.isEmpty());
}

QTEST_GUILESS_MAIN(TstReadJournal)
#include "tst_readjournal.moc"
