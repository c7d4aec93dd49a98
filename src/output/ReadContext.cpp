#include "output/ReadContext.h"

#include "core/StationState.h"
#include "database/TDM1.h"

ReadContext::ReadContext(TDM1 &dm, const StationState &state) : m_dm(dm), m_state(state) { }

void ReadContext::startRead(bool keepRows)
{
    m_keep = keepRows;
    m_tag.reset();
    m_results.clear();
    m_members.clear();
    m_plans.clear();
}

const ReadContext::Chip &ReadContext::chip(quint32 tag)
{
    if (m_keep && m_tag == tag)
        return m_chip;
    if (m_keep) {
        fetchChipWithRows(tag);
        return m_chip;
    }
    // Of several rows of one chip, the first as the index gives them, as every lookup of the chip does.
    const OdbcConnection::Result r =
        m_dm.query(QStringLiteral("select zek from tagid_zek where id = ?"), {QString::number(tag)});
    m_tag = tag;
    m_chip = {!r.empty(), r.text(0)};
    return m_chip;
}

// One round trip for the rows most reads need: the chip's row, the result row
// under its bib as registered and that entry's class plan. A bib whose entry
// row lies under another bib (a relay leg) finds that row by its own lookup.
void ReadContext::fetchChipWithRows(quint32 tag)
{
    const OdbcConnection::Result r = m_dm.query(
        QStringLiteral(
            "select z.zek, r.zek, r.class1, r.startedtime, r.FINISHTIME, e.lapn, e.relayn, e.`1lapn`"
            " from tagid_zek z"
            " left join result r on r.tcode = ? and r.zek = z.zek"
            " left join env e on e.tcode = ? and e.class = r.class1"
            " where z.id = ? limit 1"),
        {m_state.GameCode, m_state.GameCode, QString::number(tag)});
    m_tag = tag;
    m_chip = {!r.empty(), r.text(0)};
    if (r.empty() || m_chip.bib.isEmpty())
        return;
    const QVector<QVariant> &row = r.rows.first();
    const bool entryFound = !row.value(1).isNull();
    m_results.insert(m_chip.bib, {entryFound, r.text(2), r.text(3), r.text(4)});
    // A class of NULL is asked as '' on its own, which the server may match to class 0.
    if (entryFound && !row.value(2).isNull())
        m_plans.insert(r.text(2), {r.text(5), r.text(6), r.text(7)});
}

void ReadContext::chipRegistered(quint32 tag, const QString &bib)
{
    m_tag = tag;
    m_chip = {true, bib};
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
    const QString key = tmrzek + QLatin1Char('\n') + leg;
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

int ReadContext::number(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    return ok ? n : 0;
}
