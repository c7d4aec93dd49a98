#include "database/AnswerCache.h"

#include <QRegularExpression>

namespace {

const QRegularExpression::PatternOptions Options =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

} // namespace

QString AnswerCache::selectTable(const QString &sql)
{
    // One SELECT over one named table; anything after the name starts with a clause.
    static const QRegularExpression select(
        QStringLiteral("^\\s*select\\s.*?\\sfrom\\s+`?(\\w+)`?(\\s+(where|order|group|limit)\\b.*|\\s*)$"), Options);
    // Words that would make the answer depend on more than the snapshot of that table.
    static const QRegularExpression other(
        QStringLiteral("\\b(join|union|for\\s+update|lock\\s+in|into|now|curdate|curtime|current_\\w+|"
                       "unix_timestamp|utc_\\w+|localtime\\w*|sysdate|rand|uuid\\w*|connection_id|last_insert_id|"
                       "found_rows|row_count|sleep|benchmark|get_lock|nextval|lastval)\\b|\\(\\s*select\\b"),
        Options);
    const auto m = select.match(sql);
    if (!m.hasMatch() || other.match(sql).hasMatch())
        return {};
    // A second FROM is a subquery or a derived table.
    static const QRegularExpression from(QStringLiteral("\\bfrom\\b"), Options);
    if (sql.count(from) != 1)
        return {};
    return m.captured(1).toLower();
}

QString AnswerCache::writtenTable(const QString &sql)
{
    static const QRegularExpression write(
        QStringLiteral("^\\s*(insert\\s+(ignore\\s+)?into|replace\\s+into|update|delete\\s+from)\\s+`?(\\w+)`?[\\s(]"),
        Options);
    const auto m = write.match(sql);
    return m.hasMatch() ? m.captured(3).toLower() : QString();
}

const AnswerCache::Answer *AnswerCache::find(const QString &sql) const
{
    const auto it = m_answers.constFind(sql);
    return it == m_answers.constEnd() ? nullptr : &it->answer;
}

void AnswerCache::keep(const QString &sql, const Answer &answer)
{
    const QString table = selectTable(sql);
    if (!table.isEmpty())
        m_answers.insert(sql, {table, answer});
}

void AnswerCache::wrote(const QString &sql)
{
    // A SELECT that puts nothing anywhere changes nothing.
    static const QRegularExpression reading(QStringLiteral("^\\s*select\\b"), Options);
    static const QRegularExpression into(QStringLiteral("\\binto\\b"), Options);
    if (m_answers.isEmpty() || (reading.match(sql).hasMatch() && !into.match(sql).hasMatch()))
        return;
    const QString table = writtenTable(sql);
    if (table.isEmpty()) {
        m_answers.clear();
        return;
    }
    for (auto it = m_answers.begin(); it != m_answers.end();)
        it = it->table == table ? m_answers.erase(it) : std::next(it);
}
