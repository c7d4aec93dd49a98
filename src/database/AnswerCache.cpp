#include "database/AnswerCache.h"

#include "core/Cp932.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

const QRegularExpression::PatternOptions Options =
    QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

// White space as the server reads it, and a bare name as the station writes one.
const QString Space = QStringLiteral("[ \\t\\r\\n]");
const QString BareName = QStringLiteral("[a-z0-9_]+");

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isWordByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Shift-JIS, the connection's character set: a lead byte and a trail byte are
// one character, whose trail may be a backslash to the eye.
bool isSjisLead(uchar c)
{
    return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc);
}

bool isSjisTrail(uchar c)
{
    return (c >= 0x40 && c <= 0x7e) || (c >= 0x80 && c <= 0xfc);
}

// The end of the single-quoted literal that starts at start, read as the
// server reads it: a character of two bytes is skipped whole, a backslash takes
// the next byte with it, a doubled quote is a quote; -1 when it does not end.
qsizetype literalEnd(const QByteArray &s, qsizetype start)
{
    const qsizetype n = s.size();
    for (qsizetype i = start + 1; i < n;) {
        const auto c = uchar(s[i]);
        if (isSjisLead(c) && i + 1 < n && isSjisTrail(uchar(s[i + 1])))
            i += 2;
        else if (c == '\\')
            i += 2;
        else if (c != '\'')
            ++i;
        else if (i + 1 < n && s[i + 1] == '\'')
            i += 2;
        else
            return i + 1;
    }
    return -1;
}

// A WHERE clause as the statement's bytes, with its spacing evened out outside
// literals: each run of white space becomes one space, and none is kept around
// a lone '=' (not part of <=, >=, !=, :=, <=>). The literals stay byte for byte,
// so two clauses with the same key are the same tokens. Nullopt for what is
// not read here the way the server reads it, or ends more than a WHERE:
// comments, double quotes, backticks, variables, other clauses.
std::optional<QByteArray> evenedWhere(const QString &where)
{
    static const QSet<QByteArray> otherClauses{"order",  "group", "having",    "limit", "procedure", "into",
                                               "for",    "lock",  "window",    "union", "intersect", "except",
                                               "offset", "fetch", "returning", "from",  "select",    "join"};
    QString missing;
    const QByteArray in = toCp932(where, &missing);
    if (!missing.isEmpty())
        return std::nullopt;
    QByteArray out;
    bool spaced = false;
    bool afterLoneEquals = false;
    const auto append = [&](QByteArrayView token, bool loneEquals) {
        if (spaced && !out.isEmpty() && !afterLoneEquals && !loneEquals)
            out += ' ';
        out += token;
        spaced = false;
        afterLoneEquals = loneEquals;
    };
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n;) {
        const char c = in[i];
        if (isSpace(c)) {
            spaced = true;
            ++i;
        } else if (c == '\'') {
            const qsizetype end = literalEnd(in, i);
            if (end < 0)
                return std::nullopt;
            append(QByteArrayView(in).sliced(i, end - i), false);
            i = end;
        } else if (isWordByte(c)) {
            qsizetype end = i;
            while (end < n && isWordByte(in[end]))
                ++end;
            const QByteArray word = in.mid(i, end - i);
            if (otherClauses.contains(word.toLower()))
                return std::nullopt;
            append(word, false);
            i = end;
        } else if (c == '=') {
            qsizetype next = i + 1;
            while (next < n && isSpace(in[next]))
                ++next;
            const char before = out.isEmpty() ? ' ' : out.back();
            const char after = next < n ? in[next] : ' ';
            const bool lone =
                !QByteArrayView("<>!:=").contains(before) && !QByteArrayView("<>=").contains(after);
            append(QByteArrayView(in).sliced(i, 1), lone);
            ++i;
        } else if (uchar(c) >= 0x80 || QByteArrayView("\"`#;@?{}\\").contains(c)
                   || (i + 1 < n && ((c == '-' && in[i + 1] == '-') || (c == '/' && in[i + 1] == '*')))) {
            return std::nullopt;
        } else {
            append(QByteArrayView(in).sliced(i, 1), false);
            ++i;
        }
    }
    return out;
}

// The key of a table's row answers: the table as written (table names are
// case-sensitive on this server's file systems) and the evened WHERE.
std::optional<QByteArray> rowKey(const QString &table, const QString &where)
{
    const std::optional<QByteArray> evened = evenedWhere(where);
    if (!evened)
        return std::nullopt;
    return table.toLatin1() + ' ' + *evened;
}

// A name in a list of bare columns that the server reads as something else: a
// number, or a word of the statement's own.
bool isColumnName(const QString &name)
{
    static const QRegularExpression number(QStringLiteral("^(\\d+(e\\d*)?|0x[0-9a-f]*|0b[01]*)$"), Options);
    static const QStringList wordList =
        QStringLiteral(
            "select from where as distinct all null true false default not and or xor div mod like regexp "
            "rlike is in between case when then else end binary interval exists order group having limit "
            "into for union join on using user sysdate rownum _rowid")
            .split(QLatin1Char(' '));
    static const QSet<QString> words(wordList.cbegin(), wordList.cend());
    return !number.match(name).hasMatch() && !words.contains(name.toLower());
}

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
    if (table.isEmpty())
        return;
    m_answers.insert(sql, {table, answer});
    // A whole row asked by the station itself serves later column lists too.
    static const QRegularExpression star(
        QStringLiteral("^%1*select%1+\\*%1+from%1+(%2)%1+(where\\b.*)$").arg(Space, BareName), Options);
    if (const auto m = star.match(sql); m.hasMatch()) {
        if (const std::optional<QByteArray> key = rowKey(m.captured(1), m.captured(2)))
            m_rows.insert(*key, answer.rows.size() > 1 ? Row{table, true, {}} : Row{table, false, answer});
    }
}

std::optional<AnswerCache::Answer> AnswerCache::fromRow(const QString &sql, const FetchRow &fetchRow)
{
    static const QString listItem = QStringLiteral("%1(%2+as%2+%1)?").arg(BareName, Space);
    static const QRegularExpression list(
        QStringLiteral("^%1*select%1+(%2(%1*,%1*%2)*)%1+from%1+(%3)%1+(where\\b.*)$")
            .arg(Space, listItem, BareName),
        Options);
    static const QRegularExpression item(QStringLiteral("^(%1)(%2+as%2+(%1))?$").arg(BareName, Space),
                                         Options);
    const auto m = list.match(sql);
    const QString table = m.hasMatch() ? selectTable(sql) : QString();
    if (table.isEmpty())
        return std::nullopt;
    QStringList columns;
    QStringList names;
    for (const QString &part : m.captured(1).split(QLatin1Char(','))) {
        const auto i = item.match(part.trimmed());
        const QString name = i.captured(3).isEmpty() ? i.captured(1) : i.captured(3);
        if (!isColumnName(i.captured(1)) || !isColumnName(name))
            return std::nullopt;
        columns << i.captured(1);
        names << name;
    }
    const QString tableAsWritten = m.captured(5);
    const QString where = m.captured(6);
    const std::optional<QByteArray> key = rowKey(tableAsWritten, where);
    if (!key)
        return std::nullopt;

    // Under REPEATABLE READ every plain SELECT of the transaction reads the same
    // snapshot, so this WHERE finds the same rows whatever the column list. When
    // it finds at most one, the asked columns are exactly that row's values. With
    // more, the server could return them in another order for another column
    // list (another index may serve it), so such an answer is not used; two rows
    // are enough to tell.
    auto row = m_rows.constFind(*key);
    if (row == m_rows.constEnd()) {
        const std::optional<Answer> whole = fetchRow(QStringLiteral("select * from ") + tableAsWritten
                                                     + QLatin1Char(' ') + where + QStringLiteral(" limit 2"));
        if (!whole)
            return std::nullopt;
        row = m_rows.insert(*key, whole->rows.size() > 1 ? Row{table, true, {}} : Row{table, false, *whole});
    }
    if (row->many)
        return std::nullopt;
    QVector<qsizetype> at;
    for (const QString &column : std::as_const(columns)) {
        const auto found =
            std::find_if(row->answer.columns.cbegin(), row->answer.columns.cend(),
                         [&column](const QString &c) { return c.compare(column, Qt::CaseInsensitive) == 0; });
        // Not in the row: the server's own answer, or its error, is the one to give.
        if (found == row->answer.columns.cend())
            return std::nullopt;
        at << (found - row->answer.columns.cbegin());
    }
    Answer answer{names, {}};
    for (const QVector<QVariant> &values : std::as_const(row->answer.rows)) {
        QVector<QVariant> projected;
        for (const qsizetype i : std::as_const(at))
            projected << values[i];
        answer.rows << projected;
    }
    keep(sql, answer);
    return answer;
}

void AnswerCache::wrote(const QString &sql)
{
    // A SELECT that puts nothing anywhere changes nothing.
    static const QRegularExpression reading(QStringLiteral("^\\s*select\\b"), Options);
    static const QRegularExpression into(QStringLiteral("\\binto\\b"), Options);
    if ((m_answers.isEmpty() && m_rows.isEmpty())
        || (reading.match(sql).hasMatch() && !into.match(sql).hasMatch()))
        return;
    const QString table = writtenTable(sql);
    if (table.isEmpty()) {
        clear();
        return;
    }
    for (auto it = m_answers.begin(); it != m_answers.end();)
        it = it->table == table ? m_answers.erase(it) : std::next(it);
    for (auto it = m_rows.begin(); it != m_rows.end();)
        it = it->table == table ? m_rows.erase(it) : std::next(it);
}
