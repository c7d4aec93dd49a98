#include "chippath/TimingLine.h"

#include "core/DatabaseError.h"
#include "database/TDM1.h"

#include <algorithm>

namespace {

QString numberOrEmpty(const std::optional<qint64> &n)
{
    return n ? QString::number(*n) : QString();
}

} // namespace

TimingLine::TimingLine(TDM1 &dm, LineSeat &seat, Note note) : m_dm(dm), m_seat(seat), m_note(std::move(note))
{
    qRegisterMetaType<LineStatus>();
}

void TimingLine::update(const Where &where)
{
    m_updated.start();
    try {
        m_dm.beginWork();
        // Values the server has no use for go as '' and are stored as NULL.
        m_dm.run(
            QStringLiteral(
                "insert into lapix_station (station,tcode,line,role,last_read,stored_to,heard_to,waiting,reader,"
                "deciding,seen,beat) values (?,?,?,?,nullif(?,''),nullif(?,''),nullif(?,''),?,?,?,now(3),1) on "
                "duplicate key update tcode=values(tcode),line=values(line),role=values(role),"
                "last_read=values(last_read),stored_to=values(stored_to),heard_to=values(heard_to),"
                "waiting=values(waiting),reader=values(reader),deciding=values(deciding),seen=values(seen),"
                "beat=beat+1"),
            {m_seat.station, m_seat.game, QString::number(m_seat.line), QString::number(m_seat.role),
             numberOrEmpty(where.lastRead), numberOrEmpty(where.storedTo), numberOrEmpty(where.heardTo),
             QString::number(where.waiting), where.readerOk ? QStringLiteral("1") : QStringLiteral("0"),
             deciding() ? QStringLiteral("1") : QStringLiteral("0")});
        const OdbcConnection::Result rows = m_dm.query(
            QStringLiteral("select station, role, stored_to, heard_to, reader, deciding, beat"
                           " from lapix_station where tcode = ? and line = ? and station <> ? order by station"),
            {m_seat.game, QString::number(m_seat.line), m_seat.station});
        QList<Other> others;
        QHash<QString, Watch> watched;
        const qsizetype station = rows.column(u"station"), role = rows.column(u"role"),
                        storedTo = rows.column(u"stored_to"), heardTo = rows.column(u"heard_to"),
                        reader = rows.column(u"reader"), deciding = rows.column(u"deciding"),
                        beat = rows.column(u"beat");
        for (const auto &row : rows.rows) {
            Other o;
            o.station = row.value(station).toString();
            const auto beatNow = quint32(row.value(beat).toLongLong());
            // Silence is timed here, from the last change of its row this station saw.
            Watch w = m_watched.value(o.station);
            if (!w.since.isValid()) {
                w.beat = beatNow;
                w.since.start();
            } else if (w.beat != beatNow) {
                w.beat = beatNow;
                w.moved = true;
                w.since.start();
            }
            o.silentMs = w.since.elapsed();
            if (o.silentMs >= chip::LineGoneMs) {
                // Gone for good: its row goes, unless it wrote again meanwhile.
                m_dm.run(QStringLiteral("delete from lapix_station where station = ? and beat = ?"),
                         {o.station, QString::number(beatNow)});
                continue;
            }
            watched.insert(o.station, w);
            // A row never seen to change is a station that left before this one came.
            if (!w.moved && o.silentMs >= chip::PartnerSilentMs)
                continue;
            o.role = row.value(role).toInt();
            if (!row.value(storedTo).isNull())
                o.storedTo = row.value(storedTo).toLongLong();
            if (!row.value(heardTo).isNull())
                o.heardTo = row.value(heardTo).toLongLong();
            o.readerOk = row.value(reader).toInt() != 0;
            o.deciding = row.value(deciding).toInt() != 0;
            others << o;
        }
        m_dm.commitWork();
        m_watched = watched;
        m_others = others;
        if (!m_known && m_lostAt.isValid())
            m_back.start();
        m_known = true;
        m_storedTo = where.storedTo;
        m_seat.shared = m_seat.standby() || !m_others.isEmpty();
        // A standby deciding alone follows again once what made it take over is
        // gone, whether or not a read waits: a main that says where it stands
        // again, a reader answering again, a stored position that moved.
        if (m_takeover != Takeover::None) {
            const Other *m = main();
            const bool back =
                m && m->readerOk && (m_takeover != Takeover::Standing || m->position() != m_tookOverAt);
            if (back)
                decideAlone(Takeover::None, QString());
        }
        // A main's log says when its standby decides without it, and when it stops.
        if (!m_seat.standby()) {
            const Other *p = partner();
            const bool deciding = p && p->deciding;
            if (deciding != m_partnerDeciding)
                m_note(deciding ? QStringLiteral("予備局 %1 が主局 %2 を待たずに判定しています。")
                                      .arg(p->station, m_seat.station)
                                : QStringLiteral(
                                      "予備局は主局 %1 が読まなかった通過だけを判定する状態に戻りました。")
                                      .arg(m_seat.station));
            m_partnerDeciding = deciding;
        }
    } catch (const DatabaseError &) {
        m_dm.rollbackWork();
        lost();
        throw;
    }
}

void TimingLine::lost()
{
    // From the first failure of a loss, or of the first one before the line was ever read.
    if (m_known || !m_lostAt.isValid())
        m_lostAt.start();
    m_known = false;
    // Not knowing its line, a station decides as one that shares it.
    m_seat.shared = true;
    // Time the main stood still only while both could say where they stand.
    m_mainStill.invalidate();
}

std::optional<qint64> TimingLine::Other::position() const
{
    if (!heardTo)
        return storedTo;
    if (!storedTo)
        return heardTo;
    return std::max(*storedTo, *heardTo);
}

const TimingLine::Other *TimingLine::main() const
{
    // Back from a loss of the database, a main that spoke when it was lost counts
    // as alive for a while: its silence is the outage's, not its own.
    const bool back = m_back.isValid() && !m_back.hasExpired(chip::PartnerBackMs);
    const auto alive = [&](const Other &o) {
        return o.silentMs < chip::PartnerSilentMs
            || (back && o.silentMs < m_lostAt.elapsed() + chip::PartnerSilentMs);
    };
    // Of several mains (a misconfigured line) the one furthest behind.
    const Other *found = nullptr;
    for (const Other &o : m_others)
        if (o.role == chip::MainRole && alive(o)
            && (!found || o.position().value_or(-1) < found->position().value_or(-1)))
            found = &o;
    return found;
}

const TimingLine::Other *TimingLine::partner() const
{
    if (m_seat.standby())
        if (const Other *m = main())
            return m;
    const int wanted = m_seat.standby() ? chip::MainRole : chip::StandbyRole;
    const Other *found = nullptr;
    for (const Other &o : m_others)
        if (o.role == wanted && (!found || o.silentMs < found->silentMs))
            found = &o;
    return found;
}

bool TimingLine::mayTake(quint32 readTime)
{
    if (!m_seat.standby())
        return true;
    // Not knowing where the main stands, nothing is decided: the reads wait for the database anyway.
    if (!m_known)
        return false;
    const Other *m = main();
    const std::optional<qint64> position = m ? m->position() : std::nullopt;
    if (!m_waiting || position != m_mainPosition || !m_mainStill.isValid())
        m_mainStill.start();
    m_mainPosition = position;
    const bool readerLost = m && !m->readerOk;
    const chip::Follow follow = chip::follow(facts(m, readTime, m_mainStill.elapsed()));
    if (follow == chip::Follow::TakeOver && m_takeover == Takeover::None) {
        m_tookOverAt = position;
        if (!m)
            decideAlone(
                Takeover::MainSilent,
                QStringLiteral("主局が %1 秒以上状況を書いていません").arg(chip::PartnerSilentMs / 1000));
        else if (readerLost)
            decideAlone(Takeover::ReaderLost,
                        QStringLiteral("主局 %1 の読取装置が応答しません").arg(m->station));
        else
            decideAlone(Takeover::Standing,
                        QStringLiteral("主局 %1 の保存位置が %2 秒進んでいません")
                            .arg(m->station)
                            .arg(chip::TakeoverMs / 1000));
    }
    m_waiting = m_takeover == Takeover::None && follow == chip::Follow::Wait;
    return !m_waiting;
}

bool TimingLine::takesLater(quint32 readTime) const
{
    if (!m_seat.standby() || deciding())
        return true;
    return m_known && chip::follow(facts(main(), readTime, 0)) == chip::Follow::Decide;
}

chip::FollowFacts TimingLine::facts(const Other *main, quint32 readTime, qint64 stillMs)
{
    return {.mainAlive = main && main->readerOk,
            .mainStoredTo = main ? main->position().value_or(-1) : -1,
            .readTime = readTime,
            .stillMs = stillMs};
}

void TimingLine::decideAlone(Takeover why, const QString &text)
{
    m_takeover = why;
    const bool on = why != Takeover::None;
    if (on)
        m_note(QStringLiteral("%1のため、予備局 %2 が主局を待たずに判定します。").arg(text, m_seat.station));
    else
        m_note(
            QStringLiteral("主局が保存を再開したため、予備局 %1 は主局が読まなかった通過だけを判定します。")
                .arg(m_seat.station));
}

LineStatus TimingLine::status() const
{
    LineStatus s;
    s.role = m_seat.role;
    s.deciding = deciding();
    if (const Other *p = partner()) {
        s.partner = p->station;
        s.partnerRole = p->role;
        s.partnerAlive = p->silentMs < chip::PartnerSilentMs;
        s.partnerDeciding = p->deciding;
        if (m_storedTo && p->storedTo)
            s.behindMs = *m_storedTo - *p->storedTo;
    }
    return s;
}
