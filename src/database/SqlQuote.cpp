/*
 * Copies the value one character at a time, swapping each character that could end or corrupt a
 * single-quoted MariaDB literal for its escape sequence.
 */
#include "database/SqlQuote.h"

QString sqlText(const QString &value)
{
    QString out;
    // Only a lower bound: each escape adds a character, so the string may still grow.
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        // A quote is doubled rather than backslashed, so it's becomes it''s.
        case '\'': out += QLatin1String("''"); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case 0: out += QLatin1String("\\0"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case 0x1a: out += QLatin1String("\\Z"); break;
        default: out += c;
        }
    }
    return out;
}
