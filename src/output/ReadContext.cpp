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
    // Of several rows of one chip, the first as the index gives them, as every lookup of the chip does.
    const OdbcConnection::Result r =
        m_dm.query(QStringLiteral("select zek from tagid_zek where id = ?"), {QString::number(tag)});
    m_tag = tag;
    m_chip = {!r.empty(), r.text(0)};
    return m_chip;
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
