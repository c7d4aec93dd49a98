// The read journal on disk, and the recovery of journalled reads at the next
// start against the private race database: what a crash leaves between the
// journal and the commit is processed once, and nothing is processed twice.

#include "ChipPathRig.h"
#include "TestRace.h"
#include "TestRaceDb.h"

#include "core/Cp932.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "lapix/crc32.h"
#include "reader/ReadFeed.h"
#include "reader/ReadJournal.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int Wait = 30000;
// No reader is opened on these ports: the loop sees only what the journal holds.
constexpr int JournalPort = 9;
// The journal of a station test of its own, kept apart from that of the recovery.
constexpr int MovedJournalPort = 8;
constexpr qint64 HeaderSize = 32;
constexpr qint64 EntrySize = 28;

std::vector<ChipRead> sampleReads()
{
    return {{1001, 36300000, 83, 1, 7, 0xC0FFEE}, {1001, 36300300, 69, 2, 8, 0xC0FFEE},
            {70000, 86399999, 200, 255, 0xFFFFFFFF, 0}};
}

// n reads, each of its own, numbered from first.
std::vector<ChipRead> numberedReads(quint32 first, int n)
{
    std::vector<ChipRead> reads;
    for (quint32 i = first; i < first + quint32(n); ++i)
        reads.push_back({1000 + i, 36300000 + i * 1000, 83, 1, i, 0});
    return reads;
}

// A 12-byte record (two numbers and the CRC-32 of both), as side files were
// written before they carried the journal's id.
QByteArray oldSideRecord(quint32 a, quint32 b)
{
    QByteArray r;
    for (quint32 v : {a, b})
        for (int i = 0; i < 4; ++i)
            r += char(v >> (8 * i));
    const quint32 crc = lapix::crc32(r.constData(), 8);
    for (int i = 0; i < 4; ++i)
        r += char(crc >> (8 * i));
    return r;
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
    void sideFiles_data();
    void sideFiles();
    void recovery_data();
    void recovery();
    void sideFilesOfAnotherJournalAtOpen();

private:
    void startDatabase();
    // Starts the station's polling loop as after a restart and lets it run until
    // idle; portUp: whether the timer-line output takes lines. view: the
    // window's controls as it left them; the errors it showed go to m_errors.
    void runStation(ChipPathView &view, bool portUp = true, int port = JournalPort);
    QString journalPath(int port = JournalPort) const;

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
    QTest::addColumn<QList<int>>("appends"); // the number of reads of each append
    QTest::addColumn<QList<int>>("bad"); // entries (from 1) with a byte turned over
    QTest::addColumn<int>("kept"); // entries left
    QTest::addColumn<QList<int>>("holes");
    // A power cut wrote some pages of the last append and not others.
    QTest::addRow("torn: first entry") << QList<int>{3} << QList<int>{1} << 0 << QList<int>{};
    QTest::addRow("torn: middle entry") << QList<int>{3} << QList<int>{2} << 1 << QList<int>{};
    QTest::addRow("torn: first and third") << QList<int>{3} << QList<int>{1, 3} << 0 << QList<int>{};
    QTest::addRow("torn: last two") << QList<int>{3} << QList<int>{2, 3} << 1 << QList<int>{};
    QTest::addRow("torn: after a whole append") << QList<int>{3, 3} << QList<int>{4} << 3 << QList<int>{};
    // An append after the bad entry was written: the bad entry's read was handed on.
    QTest::addRow("deep") << QList<int>{3, 3} << QList<int>{2} << 6 << QList<int>{2};
    QTest::addRow("deep and torn") << QList<int>{3, 3} << QList<int>{2, 5} << 4 << QList<int>{2};
    QTest::addRow("deeper than one append") << QList<int>{300} << QList<int>{10} << 300 << QList<int>{10};
}

// The bad entries of a torn last append are cut off and said; bad entries
// deeper in the file stay holes, never handed on, and every other read keeps
// its position. Appending goes on behind the entries kept.
void TstReadJournal::damage()
{
    QFETCH(QList<int>, appends);
    QFETCH(QList<int>, bad);
    QFETCH(int, kept);
    QFETCH(QList<int>, holes);
    const QString folder = m_dir.filePath(QStringLiteral("damage/%1").arg(QTest::currentDataTag()));
    ReadFeed feed(folder, [] { return QDate(2026, 5, 12); });
    const QString path = folder + QStringLiteral("/COM%1-2026-05-12.journal").arg(JournalPort);
    std::vector<ChipRead> written;
    {
        ReadJournal journal;
        journal.open(path);
        for (int n : appends) {
            const std::vector<ChipRead> reads = numberedReads(quint32(written.size()) + 1, n);
            journal.append(reads);
            written.insert(written.end(), reads.begin(), reads.end());
        }
    }
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        for (int entry : bad)
            bytes[HeaderSize + (entry - 1) * EntrySize + 9] ^= 0x01;
        QVERIFY(f.seek(0));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    feed.open(JournalPort);
    const QStringList notices = feed.takeNotices();
    QCOMPARE(int(feed.journal().size()), kept);
    QCOMPARE(QFileInfo(path).size(), HeaderSize + kept * EntrySize);
    const bool cut = kept < int(written.size());
    QCOMPARE(notices.size(), int(cut) + int(!holes.isEmpty()));
    if (cut)
        QVERIFY(notices.first().contains(
            QStringLiteral("位置 %1 から %2 件").arg(kept + 1).arg(written.size() - kept)));
    if (!holes.isEmpty())
        QVERIFY(notices.last().contains(QStringLiteral("読めない記録が %1 件").arg(holes.size())));

    QList<int> handed;
    QList<int> expected;
    for (int pos = 1; pos <= kept; ++pos)
        if (!holes.contains(pos))
            expected << pos;
    ChipRead read;
    quint64 pos = 0;
    while (feed.next(read, pos)) {
        handed << int(pos);
        QVERIFY(same(read, written[pos - 1]));
    }
    QCOMPARE(handed, expected);

    const ChipRead later = numberedReads(1000, 1).front();
    feed.journal().append({later});
    feed.close();
    feed.open(JournalPort);
    QCOMPARE(int(feed.journal().size()), kept + 1);
    QVERIFY(same(feed.journal().at(kept + 1), later));
    QCOMPARE(feed.takeNotices().size(), int(!holes.isEmpty()));
    for (int hole : holes)
        QVERIFY(feed.journal().isHole(hole));
}

void TstReadJournal::sideFiles_data()
{
    QTest::addColumn<int>("how"); // 0: the journal moved away, a new one started;
                                  // 1: side files as written before they carried the id;
                                  // 2: the journal shorter than the reads set aside
    QTest::addColumn<int>("stale"); // side files moved aside
    QTest::addColumn<bool>("markKept"); // the reader memory mark is used
    QTest::addRow("of another journal") << 0 << 2 << false;
    QTest::addRow("without the journal's id") << 1 << 2 << false;
    QTest::addRow("set aside beyond the journal") << 2 << 0 << true;
}

// The reader memory mark and the reads set aside are of this very journal: one
// of another (or unreadable) is moved aside unused, and said; a position set
// aside beyond the journal is dropped. None of them applies to the reads the
// journal gets at those positions later.
void TstReadJournal::sideFiles()
{
    QFETCH(int, how);
    QFETCH(int, stale);
    QFETCH(bool, markKept);
    const QString folder = m_dir.filePath(QStringLiteral("side/%1").arg(QTest::currentDataTag()));
    const QString path = folder + QStringLiteral("/COM3-2026-05-12.journal");
    {
        ReadJournal journal;
        journal.open(path);
        journal.append(sampleReads());
        journal.markSetAside(3);
        journal.setReaderStart({7, 100});
    }
    if (how == 0)
        QVERIFY(QFile::rename(path, path + QStringLiteral(".moved")));
    for (const auto &[suffix, record] :
         {std::pair{".aside", oldSideRecord(3, 0)}, std::pair{".reader", oldSideRecord(7, 100)}}) {
        QFile f(path + QLatin1String(suffix));
        if (how == 1) {
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(record), record.size());
        }
    }
    if (how == 2)
        QVERIFY(QFile::resize(path, HeaderSize + EntrySize));

    ReadJournal journal;
    journal.open(path);
    const QStringList notices = journal.takeNotices();
    QCOMPARE(notices.size(), how == 2 ? 1 : 2);
    QVERIFY(journal.setAsideAfter(0).empty());
    QCOMPARE(journal.readerStart().has_value(), markKept);
    QCOMPARE(QDir(folder).entryList({QStringLiteral("*.stale-*")}).size(), stale);

    while (journal.size() < 3)
        journal.append({sampleReads()[journal.size()]});
    journal.markSetAside(2);
    journal.close();
    journal.open(path);
    QVERIFY(journal.takeNotices().isEmpty());
    QCOMPARE(journal.setAsideAfter(0), std::vector<quint64>{2});
    QCOMPARE(journal.readerStart().has_value(), markKept);
}

QString TstReadJournal::journalPath(int port) const
{
    return ReadJournal::defaultFolder()
        + QStringLiteral("/COM%1-%2.journal").arg(port).arg(QDate::currentDate().toString(Qt::ISODate));
}

void TstReadJournal::runStation(ChipPathView &view, bool portUp, int port)
{
    ChipPathRig station(*m_dm, *m_log, {.port = port, .tickMs = 20, .eventKind = 0});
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
void TstReadJournal::startDatabase()
{
    if (!m_db) {
        m_db = std::make_unique<TestRaceDb>();
        m_dm = std::make_unique<TDM1>();
        m_log = std::make_unique<TLog>(m_dir.path());
    }
}

void TstReadJournal::recovery()
{
    QFETCH(bool, portUp);
    startDatabase();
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

// The journal of the day was moved away with reads set aside beside it: the
// new journal of that name starts empty, Open goes on without the old record,
// and the log says where it went.
void TstReadJournal::sideFilesOfAnotherJournalAtOpen()
{
    startDatabase();
    m_db->clearTables();
    m_db->exec(Race);
    m_errors.clear();
    const QString path = journalPath(MovedJournalPort);
    QDir folder(QFileInfo(path).absolutePath());
    for (const QString &left : folder.entryList({QFileInfo(path).fileName() + QLatin1Char('*')}))
        QVERIFY(folder.remove(left));
    {
        ReadJournal journal;
        journal.open(path);
        journal.append(racePassings());
        journal.markSetAside(journal.size());
    }
    QVERIFY(QFile::rename(path, path + QStringLiteral(".moved")));

    ChipPathView view;
    runStation(view, true, MovedJournalPort);
    QCOMPARE(view.mTag.size(), 0);
    QVERIFY(m_errors.isEmpty());
    QVERIFY(!QFileInfo::exists(path + QStringLiteral(".aside")));
    QByteArray log;
    QVERIFY(ChipPathRig::readLog(*m_log, log));
    QVERIFY(fromCp932(log).contains(QFileInfo(path).fileName()
                                    + QStringLiteral(".aside は同じ名前の別のジャーナルのものなので")));
}

QTEST_GUILESS_MAIN(TstReadJournal)
#include "tst_readjournal.moc"
