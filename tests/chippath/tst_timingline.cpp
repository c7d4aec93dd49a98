// A station's place on its line as lapix_station tells it, with real rows on
// the test server: which stations count as partners (a row left by an earlier
// run counts for nothing, a live one while its beat moves), and when a
// standby's read waits for its main (the main's stored reads, or its reader
// heard with nothing waiting).

#include "TestRaceDb.h"

#include "chippath/LineSeat.h"
#include "chippath/ReadProgress.h"
#include "chippath/TimingLine.h"
#include "core/ChipPathRules.h"
#include "database/TDM1.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <optional>

namespace {

const QString Game = QStringLiteral("202612140");
constexpr int Line = 2;

// One station: its connection, seat and row.
struct Station
{
    Station(const QString &name, int role, int line = Line)
        : seat{.station = name, .game = Game, .line = line, .role = role}
        , line(dm, seat, [this](const QString &text) { notes << text; })
    {
    }
    TDM1 dm;
    LineSeat seat;
    QStringList notes;
    TimingLine line;
};

} // namespace

class TstTimingLine final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void partners_data();
    void partners();
    void standbyWaitsForItsMain_data();
    void standbyWaitsForItsMain();

private:
    std::unique_ptr<TestRaceDb> m_db;
};

void TstTimingLine::initTestCase()
{
    m_db = std::make_unique<TestRaceDb>();
    TDM1 dm;
    ReadProgress(dm).createTables();
}

void TstTimingLine::init()
{
    m_db->clearTables();
}

// A main finds another station's row: one an earlier run left (it never
// moves), or a standby that writes it. Only the live one is its partner, and
// only then does the main share its line.
void TstTimingLine::partners_data()
{
    QTest::addColumn<bool>("live");
    QTest::newRow("row of an earlier run") << false;
    QTest::newRow("standby writing its row") << true;
}

void TstTimingLine::partners()
{
    QFETCH(bool, live);
    // The same stations in every row, as on a station started again on its journal.
    Station main(QStringLiteral("a/COM3#00000001"), chip::MainRole);
    Station standby(QStringLiteral("b/COM5#00000002"), chip::StandbyRole);
    standby.line.update({.readerOk = true});
    if (!live)
        m_db->exec(QStringLiteral("UPDATE lapix_station SET seen = now(3) + INTERVAL 1 HOUR"));

    main.line.update({.readerOk = true});
    // Not knowing yet whether the row moves, the main shares its line.
    QVERIFY(main.seat.shared);
    QCOMPARE(main.line.status().partner, standby.seat.station);
    // Both write their rows as stations do, for longer than a live row takes to move.
    QElapsedTimer watched;
    watched.start();
    while (!watched.hasExpired(chip::PartnerSilentMs + 1000)) {
        QTest::qWait(200);
        if (live)
            standby.line.update({.readerOk = true});
        main.line.update({.readerOk = true});
    }
    QCOMPARE(main.seat.shared, live);
    const LineStatus status = main.line.status();
    QCOMPARE(status.partner, live ? standby.seat.station : QString());
    QCOMPARE(status.partnerAlive, live);
    // A row is no partner by its server time: the left one is still there (a
    // station deletes it once it stood still for chip::LineGoneMs).
    QCOMPARE(m_db->value(QStringLiteral("SELECT count(*) FROM lapix_station")), QStringLiteral("2"));
}

// A standby's read waits until its main stored a read, or heard its reader
// with every read stored, at least chip::LineHoldMs after it; the positions
// follow the main's reader clock when it is set back.
void TstTimingLine::standbyWaitsForItsMain_data()
{
    QTest::addColumn<std::optional<qint64>>("storedTo");
    QTest::addColumn<std::optional<qint64>>("heardTo");
    QTest::addColumn<qint64>("read");
    QTest::addColumn<bool>("takes");
    const qint64 ten = 36000000;
    using Pos = std::optional<qint64>;
    QTest::newRow("main stored past the hold") << Pos(ten + 5000) << Pos() << ten << true;
    QTest::newRow("main stored short of the hold") << Pos(ten + 2000) << Pos() << ten << false;
    QTest::newRow("quiet line: main heard past the hold") << Pos(ten - 60000) << Pos(ten + 4000) << ten << true;
    QTest::newRow("quiet line: main heard short of the hold") << Pos(ten - 60000) << Pos(ten + 1000) << ten << false;
    QTest::newRow("main's clock set back behind the read") << Pos(ten - 2400000) << Pos(ten - 2390000) << ten
                                                          << false;
    QTest::newRow("read at 23:59:58, main past midnight") << Pos(2000) << Pos(4000) << qint64(86398000) << true;
}

void TstTimingLine::standbyWaitsForItsMain()
{
    QFETCH(std::optional<qint64>, storedTo);
    QFETCH(std::optional<qint64>, heardTo);
    QFETCH(qint64, read);
    QFETCH(bool, takes);
    // A line of its own: for its first seconds a standby counts an earlier row's main as alive.
    Station main(QStringLiteral("a/COM3#00000011"), chip::MainRole, Line + 1);
    Station standby(QStringLiteral("b/COM5#00000012"), chip::StandbyRole, Line + 1);
    main.line.update({.storedTo = storedTo, .heardTo = heardTo, .readerOk = true});
    standby.line.update({.readerOk = true});
    QCOMPARE(standby.line.mayTake(quint32(read)), takes);
    QVERIFY(!standby.line.deciding());
}

QTEST_GUILESS_MAIN(TstTimingLine)
#include "tst_timingline.moc"
