#include "chippath/ReadContext.h"

#include "chippath/LineSeat.h"
#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "core/TimeValues.h"
#include "database/TDM1.h"

#include <algorithm>
#include <iterator>

namespace {

using Entry = ReadContext::Entry;
using ClassPlan = ReadContext::ClassPlan;

// A column of a row that the chip's statement brings along in a group of its
// own, and the field it fills: a group's select list and its reads both come
// from these tables.
template <typename Row> struct Column
{
    const char *name;
    QString Row::*field;
};
constexpr Column<Entry> EntryColumns[] = {
    {"class1", &Entry::classCode}, {"startedtime", &Entry::startedTime}, {"FINISHTIME", &Entry::finishTime}};
constexpr Column<ClassPlan> PlanColumns[] = {
    {"lapn", &ClassPlan::lapn}, {"relayn", &ClassPlan::relayn}, {"1lapn", &ClassPlan::perLap}};

// The name a group's column is selected as.
QString alias(const char *group, const char *name)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(group), QLatin1String(name));
}

// ", table.`name` as group_name" for each of columns.
template <typename Row, std::size_t N>
QString selected(const char *table, const char *group, const Column<Row> (&columns)[N])
{
    QString list;
    for (const Column<Row> &c : columns)
        list += QStringLiteral(", %1.`%2` as %3")
                    .arg(QLatin1String(table), QLatin1String(c.name), alias(group, c.name));
    return list;
}

// The fields of row from the first row of r, as selected() named them.
template <typename Row, std::size_t N>
void fill(const OdbcConnection::Result &r, const char *group, const Column<Row> (&columns)[N], Row &row)
{
    for (const Column<Row> &c : columns)
        row.*c.field = r.text(alias(group, c.name));
}

// The order a chip's open start events are paired in, which decides their
// tag_rec counts; the chip's row and the lookup of its own give them alike.
// tag keeps no order of insertion: by the read's time, which is the order the
// chip path stores them in. Rows of one chip with the same sec give the same value.
constexpr char OpenStartsOrder[] = "order by t.sec";

// Each text as an item of its own (TDM1::markList).
QList<QStringList> each(const QStringList &texts)
{
    QList<QStringList> items;
    for (const QString &text : texts)
        items.append({text});
    return items;
}

} // namespace

ReadContext::ReadContext(TDM1 &dm, const StationState &state) : m_dm(dm), m_state(state) { }

QString ReadContext::memberKey(const QString &tmrzek, const QString &leg)
{
    return tmrzek + QLatin1Char('\n') + leg;
}

void ReadContext::startRead(bool keepRows, bool pairs, Span span)
{
    if (!keepRows || !m_keep || span != Span::SliceOn) {
        m_chips.clear();
        m_results.clear();
        m_members.clear();
        m_plans.clear();
        m_records.clear();
        m_openStarts.clear();
    }
    if (span != Span::SliceOn) {
        m_locked.clear();
        m_beforeSnapshot.clear();
        m_elsewhere.clear();
    }
    m_keep = keepRows;
    m_pairs = pairs;
    m_span = span;
    m_readTag.reset();
}

const ReadContext::Chip &ReadContext::chip(quint32 tag)
{
    if (!m_keep) {
        // Of several rows of one chip, the first as the index gives them, as every lookup of the chip does.
        const OdbcConnection::Result r =
            m_dm.query(QStringLiteral("select zek from tagid_zek where id = ?"), {QString::number(tag)});
        m_liveChip = {!r.empty(), r.text(u"zek")};
        return m_liveChip;
    }
    // Within a read the chip's row stands once fetched; a later read takes the
    // kept rows when all it will ask of them is still known.
    const auto it = m_chips.constFind(tag);
    if (it != m_chips.constEnd()
        && (m_readTag == tag
            || ((it->bib.isEmpty() || m_records.contains(it->bib))
                && (!m_pairs || m_openStarts.contains(tag))))) {
        m_readTag = tag;
        return *it;
    }
    fetchChipWithRows(tag);
    m_readTag = tag;
    return m_chips[tag];
}

// One round trip for the rows most reads need: the chip's row, the result row
// under its bib as registered and that entry's class plan, the same for the
// entry the chip path finds by the bib's number (chip::entryBib; a relay leg's
// team, or the bib itself for most), the plan an entry without a class is
// given, and, in a relay, the leg's relaymember row;
// the bib's latest tag_rec records of each term the chip path gives, and the
// chip's open start events when the read is to pair them or later reads of its
// slice may (a read alone in its transaction asks tag only for an end event).
// A row the joins find more than once is left to its own lookup, which takes
// the first the server gives. Every column is read by the name it is selected as.
void ReadContext::fetchChipWithRows(quint32 tag)
{
    const QString id = QString::number(tag);
    const QString &game = m_state.GameCode;
    const bool relay = m_state.EventKind == chip::RelayEventKind;
    const QString terms[] = {QString::fromLatin1(chip::StartTerm), QString::fromLatin1(chip::LapTerm),
                             QString::fromLatin1(chip::IgnoredTerm)};
    const auto lastCountOf = [](qsizetype term) { return QStringLiteral("last_count_%1").arg(term); };
    // The groups of columns: the result row under the bib as registered and its
    // plan; the same for the entry found by the bib's number; the plan for no
    // class; the relay leg's member row.
    constexpr const char *Bib = "bib";
    constexpr const char *Found = "entry";
    constexpr const char *NoClass = "noclass";
    constexpr const char *Leg = "leg";
    // chip::entryBib and chip::legOf as the server reads the bib.
    const QString entryKey = QStringLiteral("concat('0', substring(z.zek, 2, 3))");
    const QString legKey = QStringLiteral("left(z.zek, 1)");
    QString sql = QStringLiteral("select z.zek as chip_zek, r.zek as %1").arg(alias(Bib, "zek"))
        + selected("r", Bib, EntryColumns) + selected("e", Bib, PlanColumns);
    QStringList values;
    for (qsizetype t = 0; t < qsizetype(std::size(terms)); ++t) {
        sql +=
            QStringLiteral(", (select max(c.`count`) from tag_rec c where c.tcode = ? and c.zek = z.zek and "
                           "c.term = ?) as %1")
                .arg(lastCountOf(t));
        values << game << terms[t];
    }
    sql += QStringLiteral(
        ", (select coalesce(c.`time`, '') from tag_rec c"
        " where c.tcode = ? and c.zek = z.zek and c.term = 'C1' order by c.`time` desc limit 1)"
        " as latest_lap");
    values << game;
    sql += QStringLiteral(", %1 as %2").arg(entryKey, alias(Found, "key"))
        + selected("r2", Found, EntryColumns) + selected("e2", Found, PlanColumns)
        + QStringLiteral(", (select count(*) from result x where x.tcode = ? and x.zek = %1) as %2")
              .arg(entryKey, alias(Found, "rows"));
    values << game;
    sql += selected("e0", NoClass, PlanColumns)
        + QStringLiteral(", (select count(*) from env w where w.tcode = ? and w.class = '') as %1")
              .arg(alias(NoClass, "rows"));
    values << game;
    if (relay) {
        sql += QStringLiteral(", %1 as %2").arg(legKey, alias(Leg, "num")) + selected("m", Leg, EntryColumns)
            + QStringLiteral(", (select count(*) from relaymember y where y.tcode = ? and y.tmrzek = %1"
                             " and y.num = %2) as %3")
                  .arg(entryKey, legKey, alias(Leg, "rows"));
        values << game;
    }
    const bool starts = m_pairs || m_span != Span::Alone;
    if (starts) {
        sql += QStringLiteral(", (select concat(count(*), ' ', group_concat(coalesce(t.sec, '') %1)) from %2)"
                              " as open_starts")
                   .arg(QLatin1String(OpenStartsOrder), openStartsFrom(values, id));
    }
    sql += QStringLiteral(" from tagid_zek z"
                          " left join result r on r.tcode = ? and r.zek = z.zek"
                          " left join env e on e.tcode = ? and e.class = r.class1"
                          " left join result r2 on r2.tcode = ? and r2.zek = %1"
                          " left join env e2 on e2.tcode = ? and e2.class = r2.class1"
                          " left join env e0 on e0.tcode = ? and e0.class = ''")
               .arg(entryKey);
    values << game << game << game << game << game;
    if (relay) {
        sql += QStringLiteral(" left join relaymember m on m.tcode = ? and m.tmrzek = %1 and m.num = %2")
                   .arg(entryKey, legKey);
        values << game;
    }
    sql += QStringLiteral(" where z.id = ? limit 1");
    values << id;
    const OdbcConnection::Result r = m_dm.query(sql, values);
    const Chip chip{!r.empty(), r.text(u"chip_zek")};
    m_chips.insert(tag, chip);
    m_openStarts.remove(tag);
    if (r.empty() || chip.bib.isEmpty())
        return;
    const auto planOf = [&](const char *group) {
        ClassPlan plan;
        fill(r, group, PlanColumns, plan);
        return plan;
    };
    // A group's entry row and, withPlan, its class plan; kept unless its join matched more than once.
    const auto keep = [&](QHash<QString, Entry> &entries, const QString &key, const char *group,
                          bool withPlan) {
        const int found = r.number(alias(group, "rows"));
        if (found > 1)
            return;
        Entry entry;
        entry.found = found == 1;
        fill(r, group, EntryColumns, entry);
        entries.insert(key, entry);
        // A class of NULL is asked as '' on its own, which the server may match to class 0.
        if (withPlan && entry.found && !r.isNull(alias(group, "class1")))
            m_plans.insert(entry.classCode, planOf(group));
    };
    Entry registered;
    registered.found = !r.isNull(alias(Bib, "zek"));
    fill(r, Bib, EntryColumns, registered);
    m_results.insert(chip.bib, registered);
    if (registered.found && !r.isNull(alias(Bib, "class1")))
        m_plans.insert(registered.classCode, planOf(Bib));
    // The plan asked for an entry without a class, or without a row.
    if (r.number(alias(NoClass, "rows")) <= 1)
        m_plans.insert(QString(), planOf(NoClass));
    // The server's reading of the entry's number is used only where it is the chip path's.
    const QString entry = chip::entryBib(chip.bib);
    const bool entryAsRead = r.text(alias(Found, "key")) == entry;
    if (entryAsRead)
        keep(m_results, entry, Found, true);
    if (relay && entryAsRead && r.text(alias(Leg, "num")) == chip::legOf(chip.bib))
        keep(m_members, memberKey(entry, chip::legOf(chip.bib)), Leg, false);

    // A locked bib's records come from its locking read only.
    if (!m_locked.contains(chip.bib)) {
        Records &records = m_records[chip.bib];
        records.lastCounts.clear();
        for (qsizetype t = 0; t < qsizetype(std::size(terms)); ++t)
            records.lastCounts.insert(terms[t], number(r.text(lastCountOf(t))));
        records.latestLap.reset();
        if (!r.isNull(u"latest_lap"))
            records.latestLap = r.text(u"latest_lap");
    }

    // "count list"; a list the server cut short (group_concat_max_len) is asked on its own.
    if (!starts)
        return;
    QList<quint32> open;
    if (!r.isNull(u"open_starts")) {
        const QString counted = r.text(u"open_starts");
        const qsizetype space = counted.indexOf(QLatin1Char(' '));
        const QStringList secs = counted.mid(space + 1).split(QLatin1Char(','));
        if (secs.size() != counted.left(space).toLongLong())
            return;
        for (const QString &sec : secs)
            open.append(sec.toUInt());
    }
    m_openStarts.insert(tag, open);
}

void ReadContext::chipRegistered(quint32 tag, const QString &bib)
{
    m_chips.insert(tag, {true, bib});
    // The read's next question fetches the rows under the new bib.
    m_readTag.reset();
}

const ReadContext::Entry &ReadContext::result(const QString &zek)
{
    if (m_keep)
        if (const auto it = m_results.constFind(zek); it != m_results.constEnd())
            return *it;
    const OdbcConnection::Result r = m_dm.query(
        QStringLiteral("select class1,startedtime,FINISHTIME from result where tcode = ? and zek = ?"),
        {m_state.GameCode, zek});
    return *m_results.insert(zek,
                             {!r.empty(), r.text(u"class1"), r.text(u"startedtime"), r.text(u"FINISHTIME")});
}

const ReadContext::Entry &ReadContext::relayMember(const QString &tmrzek, const QString &leg)
{
    const QString key = memberKey(tmrzek, leg);
    if (m_keep)
        if (const auto it = m_members.constFind(key); it != m_members.constEnd())
            return *it;
    const OdbcConnection::Result r =
        m_dm.query(QStringLiteral("select class1,startedtime,FINISHTIME from relaymember where tcode = ? and "
                                  "tmrzek = ? and num = ?"),
                   {m_state.GameCode, tmrzek, leg});
    return *m_members.insert(key,
                             {!r.empty(), r.text(u"class1"), r.text(u"startedtime"), r.text(u"FINISHTIME")});
}

const ReadContext::ClassPlan &ReadContext::classPlan(const QString &classCode)
{
    if (m_keep)
        if (const auto it = m_plans.constFind(classCode); it != m_plans.constEnd())
            return *it;
    const OdbcConnection::Result r =
        m_dm.query(QStringLiteral("select lapn,relayn,1lapn from env where tcode = ? and class = ?"),
                   {m_state.GameCode, classCode});
    return *m_plans.insert(classCode, {r.text(u"lapn"), r.text(u"relayn"), r.text(u"1lapn")});
}

void ReadContext::startedTimeSet(const QString &zek, const QString &time)
{
    if (const auto it = m_results.find(zek); it != m_results.end() && it->found)
        it->startedTime = time;
}

int ReadContext::lastCount(const QString &bib, const QString &term)
{
    if (m_locked.contains(bib))
        return lastCount(bib, term, AnyPassing);
    if (m_keep)
        if (const auto it = m_records.constFind(bib); it != m_records.constEnd())
            if (const auto count = it->lastCounts.constFind(term); count != it->lastCounts.constEnd())
                return *count;
    return m_dm
        .query(QStringLiteral("select count from tag_rec where tcode = ? and zek = ? and term = ? "
                              "order by count desc limit 1"),
               {m_state.GameCode, bib, term})
        .number(u"count");
}

int ReadContext::maxLapCount(const QString &bib)
{
    if (m_locked.contains(bib))
        return lastCount(bib, QString::fromLatin1(chip::LapTerm), AnyPassing);
    if (m_keep)
        if (const auto it = m_records.constFind(bib); it != m_records.constEnd())
            return it->lastCounts.value(QString::fromLatin1(chip::LapTerm));
    return m_dm
        .query(QStringLiteral("select max(count) as nowmaxrun from tag_rec where tcode = ? and zek = ? "
                              "and term = 'C1'"),
               {m_state.GameCode, bib})
        .number(u"nowmaxrun");
}

std::optional<QString> ReadContext::latestLapTime(const QString &bib)
{
    if (m_locked.contains(bib))
        return latestLapTime(bib, AnyPassing);
    if (m_keep)
        if (const auto it = m_records.constFind(bib); it != m_records.constEnd())
            return it->latestLap;
    const OdbcConnection::Result latest =
        m_dm.query(QStringLiteral("select time from tag_rec where tcode = ? and zek = ? and term = 'C1' "
                                  "order by time desc limit 1"),
                   {m_state.GameCode, bib});
    if (latest.empty())
        return std::nullopt;
    return latest.text(u"time");
}

int ReadContext::lastCount(const QString &bib, const QString &term, qint32 passingMs)
{
    if (!m_locked.contains(bib))
        return lastCount(bib, term);
    int last = 0;
    for (const Records::Row &row : lockedRecords(bib).rows)
        if (row.term == term && row.units <= qint64(passingMs) * 10)
            last = std::max(last, row.count);
    return last;
}

QList<ReadContext::Later> ReadContext::laterRecords(const QString &bib, const QString &term, qint32 passingMs)
{
    QList<Later> later;
    if (!m_locked.contains(bib))
        return later;
    for (const Records::Row &row : lockedRecords(bib).rows)
        if (row.term == term && row.units > qint64(passingMs) * 10)
            later.append({row.count, row.units / 10});
    return later;
}

std::optional<QString> ReadContext::latestLapTime(const QString &bib, qint32 passingMs)
{
    if (!m_locked.contains(bib))
        return latestLapTime(bib);
    std::optional<QString> latest;
    qint64 latestUnits = -1;
    for (const Records::Row &row : lockedRecords(bib).rows) {
        if (row.term != QLatin1String(chip::LapTerm) || row.units > qint64(passingMs) * 10)
            continue;
        if (!latest)
            latest = QString();
        if (row.units > latestUnits) {
            latestUnits = row.units;
            latest = row.time;
        }
    }
    return latest;
}

void ReadContext::bibLocked(const QString &bib)
{
    m_locked.insert(bib);
    m_records.remove(bib);
}

void ReadContext::bibsLocked(const QStringList &bibs, bool beforeSnapshot)
{
    for (const QString &bib : bibs) {
        bibLocked(bib);
        if (beforeSnapshot)
            m_beforeSnapshot.insert(bib);
    }
    readLockedRecords(bibs);
    readDecisionsElsewhere(bibs);
}

QString ReadContext::lockingOf(const QStringList &bibs) const
{
    for (const QString &bib : bibs)
        if (!m_beforeSnapshot.contains(bib))
            return QStringLiteral(" lock in share mode");
    return QString();
}

// Every record of the bib, under a shared lock: also those another station
// committed after this transaction's snapshot. Kept until the chip path stores
// a record of the bib.
const ReadContext::Records &ReadContext::lockedRecords(const QString &bib)
{
    if (const auto it = m_records.constFind(bib); it == m_records.constEnd())
        readLockedRecords({bib});
    return m_records[bib];
}

void ReadContext::readLockedRecords(const QStringList &bibs)
{
    QStringList values{m_state.GameCode};
    const OdbcConnection::Result r = m_dm.query(
        QStringLiteral("select zek, term, `count` as n, `time` as t from tag_rec where tcode = ? and zek in (%1)%2")
            .arg(TDM1::markList(values, each(bibs), QStringLiteral("?")), lockingOf(bibs)),
        values);
    for (const QString &bib : bibs)
        m_records.insert(bib, {});
    const qsizetype zek = r.column(u"zek"), term = r.column(u"term"), count = r.column(u"n"),
                    time = r.column(u"t");
    for (const auto &row : r.rows) {
        const QVariant at = row.value(time);
        m_records[row.value(zek).toString()].rows.append(
            {row.value(term).toString(), number(row.value(count).toString()),
             at.isNull() ? -1 : TimeTextToUnits(at.toString()), at.toString()});
    }
}

bool ReadContext::decidedElsewhere(const QString &bib, qint32 passingMs)
{
    if (!m_elsewhere.contains(bib))
        readDecisionsElsewhere({bib});
    const QList<qint64> &decided = m_elsewhere[bib];
    return std::any_of(decided.begin(), decided.end(), [passingMs](qint64 ms) {
        return ms >= qint64(passingMs) - chip::SameCrossingMs && ms <= qint64(passingMs) + chip::SameCrossingMs;
    });
}

QString ReadContext::decisionStands(const QString &locking)
{
    // tag_rec's time as the chip path writes it (TimeText) from the passing's reader ms.
    const QString ms = QStringLiteral("if(c.rt > 86400000, c.rt mod 86400000, c.rt)");
    const QString time =
        QStringLiteral("concat(lpad(%1 div 3600000, 2, '0'), ':', lpad(%1 div 60000 mod 60, 2, '0'), ':',"
                       " lpad(%1 div 1000 mod 60, 2, '0'), '.', lpad(%1 mod 1000, 3, '0'), '0')")
            .arg(ms);
    return QStringLiteral("(if(c.recorded = 1,"
                          " exists (select 1 from tag_rec r where r.tcode = c.tcode and r.zek = c.zek"
                          " and r.`time` = %1%2),"
                          " exists (select 1 from tag_data d join tagid_zek z on z.id = d.id"
                          " where d.tcode = c.tcode and d.rt = c.rt and z.zek = c.zek%2)))")
        .arg(time, locking);
}

// Under locks taken after the snapshot, a locking read: it sees what the other
// stations committed, whatever this transaction's snapshot.
void ReadContext::readDecisionsElsewhere(const QStringList &bibs)
{
    QStringList values{m_seat->game, QString::number(m_seat->line), m_seat->station};
    const OdbcConnection::Result r = m_dm.query(
        QStringLiteral("select c.zek as zek, c.rt as rt from lapix_crossing c where c.tcode = ? and c.line = ?"
                       " and c.station <> ? and c.zek in (%1) and %2%3")
            .arg(TDM1::markList(values, each(bibs), QStringLiteral("?")), decisionStands(lockingOf(bibs)),
                 lockingOf(bibs)),
        values);
    for (const QString &bib : bibs)
        m_elsewhere.insert(bib, {});
    const qsizetype zek = r.column(u"zek"), rt = r.column(u"rt");
    for (const auto &row : r.rows)
        m_elsewhere[row.value(zek).toString()].append(row.value(rt).toLongLong());
}

QString ReadContext::openStartsFrom(QStringList &values, const QString &id) const
{
    if (m_seat && m_seat->standby()) {
        values << m_seat->station << m_state.GameCode << id;
        return QStringLiteral("lapix_start t where t.station = ? and t.tcode = ? and t.id = ?");
    }
    values << m_state.GameCode << id;
    return QStringLiteral("tag t where t.tcode = ? and t.st=0 and t.id = ? and t.flg='S'");
}

void ReadContext::passingStored(const QString &bib)
{
    m_records.remove(bib);
}

QList<quint32> ReadContext::openStarts(quint32 tag)
{
    if (m_keep)
        if (const auto it = m_openStarts.constFind(tag); it != m_openStarts.constEnd())
            return *it;
    QStringList values;
    const QString from = openStartsFrom(values, QString::number(tag));
    const OdbcConnection::Result open = m_dm.query(
        QStringLiteral("select t.sec as sec from %1 %2").arg(from, QLatin1String(OpenStartsOrder)), values);
    const qsizetype sec = open.column(u"sec");
    QList<quint32> starts;
    for (const auto &row : open.rows)
        starts.append(row.value(sec).toString().toUInt());
    return starts;
}

// With none open before, the one stored is the whole list; after others, the
// list is asked again.
void ReadContext::startStored(quint32 tag, quint32 sec)
{
    if (const auto it = m_openStarts.find(tag); it != m_openStarts.end() && it->isEmpty())
        *it = {sec};
    else
        m_openStarts.remove(tag);
}

void ReadContext::tagRowsMarked(quint32 tag)
{
    if (m_keep)
        m_openStarts.insert(tag, {});
}

int ReadContext::number(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}
