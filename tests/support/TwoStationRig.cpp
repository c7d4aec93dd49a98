/*
 * Runs a main and a standby station against one race database, then checks what they stored and
 * sent. The constructor notes the stations and journals already present, so that ours() and
 * rowOf() can limit every later query to this rig's rows. start writes each reader's scenario,
 * starts the emulators and opens the main, then opens the standby once the main has its
 * lapix_station row. A main kept apart runs in a StationProcess that can be frozen; otherwise a
 * station runs in this process through ChipPathRig. stop, freeze and freezeInTransaction record
 * gaps in the main's work in mainGaps; closeGap ends a gap and standbyRight reads them. faults
 * compares tag_rec, lapix_crossing, the chip tables and the sent lines with the generated race;
 * summary and report print the outcome.
 */
#include "TwoStationRig.h"

#include "TestRaceDb.h"

#include "core/ChipPathRules.h"
#include "core/TimeValues.h"
#include "core/uLog.h"
#include "database/TDM1.h"
#include "reader/TagReader.h"
#include "station/ChipPathThread.h"

#include <QDateTime>
#include <QDate>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSysInfo>
#include <QTest>

#include <algorithm>

namespace {

// Indexed by Station through Names[station], so Main must be 0 and Standby 1.
const char *const Names[] = {"main", "standby"};
// Between two reads of information_schema.innodb_trx, so that the second shows the transactions as they are.
constexpr int TrxShownMs = 150;

} // namespace

TwoStationRig::TwoStationRig(TestRaceDb &db, const TwoStationRace &race, Options options)
    : m_db(db)
    , m_race(race)
    , m_options(std::move(options))
{
    m_seats[Main].port = m_options.mainPort;
    m_seats[Main].role = chip::MainRole;
    m_seats[Standby].port = m_options.standbyPort;
    m_seats[Standby].role = chip::StandbyRole;
    for (Seat &seat : m_seats)
        seat.log = std::make_unique<TLog>(seat.dir.path());
    // When a main server is given, queries about the main's connections go to that node instead of
    // through the test's own connection.
    if (!m_options.mainServer.isEmpty())
        m_mainServer = std::make_unique<ServerLook>(db.connectionText(m_options.mainServer));
    // Stations and journals present before the rig was built are excluded from every later check
    // through ours().
    if (hasTable("lapix_station"))
        m_earlierStations = m_db.rows(QStringLiteral("SELECT station FROM lapix_station"));
    m_earlierJournals = m_db.journals();
}

TwoStationRig::~TwoStationRig()
{
    // A frozen main's locks would hold the standby's run, which its stop waits for.
    if (m_seats[Main].process && m_seats[Main].process->frozen())
        stop(Main);
    // The standby stops before the main.
    for (Station station : {Standby, Main})
        if (running(station))
            stop(station);
}

QString TwoStationRig::name(Station station) const
{
    // Host "h" and port 3 give "h/COM3#". Station rows are matched by LIKE on this prefix.
    return QStringLiteral("%1/COM%2#").arg(QSysInfo::machineHostName()).arg(m_seats[station].port);
}

bool TwoStationRig::start(const TwoStationPlay &play)
{
    // Kept for readerClock and for the main's process, and used to advance the standby's starting
    // clock.
    m_speed = play.speed;
    for (Station station : {Main, Standby}) {
        // Without a standby, only the main's emulator starts.
        if (station == Standby && !m_options.standby)
            break;
        Seat &seat = m_seats[station];
        QFile scenario(seat.dir.filePath(QStringLiteral("reads.csv")));
        // The main plays the mainFirst lines before reader A's scenario. The standby plays reader
        // B's scenario only.
        const QByteArray reads = station == Main ? m_options.mainFirst + m_race.scenarioA : m_race.scenarioB;
        if (!scenario.open(QIODevice::WriteOnly) || scenario.write(reads) != reads.size()) {
            error = QStringLiteral("cannot write the %1's scenario").arg(QLatin1String(Names[station]));
            return false;
        }
        scenario.close();
        QStringList arguments{QStringLiteral("--scenario"), scenario.fileName(),
                              QStringLiteral("--no-pacing")};
        if (play.burst)
            arguments << QStringLiteral("--burst");
        if (play.speed != 1)
            arguments << QStringLiteral("--speed") << QString::number(play.speed);
        if (station == Main && !m_options.mainFirst.isEmpty())
            arguments << QStringLiteral("--hold-after") << QString::number(m_options.mainFirst.count('\n'));
        if (!seat.emulator.start(seat.port, arguments)) {
            error = QStringLiteral("the %1's emulator did not start: %2")
                        .arg(QLatin1String(Names[station]), seat.emulator.errors());
            return false;
        }
    }
    QElapsedTimer sinceMain;
    sinceMain.start();
    // Lists the connections before the main opens, so the main's own connections can be told apart
    // afterwards.
    const QStringList before = m_options.mainApart ? connections() : QStringList();
    // mainClock, when set, overrides clock for the main only.
    if (!open(Main, play.mainClock ? play.mainClock : play.clock))
        return false;
    if (!m_options.standby)
        return true;
    // A standby that finds no main on the line decides alone: it starts once the main is there.
    if (!waitForRow(Main)) {
        error = QStringLiteral("the main wrote no row in lapix_station");
        return false;
    }
    // Its chip path's connection wrote the row: the main's are the connections made since.
    if (m_options.mainApart)
        for (const QString &id : connections())
            if (!before.contains(id))
                m_mainConnections << id;
    std::optional<int> clock;
    // The standby's clock is the main's starting clock advanced by the real time since the main
    // opened, scaled by speed. A clock of 36000000 with 2 s elapsed at speed 5 gives 36010000.
    if (play.clock)
        clock = *play.clock + int(sinceMain.elapsed() * play.speed);
    return open(Standby, clock);
}

bool TwoStationRig::open(Station station, std::optional<int> clock)
{
    Seat &seat = m_seats[station];
    // A main kept apart runs in a process of its own with its own odbc.ini, so no data module or
    // rig is built for it here.
    if (station == Main && m_options.mainApart) {
        seat.process = std::make_unique<StationProcess>();
        if (!seat.process->start({.port = seat.port,
                                  .role = seat.role,
                                  .tickMs = m_options.tickMs,
                                  .minLap = m_options.minLap,
                                  .logFolder = seat.dir.path(),
                                  .clock = clock,
                                  .clockAt = QDateTime::currentMSecsSinceEpoch(),
                                  .speed = m_speed,
                                  .odbcIni = m_options.mainOdbcIni})) {
            error = seat.process->error;
            // A process that failed to start is dropped, so the seat holds none.
            seat.process.reset();
            return false;
        }
        return true;
    }
    // The rig is built on the data module, so the data module must outlive it; stop() resets them
    // in that order.
    seat.dm = std::make_unique<TDM1>();
    seat.dm->setNames();
    seat.rig = std::make_unique<ChipPathRig>(
        *seat.dm, *seat.log,
        ChipPathRig::Options{.port = seat.port, .tickMs = m_options.tickMs, .thread = true});
    seat.rig->state.LineRole = seat.role;
    seat.rig->state.setMinLap(1, m_options.minLap);
    // Stores the latest line status on the seat. The seat lives in m_seats, so the captured
    // reference stays valid for the rig's whole life.
    QObject::connect(&seat.rig->thread(), &ChipPathThread::lineChanged, &seat.rig->thread(),
                     [&seat](const LineStatus &status) { seat.line = status; });
    // Recorded before the reader opens, so readerClock counts from the moment the clock was given.
    if (clock) {
        seat.clockSetTo = *clock;
        seat.clockSince.start();
    }
    if (!seat.rig->open(clock)) {
        error = QStringLiteral("the %1's reader did not open").arg(QLatin1String(Names[station]));
        return false;
    }
    return true;
}

bool TwoStationRig::waitForRow(Station station)
{
    // Polls every 20 ms for up to a minute, then checks once more, so a row written just at the
    // deadline still counts.
    QDeadlineTimer deadline(60000);
    while (!hasRow(station) && !deadline.hasExpired())
        QTest::qWait(20);
    return hasRow(station);
}

void TwoStationRig::stop(Station station)
{
    Seat &seat = m_seats[station];
    // Adds what was sent so far before the station goes, so sent() still includes it after a
    // restart.
    seat.sentBefore += sentNow(seat);
    // The process goes first, then the rig, then the data module the rig refers to.
    seat.process.reset();
    seat.rig.reset();
    seat.dm.reset();
    // Stopping the main opens a gap from its stored_to, or from -1 without a row. closeGap gives
    // the gap its end.
    if (station == Main)
        mainGaps << Gap{.from = storedTo(Main).value_or(-1)};
}

bool TwoStationRig::freeze(Station station)
{
    StationProcess *process = m_seats[station].process.get();
    // An in-process station has no process, so freezing it fails with this message.
    if (!process || !process->freeze()) {
        error = QStringLiteral("the %1 runs in no process of its own").arg(QLatin1String(Names[station]));
        return false;
    }
    if (station == Main)
        mainGaps << Gap{.from = storedTo(Main).value_or(-1)};
    return true;
}

bool TwoStationRig::wake(Station station)
{
    StationProcess *process = m_seats[station].process.get();
    return process && process->wake();
}

bool TwoStationRig::freezeInTransaction(int ms)
{
    StationProcess *process = m_seats[Main].process.get();
    if (!process || m_mainConnections.isEmpty()) {
        error = QStringLiteral("the main runs in no process of its own");
        return false;
    }
    // Counts the main's connections that are currently running a statement.
    const QString busy = QStringLiteral("SELECT count(*) FROM information_schema.processlist WHERE id IN (%1)"
                                        " AND command <> 'Sleep'")
                             .arg(m_mainConnections.join(u','));
    QElapsedTimer trxRead;
    trxRead.start();
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        // Caught at a statement, the main is most likely inside a slice's transaction.
        if (onMainServer(busy).value(0) == QLatin1String("0")) {
            // When none is busy, waits a millisecond and looks again.
            QTest::qWait(1);
            continue;
        }
        if (!process->freeze()) {
            error = QStringLiteral("the main could not be frozen");
            return false;
        }
        // If the freeze did not land inside a transaction that holds locks, the main is woken and
        // the loop tries again until the deadline.
        if (mainInTransaction(trxRead)) {
            mainGaps << Gap{.from = storedTo(Main).value_or(-1)};
            return true;
        }
        process->wake();
    }
    // On timeout, checks whether any recorded main connection still exists, so the message can
    // tell a main that reconnected under new ids.
    const QStringList alive = connections();
    bool any = false;
    for (const QString &id : m_mainConnections)
        any = any || alive.contains(id);
    error = QStringLiteral("the main's connections %1 held no transaction in %2 ms%3")
                .arg(m_mainConnections.join(u','))
                .arg(ms)
                .arg(any ? QString() : QStringLiteral(" (none is left: it connected again)"));
    return false;
}

QStringList TwoStationRig::connections()
{
    // Not the test's connection, nor a cluster node's threads applying what the others wrote.
    return onMainServer(QStringLiteral("SELECT id FROM information_schema.processlist WHERE db = database()"
                                       " AND id <> connection_id() AND user <> 'system user' ORDER BY id"));
}

QStringList TwoStationRig::onMainServer(const QString &sql)
{
    return m_mainServer ? m_mainServer->rows(sql) : m_db.rows(sql);
}

bool TwoStationRig::mainInTransaction(QElapsedTimer &trxRead)
{
    // Asked while the server may still run the statement the main sent before it froze.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // The server shows innodb_trx anew only after 100 ms in which nobody read it.
        QTest::qWait(int(std::max<qint64>(0, TrxShownMs - trxRead.elapsed())));
        trxRead.start();
        const QStringList trx = onMainServer(
            QStringLiteral(
                "SELECT trx_query IS NULL AS idle, trx_rows_modified FROM information_schema.innodb_trx"
                " WHERE trx_mysql_thread_id IN (%1)")
                .arg(m_mainConnections.join(u',')));
        // running: any of the main's transactions is executing a statement. holding: an idle
        // transaction has modified rows.
        bool running = false, holding = false;
        for (const QString &row : trx) {
            const QStringList f = row.split(u'|');
            running = running || f[0] != QLatin1String("1");
            holding = holding || (f[0] == QLatin1String("1") && f[1].toLongLong() > 0);
        }
        // While a statement is still running, asks again until the transaction is idle or 10 s
        // have passed.
        if (running)
            continue;
        // An idle transaction with no modified rows holds nothing, so this freeze does not count.
        if (!holding)
            return false;
        // Its row on the line is written in a transaction of its own, which locks no bib.
        const QString station = m_db.value(
            QStringLiteral("SELECT station FROM lapix_station WHERE station LIKE '%1%'").arg(name(Main)));
        // SKIP LOCKED returns the main's station row only when no transaction holds it. An empty
        // answer means the held transaction is the one writing that row, which does not count. A
        // returned row means the main is frozen in another transaction.
        return !onMainServer(
                    QStringLiteral(
                        "SELECT station FROM lapix_station WHERE station = '%1' FOR UPDATE SKIP LOCKED")
                        .arg(station))
                    .isEmpty();
    }
    return false;
}

bool TwoStationRig::restart(Station station)
{
    // Reopens without a clock, so clockSetTo stays as before and readerClock keeps counting from
    // the earlier setting.
    return open(station, std::nullopt);
}

bool TwoStationRig::setClock(Station station, int ms)
{
    Seat &seat = m_seats[station];
    // Days from 1970-01-01 to today's local date. They are sent with the milliseconds of the day.
    const auto days = static_cast<int>(QDate(1970, 1, 1).daysTo(QDate::currentDate()));
    if (!TagReader::putTime(seat.port, days, ms))
        return false;
    seat.clockSetTo = ms;
    seat.clockSince.start();
    return true;
}

qint64 TwoStationRig::readerClock(Station station) const
{
    const Seat &seat = m_seats[station];
    // A negative clockSetTo means no clock was set on this seat.
    if (seat.clockSetTo < 0)
        return -1;
    // The set time plus real elapsed time scaled by speed, wrapped at 24 h. Set to 86000000 with 1
    // s elapsed at speed 1000, this gives 600000.
    return (seat.clockSetTo + seat.clockSince.elapsed() * m_speed) % 86400000;
}

QString TwoStationRig::ours(const char *column) const
{
    // The column "journal" selects the journals found at the start; any other column selects the
    // stations.
    const QStringList &earlier = qstrcmp(column, "journal") == 0 ? m_earlierJournals : m_earlierStations;
    // TRUE keeps the condition valid SQL when nothing was there before.
    if (earlier.isEmpty())
        return QStringLiteral("TRUE");
    // For example, station NOT IN ('a','b').
    return QStringLiteral("%1 NOT IN ('%2')").arg(QLatin1String(column), earlier.join(QStringLiteral("','")));
}

QString TwoStationRig::rowOf(Station station) const
{
    return QStringLiteral("station LIKE '%1%' AND %2").arg(name(station), ours());
}

void TwoStationRig::closeGap()
{
    // Only the last gap, and only while it is still open (to below 0), gets its end: the standby's
    // stored_to.
    if (!mainGaps.isEmpty() && mainGaps.last().to < 0)
        mainGaps.last().to = storedTo(Standby).value_or(-1);
}

// The station makes its tables when it opens the reader.
bool TwoStationRig::hasTable(const char *table)
{
    return m_db.value(
               QStringLiteral("SELECT count(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
                              " AND TABLE_NAME = '%1'")
                   .arg(QLatin1String(table)))
        == QLatin1String("1");
}

bool TwoStationRig::hasRow(Station station)
{
    // Exactly one matching row counts. The table is checked first, since a query on a missing
    // table would end the test through rows().
    return hasTable("lapix_station")
        && m_db.value(QStringLiteral("SELECT count(*) FROM lapix_station WHERE %1").arg(rowOf(station)))
        == QLatin1String("1");
}

std::optional<qint64> TwoStationRig::storedTo(Station station)
{
    if (!hasTable("lapix_station"))
        return std::nullopt;
    const QString v =
        m_db.value(QStringLiteral("SELECT stored_to FROM lapix_station WHERE %1").arg(rowOf(station)));
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    // A missing row or a NULL gives empty text, which fails to parse and gives no value.
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

bool TwoStationRig::deciding(Station station)
{
    return hasTable("lapix_station")
        && m_db.value(QStringLiteral("SELECT deciding FROM lapix_station WHERE %1").arg(rowOf(station)))
        == QLatin1String("1");
}

int TwoStationRig::storedPos(Station station)
{
    if (!hasTable("lapix_progress"))
        return 0;
    // The highest pos among this rig's journals named after the station's port. The result is 0
    // without the table or without such rows.
    return m_db
        .value(QStringLiteral(
                   "SELECT coalesce(max(pos), 0) FROM lapix_progress WHERE name LIKE 'COM%1-%' AND %2")
                   .arg(m_seats[station].port)
                   .arg(ours("journal")))
        .toInt();
}

qint64 TwoStationRig::readerAt(Station station)
{
    const QString said = m_seats[station].emulator.output();
    // Once the emulator's output contains this text, 86400000 (a whole day in ms) is returned,
    // which lies beyond any reader time.
    if (said.contains(QStringLiteral(" reads released")))
        return 86400000;
    // "read #n released: hh:mm:ss.zzz tag ..."
    const QString released = QStringLiteral(" released: ");
    const qsizetype at = said.lastIndexOf(released);
    // Takes the 12 characters after the last " released: ", appends '0' for TimeTextToUnits and
    // divides its result by 10. Without any release yet, the result is -1.
    return at < 0 ? -1 : TimeTextToUnits(said.mid(at + released.size(), 12) + QLatin1Char('0')) / 10;
}

QByteArray TwoStationRig::sentNow(const Seat &seat)
{
    if (seat.process)
        return seat.process->sent();
    return seat.rig ? seat.rig->sent : QByteArray();
}

QByteArray TwoStationRig::sent(Station station) const
{
    const Seat &seat = m_seats[station];
    return seat.sentBefore + sentNow(seat);
}

bool TwoStationRig::settled()
{
    // The main settles at all of A's reads plus the mainFirst lines, and the standby at all of B's
    // reads. In addition, the waiting counts of this rig's stations must sum to 0.
    return storedPos(Main) == m_race.readsA + m_options.mainFirst.count('\n')
        && (!m_options.standby || storedPos(Standby) == m_race.readsB)
        && m_db.value(QStringLiteral("SELECT sum(waiting) FROM lapix_station WHERE %1").arg(ours()))
        == QLatin1String("0");
}

bool TwoStationRig::settled(Station station)
{
    return storedPos(station) == (station == Main ? m_race.readsA : m_race.readsB)
        && m_db.value(QStringLiteral("SELECT waiting FROM lapix_station WHERE station LIKE '%1%'")
                          .arg(name(station)))
        == QLatin1String("0");
}

bool TwoStationRig::linesOut() const
{
    // Each finish sends its passing's line and its run time's.
    return sent(Main).count('\r') + sent(Standby).count('\r') >= 2 * m_race.options.runners;
}

bool TwoStationRig::standbyRight(const TwoStationRace::Crossing &c) const
{
    // A crossing the main never read can only carry the standby's time.
    if (!c.a.read)
        return true;
    for (const Gap &gap : mainGaps)
        if (c.a.end > gap.from && (gap.to < 0 || c.b.end <= gap.to))
            return true;
    return false;
}

QStringList TwoStationRig::faults()
{
    QStringList faults;
    const TwoStationRace::Options &o = m_race.options;
    const QString game = QStringLiteral("202612130");

    // Each runner's C1 rows, and every other row of tag_rec.
    QHash<QString, QStringList> times; // bib: its C1 times by count
    // Rows come ordered by bib, term and count, so each runner's laps arrive in count order.
    for (const QString &row : m_db.rows(QStringLiteral("SELECT zek, term, `count`, `time` FROM tag_rec WHERE "
                                                       "tcode = '%1' ORDER BY zek, term, `count`")
                                            .arg(game))) {
        const QStringList f = row.split(u'|');
        if (f[1] != QLatin1String("C1")) {
            faults << QStringLiteral("tag_rec row not a lap: %1").arg(row);
            continue;
        }
        QStringList &bibTimes = times[f[0]];
        // Counts must run 1, 2, 3 for each runner. A skipped or repeated count is reported, and
        // its time is still appended.
        if (f[2].toInt() != bibTimes.size() + 1)
            faults << QStringLiteral("runner %1: C1 count %2 after %3 laps")
                          .arg(f[0], f[2])
                          .arg(bibTimes.size());
        bibTimes << f[3];
    }
    // Who decided each crossing.
    QHash<QString, QHash<qint64, QString>> decided; // bib: passing ms: station
    for (const QString &row : m_db.rows(QStringLiteral("SELECT zek, rt, station, term FROM lapix_crossing "
                                                       "WHERE tcode = '%1' AND %2 ORDER BY zek, rt")
                                            .arg(game, ours()))) {
        const QStringList f = row.split(u'|');
        // Each runner's crossings are keyed by rt in ms; a second row at the same rt is a fault.
        if (decided[f[0]].contains(f[1].toLongLong()))
            faults << QStringLiteral("runner %1: crossing at %2 decided twice").arg(f[0], f[1]);
        decided[f[0]].insert(f[1].toLongLong(), f[2]);
    }

    for (int runner = 1; runner <= o.runners; ++runner) {
        const QString bib = TwoStationRace::bib(runner);
        const QStringList &got = times[bib];
        if (got.size() != o.crossings)
            faults << QStringLiteral("runner %1: %2 laps, true %3: %4")
                          .arg(bib)
                          .arg(got.size())
                          .arg(o.crossings)
                          .arg(got.join(u' '));
        if (decided[bib].size() != o.crossings)
            faults << QStringLiteral("runner %1: %2 crossings decided, true %3")
                          .arg(bib)
                          .arg(decided[bib].size())
                          .arg(o.crossings);
        // Compares only the laps present on both sides.
        for (int index = 1; index <= std::min<int>(o.crossings, got.size()); ++index) {
            const TwoStationRace::Crossing &c = m_race.crossing(runner, index);
            const QString &t = got[index - 1];
            const QString byA = TimeText(qint32(c.a.passing())), byB = TimeText(qint32(c.b.passing()));
            const auto reads = [&] {
                return QStringLiteral("(A %1 %2, B %3 %4)")
                    .arg(byA, c.a.read ? QStringLiteral("read") : QStringLiteral("missed"), byB,
                         c.b.read ? QStringLiteral("read") : QStringLiteral("missed"));
            };
            Station by = Main;
            // A time equal to A's passing counts as the main's, checked first. Otherwise it counts
            // as B's if B read it.
            if (c.a.read && t == byA) {
                by = Main;
            } else if (c.b.read && t == byB) {
                by = Standby;
                if (!standbyRight(c))
                    faults << QStringLiteral(
                                  "runner %1 crossing %2: the standby's time %3 where the main had it %4")
                                  .arg(bib)
                                  .arg(index)
                                  .arg(t, reads());
            } else {
                // A lap counted out of order holds another crossing's time.
                QString whose;
                // When several crossings match, the last one is named.
                for (int other = 1; other <= o.crossings; ++other) {
                    const TwoStationRace::Crossing &oc = m_race.crossing(runner, other);
                    if (t == TimeText(qint32(oc.a.passing())) || t == TimeText(qint32(oc.b.passing())))
                        whose = QStringLiteral(", crossing %1's").arg(other);
                }
                faults << QStringLiteral("runner %1 lap %2: time %3%4, not crossing %2's %5")
                              .arg(bib)
                              .arg(index)
                              .arg(t, whose, reads());
                continue;
            }
            const qint64 passing = by == Main ? c.a.passing() : c.b.passing();
            // Looks up who decided the crossing at the chosen reader's passing ms. An absent entry
            // gives empty text, which fails the prefix check.
            const QString station = decided[bib].value(passing);
            if (!station.startsWith(name(by)))
                faults << QStringLiteral("runner %1 crossing %2: the %3's time, decided by '%4'")
                              .arg(bib)
                              .arg(index)
                              .arg(QLatin1String(Names[by]), station);
            // The finish's lines go out once in all, at the finish crossing's time: from the
            // station that decided it, or from the one whose late passing moved it up to the finish.
            if (index != o.crossings)
                continue;
            // The finish line must contain exactly this text. finish and runTime match these
            // prefixes at any time.
            const QString line = u' ' + bib + QStringLiteral(" C1  ") + t;
            const QString finish = u' ' + bib + QStringLiteral(" C1  "),
                          runTime = u' ' + bib + QStringLiteral(" RT  ");
            // Both stations' output, including what they sent before any stop.
            const QString both = QString::fromLatin1(sent(Main) + sent(Standby));
            if (both.count(finish) != 1 || both.count(runTime) != 1)
                faults << QStringLiteral(
                              "runner %1: the stations sent a finish line %2 times and a run time %3"
                              " times, wanted once")
                              .arg(bib)
                              .arg(both.count(finish))
                              .arg(both.count(runTime));
            else if (!both.contains(line))
                faults << QStringLiteral("runner %1: the finish line is not at %2").arg(bib, t);
        }
    }

    // The reads of the race: the main's test reads were cleared from the chip tables before it.
    int pairs = 0;
    for (const TwoStationRace::Crossing &c : m_race.crossings)
        pairs += int(c.a.read) + int(c.b.read && m_options.standby);
    const int reads = m_race.readsA + (m_options.standby ? m_race.readsB : 0);
    const QString tagRows = m_db.value(QStringLiteral("SELECT count(*) FROM tag"));
    if (tagRows != QString::number(reads))
        faults << QStringLiteral("tag holds %1 reads of %2").arg(tagRows).arg(reads);
    const QString pairRows = m_db.value(QStringLiteral("SELECT count(*) FROM tag_data"));
    if (pairRows != QString::number(pairs))
        faults << QStringLiteral("tag_data holds %1 pairs of %2").arg(pairRows).arg(pairs);
    const QStringList mainOpen =
        m_db.rows(QStringLiteral("SELECT id, sec FROM tag WHERE st = 0 AND flg = 'S'"));
    if (!mainOpen.isEmpty())
        faults << QStringLiteral("the main's starts not paired: %1").arg(mainOpen.join(u' '));
    const QStringList standbyOpen =
        m_db.rows(QStringLiteral("SELECT station, id, sec FROM lapix_start WHERE %1").arg(ours()));
    if (!standbyOpen.isEmpty())
        faults << QStringLiteral("the standby's starts not paired: %1").arg(standbyOpen.join(u' '));
    return faults;
}

QString TwoStationRig::summary()
{
    const QStringList rows = m_db.rows(
        QStringLiteral("SELECT station, count(*) FROM lapix_crossing WHERE %1 GROUP BY station").arg(ours()));
    return QStringLiteral("%1 crossings, A only %2, B only %3; decided: %4; stored %5/%6 and %7/%8 reads;"
                          " timer lines %9 and %10")
        .arg(m_race.crossings.size())
        .arg(m_race.onlyA())
        .arg(m_race.onlyB())
        .arg(rows.join(QStringLiteral(", ")))
        .arg(storedPos(Main))
        .arg(m_race.readsA + m_options.mainFirst.count('\n'))
        .arg(storedPos(Standby))
        .arg(m_options.standby ? m_race.readsB : 0)
        .arg(sent(Main).count('\r'))
        .arg(sent(Standby).count('\r'));
}

QString TwoStationRig::report()
{
    const QStringList found = faults();
    qInfo().noquote() << summary();
    for (const QString &fault : found)
        qInfo().noquote() << fault;
    // Empty when there are no faults, so a caller can test isEmpty.
    return found.isEmpty() ? QString()
                           : QStringLiteral("%1 faults, the first: %2").arg(found.size()).arg(found.front());
}
