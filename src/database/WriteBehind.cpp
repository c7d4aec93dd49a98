#include "database/WriteBehind.h"

#include "database/AnswerCache.h"

namespace {

struct Token
{
    enum Kind { Word, Name, Number, Text, Mark, End } kind;
    qsizetype begin;
    qsizetype end;
    QString word; // Word: lower case; Name: without its backticks; Mark: the character
};

bool isWordChar(QChar c)
{
    return (c.unicode() < 128 && c.isLetterOrNumber()) || c == u'_' || c == u'$';
}

// The statement's tokens; false for anything the rules below do not need to
// understand (comments, double quotes, variables, placeholders, non-ASCII
// outside a quoted text, a ';' that is not the last character).
bool tokenize(const QString &sql, QList<Token> &tokens)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = sql[i];
        if (c.unicode() < 128 && c.isSpace()) {
            ++i;
            continue;
        }
        const qsizetype begin = i;
        if (c == u'\'') {
            for (++i;; ++i) {
                if (i >= n)
                    return false;
                if (sql[i] == u'\\') {
                    ++i;
                } else if (sql[i] == u'\'') {
                    if (i + 1 < n && sql[i + 1] == u'\'')
                        ++i;
                    else
                        break;
                }
            }
            tokens.append({Token::Text, begin, ++i, {}});
        } else if (c == u'`') {
            const qsizetype close = sql.indexOf(u'`', i + 1);
            if (close < 0)
                return false;
            i = close + 1;
            tokens.append({Token::Name, begin, i, sql.mid(begin + 1, close - begin - 1).toLower()});
        } else if (isWordChar(c)) {
            while (i < n && isWordChar(sql[i]))
                ++i;
            const QString word = sql.mid(begin, i - begin).toLower();
            bool number = true;
            for (const QChar d : word)
                number = number && d.isDigit();
            // A decimal fraction; an exponent or a hexadecimal literal stays a word and is not accepted.
            if (number && i + 1 < n && sql[i] == u'.' && sql[i + 1].isDigit()) {
                for (++i; i < n && sql[i].isDigit(); ++i) { }
                if (i < n && isWordChar(sql[i]))
                    return false;
            }
            tokens.append({number ? Token::Number : Token::Word, begin, i, word});
        } else if (c.unicode() < 128 && QStringLiteral("(),=<>!+-*/%.;").contains(c)) {
            // "--" starts a comment; "/*" too.
            if ((c == u'-' || c == u'/') && i + 1 < n && (sql[i + 1] == u'-' || sql[i + 1] == u'*'))
                return false;
            ++i;
            tokens.append({Token::Mark, begin, i, QString(c)});
        } else {
            return false;
        }
    }
    // One trailing ';' ends the statement; any other is a second statement.
    for (qsizetype t = 0; t < tokens.size(); ++t)
        if (tokens[t].kind == Token::Mark && tokens[t].word == u';' && t + 1 != tokens.size())
            return false;
    if (!tokens.isEmpty() && tokens.last().kind == Token::Mark && tokens.last().word == u';')
        tokens.removeLast();
    tokens.append({Token::End, n, n, {}});
    return true;
}

class Reader
{
public:
    explicit Reader(const QList<Token> &tokens) : m_tokens(tokens) { }
    const Token &peek(int ahead = 0) const { return m_tokens[qMin(m_at + ahead, m_tokens.size() - 1)]; }
    qsizetype at() const { return m_at; }
    bool word(const char *w)
    {
        if (peek().kind != Token::Word || peek().word != QLatin1String(w))
            return false;
        ++m_at;
        return true;
    }
    bool mark(char m)
    {
        if (peek().kind != Token::Mark || peek().word != QLatin1Char(m))
            return false;
        ++m_at;
        return true;
    }
    // A table or column name, lower case; empty when the next token is none.
    QString name()
    {
        const Token &t = peek();
        if (t.kind != Token::Word && t.kind != Token::Name)
            return {};
        ++m_at;
        return t.word;
    }
    // A quoted text, a number (signed or not) or NULL.
    bool literal()
    {
        const bool sign = peek().kind == Token::Mark && (peek().word == u'-' || peek().word == u'+');
        if (sign && peek(1).kind == Token::Number) {
            m_at += 2;
            return true;
        }
        if (peek().kind == Token::Text || peek().kind == Token::Number) {
            ++m_at;
            return true;
        }
        return word("null");
    }
    bool atEnd() const { return peek().kind == Token::End; }

private:
    const QList<Token> &m_tokens;
    qsizetype m_at = 0;
};

// A WHERE of columns, literals, operators, AND/OR/NOT, IN lists and brackets:
// nothing whose value could change between its issue and its sending.
bool plainCondition(const QList<Token> &tokens, qsizetype from)
{
    // Clauses that are not conditions, subqueries, and the time or user of the statement.
    const auto refused = [](const QString &w) {
        return w == u"select" || w == u"order" || w == u"limit" || w == u"returning"
            || w.startsWith(u"current_") || w.startsWith(u"utc_") || w.startsWith(u"localtime");
    };
    static const QStringList beforeBracket{QStringLiteral("and"), QStringLiteral("or"), QStringLiteral("not"),
                                           QStringLiteral("in"), QStringLiteral("xor")};
    for (qsizetype t = from; tokens[t].kind != Token::End; ++t) {
        const Token &token = tokens[t];
        if (token.kind == Token::Word && refused(token.word))
            return false;
        // A name before a bracket calls a function.
        const bool opens = tokens[t + 1].kind == Token::Mark && tokens[t + 1].word == u'(';
        if (opens
            && (token.kind == Token::Name
                || (token.kind == Token::Word && !beforeBracket.contains(token.word))))
            return false;
    }
    return true;
}

} // namespace

bool WriteBehind::parse(const QString &sql, Write &write)
{
    // The quick look first: most statements that are not writes end here.
    const QString table = AnswerCache::writtenTable(sql);
    if (table.isEmpty())
        return false;
    QList<Token> tokens;
    if (!tokenize(sql, tokens))
        return false;
    Reader r(tokens);
    if (r.word("insert")) {
        if (!r.word("into") || r.name() != table)
            return false;
        if (r.mark('(')) {
            do {
                if (r.name().isEmpty())
                    return false;
            } while (r.mark(','));
            if (!r.mark(')'))
                return false;
        }
        const Token &values = r.peek();
        if (!r.word("values") && !r.word("value"))
            return false;
        write.insertHead = sql.left(values.begin);
        do {
            const qsizetype begin = r.peek().begin;
            if (!r.mark('('))
                return false;
            do {
                if (!r.literal())
                    return false;
            } while (r.mark(','));
            const qsizetype end = r.peek().end;
            if (!r.mark(')'))
                return false;
            write.rows.append(sql.mid(begin, end - begin));
        } while (r.mark(','));
        // ON DUPLICATE KEY UPDATE, RETURNING and the like are not plain.
        if (!r.atEnd())
            return false;
    } else if (r.word("update")) {
        if (r.name() != table || !r.word("set"))
            return false;
        int columns = 0;
        do {
            write.column = r.name();
            if (write.column.isEmpty() || !r.mark('=') || !r.literal())
                return false;
            ++columns;
        } while (r.mark(','));
        if (columns != 1)
            write.column.clear();
        if (!r.atEnd()) {
            if (!r.word("where") || r.atEnd())
                return false;
            const qsizetype from = r.at();
            if (!plainCondition(tokens, from))
                return false;
            const qsizetype begin = tokens[from].begin;
            write.where = sql.mid(begin, tokens[tokens.size() - 2].end - begin);
            // A WHERE that reads the column may match other rows once it has changed.
            for (qsizetype t = from; tokens[t].kind != Token::End; ++t)
                if ((tokens[t].kind == Token::Word || tokens[t].kind == Token::Name)
                    && tokens[t].word == write.column)
                    write.column.clear();
        }
    } else {
        return false;
    }
    write.table = table;
    write.sql = sql;
    return true;
}

bool WriteBehind::defer(const QString &sql)
{
    Write write;
    if (!parse(sql, write))
        return false;
    if (!write.column.isEmpty()) {
        for (qsizetype i = m_queue.size() - 1; i >= 0; --i) {
            const Write &before = m_queue[i];
            if (before.table != write.table)
                continue;
            if (before.column == write.column && before.where == write.where)
                m_queue.removeAt(i);
            break;
        }
    }
    m_queue.append(write);
    return true;
}

QStringList WriteBehind::takeFor(const QString &table)
{
    QList<Write> taken;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->table == table) {
            taken.append(std::move(*it));
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    return merged(taken);
}

QStringList WriteBehind::takeAll()
{
    const QStringList all = merged(m_queue);
    m_queue.clear();
    return all;
}

QStringList WriteBehind::merged(const QList<Write> &writes)
{
    QStringList statements;
    for (qsizetype i = 0; i < writes.size();) {
        const Write &first = writes[i];
        qsizetype next = i + 1;
        if (!first.insertHead.isEmpty())
            while (next < writes.size() && writes[next].table == first.table
                   && writes[next].insertHead == first.insertHead)
                ++next;
        if (next == i + 1) {
            // A statement on its own goes out as it was issued.
            statements.append(first.sql);
        } else {
            QStringList rows;
            for (qsizetype k = i; k < next; ++k)
                rows.append(writes[k].rows);
            statements.append(first.insertHead + QStringLiteral("values ") + rows.join(u','));
        }
        i = next;
    }
    return statements;
}
