/*
 * Converts between reader milliseconds, 13-character time texts and ten-thousandths of a second,
 * and reads minimum lap texts. The strict readers (TimeTextValue, MinLapToMs) check the text's
 * shape and return 0 for a wrong one, while the lenient readers take whatever fields a shorter
 * text reaches. Every reader takes fields at fixed positions of the hh:mm:ss.ffff layout through
 * one local decimal parser, which accepts one leading sign and the digits 0-9 only.
 */
#include "core/TimeValues.h"

#include <QDir>

#include <limits>
#include <optional>

namespace {

constexpr qint32 DayMs = 86400000;

// printf "%.Nd": at least `digits` digits, a minus sign in front of the padding.
QString padded(qint64 value, int digits)
{
    // Pads the magnitude and then puts the sign in front: padded(-1, 2) gives "-01" and padded(7,
    // 3) gives "007".
    const QString magnitude = QString::number(value < 0 ? -value : value).rightJustified(digits, u'0');
    return value < 0 ? u'-' + magnitude : magnitude;
}

bool allDigits(QStringView text)
{
    // An empty text is not a number, which also makes decimal reject a lone sign.
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

// A signed decimal integer filling the whole text. Callers pass at most four
// characters, so the value cannot overflow.
std::optional<qint64> decimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (!allDigits(text))
        return std::nullopt;
    qint64 value = 0;
    for (const QChar c : text)
        value = value * 10 + (c.unicode() - u'0');
    return negative ? -value : value;
}

qint64 decimalOr0(QStringView text)
{
    return decimal(text).value_or(0);
}

// Hours, minutes and seconds of a time text as far as the text reaches them.
qint64 clockSeconds(QStringView text)
{
    // A short text keeps the fields it reaches: "12:34" gives 12 hours, 34 minutes and 0 seconds,
    // which is 45240.
    const qint64 hours = text.size() >= 2 ? decimalOr0(text.mid(0, 2)) : 0;
    const qint64 minutes = text.size() >= 5 ? decimalOr0(text.mid(3, 2)) : 0;
    const qint64 seconds = text.size() >= 8 ? decimalOr0(text.mid(6, 2)) : 0;
    return (hours * 60 + minutes) * 60 + seconds;
}

// The decimals from character 10 on, cut to `places` and scaled to that many places.
qint64 scaledDecimals(QStringView text, qsizetype places)
{
    if (text.size() < 10)
        return 0;
    // The digits start after the point at index 8. With three places, "12:34:56.78" reads "78" and
    // scales it to 780; with four places it scales it to 7800.
    const QStringView digits = text.mid(9, places);
    const auto value = decimal(digits);
    if (!value)
        return 0;
    qint64 scaled = *value;
    for (qsizetype i = digits.size(); i < places; ++i)
        scaled *= 10;
    return scaled;
}

} // namespace

QString TimeText(qint32 ms)
{
    qint64 t = ms;
    // Only values above a day wrap, so 86400000 stays as it is and prints as 24:00:00.0000, while
    // 90000000 becomes 3600000, "01:00:00.0000".
    if (t > DayMs)
        t %= DayMs;
    // 3723456 ms splits into 456 ms, 3 s, 2 min and 1 h, which gives "01:02:03.4560"; the appended
    // 0 is the fourth decimal.
    const qint64 millis = t % 1000;
    t /= 1000;
    const qint64 seconds = t % 60;
    t /= 60;
    const qint64 minutes = t % 60;
    const qint64 hours = t / 60;
    return padded(hours, 2) + u':' + padded(minutes, 2) + u':' + padded(seconds, 2) + u'.'
        + padded(millis, 3) + u'0';
}

qint64 TimeTextValue(const QString &text)
{
    const qsizetype point = text.indexOf(u'.');
    if (point < 0)
        return 0;
    QString s = text;
    // Pads the decimals to four so that the text can be checked as 13 characters: "12:34:56.7"
    // becomes "12:34:56.7000".
    switch (text.size() - point - 1) {
    case 1:
        s += QStringLiteral("000");
        break;
    case 2:
        s += QStringLiteral("00");
        break;
    case 3:
        s += u'0';
        break;
    case 4:
        break;
    default:
        return 0;
    }
    // Surrounding blanks do not count, so a right-aligned elapsed text such as "      12.3456"
    // trims to 7 characters and gives 0.
    if (s.trimmed().size() != 13)
        return 0;

    const QStringView view(s);
    const qint64 seconds = decimalOr0(view.mid(0, 2)) * 3600 + decimalOr0(view.mid(3, 2)) * 60
        + decimalOr0(view.mid(6, 2));
    const QStringView fraction = view.mid(9, 4);
    // The seconds and the fraction are read as one number, "<seconds><ffff>":
    // the fraction's digits continue the seconds' decimal text, sign included.
    const auto notAnInteger = [&] {
        return ConversionError(QStringLiteral("'%1%2' is not a valid integer value")
                                   .arg(QString::number(seconds), fraction.toString())
                                   .toStdString());
    };
    if (!allDigits(fraction))
        throw notAnInteger();
    const qint64 f = *decimal(fraction);
    // In the example, 45296 seconds and the fraction 7000 give 452967000. A negative seconds total
    // subtracts the fraction, so the sign covers the whole number.
    const qint64 value = seconds < 0 ? seconds * 10000 - f : seconds * 10000 + f;
    // Hours up to 99 can pass this limit: "99:00:00.0000" is 3564000000, which is beyond the
    // 32-bit maximum, so it throws.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw notAnInteger();
    return value;
}

QString ElapsedText(qint64 value)
{
    // The remainder becomes four decimal digits: 123456 gives the fraction "3456" and 12 whole
    // seconds, written as "      12.3456".
    const QString fraction = padded(value % 10000, 2).rightJustified(4, u'0');
    qint64 v = value / 10000;
    if (v < 10)
        return QStringLiteral("       ") + QString::number(v) + u'.' + fraction;
    if (v < 60)
        return QStringLiteral("      ") + QString::number(v) + u'.' + fraction;

    // From 60 seconds on, the seconds get two digits and the minutes lead: 600000 is 60 s, written
    // as "   1:00.0000".
    const QString seconds = padded(v % 60, 2);
    v /= 60;
    if (v < 10)
        return QStringLiteral("    ") + QString::number(v) + u':' + seconds + u'.' + fraction;
    if (v < 60)
        return QStringLiteral("   ") + QString::number(v) + u':' + seconds + u'.' + fraction;

    const QString minutes = padded(v % 60, 2);
    v /= 60;
    const QString rest = u':' + minutes + u':' + seconds + u'.' + fraction;
    if (v < 10)
        return u' ' + QString::number(v) + rest;
    return padded(v, 2) + rest;
}

QString WithTrailingBackslash(const QString &path)
{
    const QChar separator = QDir::separator();
    return path.endsWith(separator) ? path : path + separator;
}

qint64 TimeTextToUnits(const QString &text)
{
    // Both lenient readers share clockSeconds: "12:34:56.78" gives 452967800 units here and
    // 45296780 ms in StartTextToMs.
    return clockSeconds(text) * 10000 + scaledDecimals(text, 4);
}

qint64 StartTextToMs(const QString &text)
{
    return clockSeconds(text) * 1000 + scaledDecimals(text, 3);
}

qint64 MinLapToMs(const QString &text)
{
    const QStringView t(text);
    // The colons must sit at 2 and 5. A text of nine characters, one with anything but a point at
    // 8, or one longer than 12 characters gives 0.
    if (t.size() < 6 || t[2] != u':' || t[5] != u':')
        return 0;
    if (t.size() == 9 || (t.size() >= 10 && t[8] != u'.') || t.size() >= 13)
        return 0;

    const auto hours = decimal(t.mid(0, 2));
    const auto minutes = decimal(t.mid(3, 2));
    const auto seconds = decimal(t.mid(6, 2));
    if (!hours || !minutes || !seconds)
        return 0;
    qint64 millis = 0;
    if (t.size() > 8) {
        const auto digits = decimal(t.mid(9));
        if (!digits)
            return 0;
        // 10 characters hold tenths, 11 hundredths, 12 thousandths.
        millis = *digits * (t.size() == 10 ? 100 : t.size() == 11 ? 10 : 1);
    }
    // "00:01:30.5" gives 90 seconds, which is 90000 ms, plus 500 for the tenths: 90500.
    return ((*hours * 60 + *minutes) * 60 + *seconds) * 1000 + millis;
}
