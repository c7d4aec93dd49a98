#include "output/ReadContext.h"

#include "core/ChipPathRules.h"
#include "core/StationState.h"
#include "database/TDM1.h"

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
        m_liveChip = {!r.empty(), r.text(0)};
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
// the first the server gives.
void ReadContext::fetchChipWithRows(quint32 tag)
{
    const QString id = QString::number(tag);
    const QString &game = m_state.GameCode;
    const bool relay = m_state.EventKind == chip::RelayEventKind;
    const QString terms[] = {QString::fromLatin1(chip::StartTerm), QString::fromLatin1(chip::LapTerm),
                             QString::fromLatin1(chip::IgnoredTerm)};
    // chip::entryBib and chip::legOf as the server reads the bib.
    const QString entryKey = QStringLiteral("concat('0', substring(z.zek, 2, 3))");
    const QString legKey = QStringLiteral("left(z.zek, 1)");
    QString sql =
        QStringLiteral(
            "select z.zek, r.zek, r.class1, r.startedtime, r.FINISHTIME, e.lapn, e.relayn, e.`1lapn`,"
            " (select max(c.`count`) from tag_rec c where c.tcode = ? and c.zek = z.zek and c.term = ?),"
            " (select max(c.`count`) from tag_rec c where c.tcode = ? and c.zek = z.zek and c.term = ?),"
            " (select max(c.`count`) from tag_rec c where c.tcode = ? and c.zek = z.zek and c.term = ?),"
            " (select coalesce(c.`time`, '') from tag_rec c"
            " where c.tcode = ? and c.zek = z.zek and c.term = 'C1' order by c.`time` desc limit 1),"
            " %1, r2.zek, r2.class1, r2.startedtime, r2.FINISHTIME, e2.lapn, e2.relayn, e2.`1lapn`,"
            " (select count(*) from result x where x.tcode = ? and x.zek = %1),"
            " e0.lapn, e0.relayn, e0.`1lapn`, (select count(*) from env w where w.tcode = ? and w.class = "
            "'')")
            .arg(entryKey);
    QStringList values{game, terms[0], game, terms[1], game, terms[2], game, game, game};
    if (relay) {
        sql += QStringLiteral(", %2, m.class1, m.startedtime, m.FINISHTIME,"
                              " (select count(*) from relaymember y where y.tcode = ? and y.tmrzek = %1"
                              " and y.num = %2)")
                   .arg(entryKey, legKey);
        values << game;
    }
    const bool starts = m_pairs || m_span != Span::Alone;
    if (starts) {
        sql += QStringLiteral(", (select concat(count(*), ' ', group_concat(coalesce(t.sec, ''))) from tag t"
                              " where t.tcode = ? and t.st=0 and t.id = ? and t.flg='S')");
        values << game << id;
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
    const Chip chip{!r.empty(), r.text(0)};
    m_chips.insert(tag, chip);
    m_openStarts.remove(tag);
    if (r.empty() || chip.bib.isEmpty())
        return;
    const QVector<QVariant> &row = r.rows.first();
    // An entry row (its key first), its class plan, and how often its join matched.
    const auto keep = [&](QHash<QString, Entry> &entries, const QString &key, int at, bool withPlan) {
        const int found = r.number(at + (withPlan ? 7 : 4));
        if (found > 1)
            return;
        const bool entryFound = found == 1;
        entries.insert(key, {entryFound, r.text(at + 1), r.text(at + 2), r.text(at + 3)});
        // A class of NULL is asked as '' on its own, which the server may match to class 0.
        if (withPlan && entryFound && !row.value(at + 1).isNull())
            m_plans.insert(r.text(at + 1), {r.text(at + 4), r.text(at + 5), r.text(at + 6)});
    };
    const bool entryFound = !row.value(1).isNull();
    m_results.insert(chip.bib, {entryFound, r.text(2), r.text(3), r.text(4)});
    if (entryFound && !row.value(2).isNull())
        m_plans.insert(r.text(2), {r.text(5), r.text(6), r.text(7)});
    // The plan asked for an entry without a class, or without a row.
    if (const int found = r.number(24); found <= 1)
        m_plans.insert(QString(), {r.text(21), r.text(22), r.text(23)});
    qsizetype next = 25;
    // The server's reading of the entry's number is used only where it is the chip path's.
    const QString entry = chip::entryBib(chip.bib);
    if (r.text(12) == entry)
        keep(m_results, entry, 13, true);
    if (relay) {
        if (r.text(12) == entry && r.text(next) == chip::legOf(chip.bib))
            keep(m_members, memberKey(entry, chip::legOf(chip.bib)), next, false);
        next += 5;
    }

    Records &records = m_records[chip.bib];
    records.lastCounts = {
        {terms[0], number(r.text(8))}, {terms[1], number(r.text(9))}, {terms[2], number(r.text(10))}};
    records.latestLap.reset();
    if (!row.value(11).isNull())
        records.latestLap = r.text(11);

    // "count list"; a list the server cut short (group_concat_max_len) is asked on its own.
    if (!starts)
        return;
    QList<quint32> open;
    if (!row.value(next).isNull()) {
        const QString counted = r.text(next);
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
    return *m_results.insert(zek, {!r.empty(), r.text(0), r.text(1), r.text(2)});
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
    return *m_members.insert(key, {!r.empty(), r.text(0), r.text(1), r.text(2)});
}

const ReadContext::ClassPlan &ReadContext::classPlan(const QString &classCode)
{
    if (m_keep)
        if (const auto it = m_plans.constFind(classCode); it != m_plans.constEnd())
            return *it;
    const OdbcConnection::Result r =
        m_dm.query(QStringLiteral("select lapn,relayn,1lapn from env where tcode = ? and class = ?"),
                   {m_state.GameCode, classCode});
    return *m_plans.insert(classCode, {r.text(0), r.text(1), r.text(2)});
}

void ReadContext::startedTimeSet(const QString &zek, const QString &time)
{
    if (const auto it = m_results.find(zek); it != m_results.end() && it->found)
        it->startedTime = time;
}

int ReadContext::lastCount(const QString &bib, const QString &term)
{
    if (m_keep)
        if (const auto it = m_records.constFind(bib); it != m_records.constEnd())
            if (const auto count = it->lastCounts.constFind(term); count != it->lastCounts.constEnd())
                return *count;
    return m_dm
        .query(QStringLiteral("select count from tag_rec where tcode = ? and zek = ? and term = ? "
                              "order by count desc limit 1"),
               {m_state.GameCode, bib, term})
        .number(0);
}

int ReadContext::maxLapCount(const QString &bib)
{
    if (m_keep)
        if (const auto it = m_records.constFind(bib); it != m_records.constEnd())
            return it->lastCounts.value(QString::fromLatin1(chip::LapTerm));
    return m_dm
        .query(QStringLiteral("select max(count) as nowmaxrun from tag_rec where tcode = ? and zek = ? "
                              "and term = 'C1'"),
               {m_state.GameCode, bib})
        .number(0);
}

std::optional<QString> ReadContext::latestLapTime(const QString &bib)
{
    if (m_keep)
        if (const auto it = m_records.constFind(bib); it != m_records.constEnd())
            return it->latestLap;
    const OdbcConnection::Result latest =
        m_dm.query(QStringLiteral("select time from tag_rec where tcode = ? and zek = ? and term = 'C1' "
                                  "order by time desc limit 1"),
                   {m_state.GameCode, bib});
    if (latest.empty())
        return std::nullopt;
    return latest.text(0);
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
    const OdbcConnection::Result open =
        m_dm.query(QStringLiteral("select sec from tag where tcode = ? and st=0 and id = ? and flg='S'"),
                   {m_state.GameCode, QString::number(tag)});
    QList<quint32> starts;
    for (const auto &row : open.rows)
        starts.append(row.value(0).toString().toUInt());
    return starts;
}

// With none open before, the one stored is the list whatever order the server
// would give; after others, the list is asked again.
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
