/*
 * Builds the text lines of the timer-line port from a bib, a term and a time, and turns a finished
 * line into bytes for the output port CommX1. Run times are cut to tenths and padded to a fixed
 * width of ten characters. Lines for recorded passings take their CR and LF from the callers,
 * while the hand-sent FIN lines always end with CR alone.
 */
#include "output/TimerLines.h"

#include "core/Cp932.h"
#include "output/CommX/CommX.h"

#include "core/TimeValues.h"

namespace {

// 360,000,000 ms, the first run time whose hours no longer fit the two-digit hour field.
constexpr qint64 HundredHoursMs = 100LL * 3600 * 1000;

QString twoDigits(qint64 value)
{
    // rightJustified pads but never truncates; the callers only pass seconds and minutes below 60
    // and hours below 100.
    return QString::number(value).rightJustified(2, u'0');
}

QString withLineEnd(QString line, bool cr, bool lf)
{
    if (cr)
        line += u'\r';
    if (lf)
        line += u'\n';
    return line;
}

} // namespace

QString FormatRunTime(qint64 ms)
{
    if (ms < 0 || ms >= HundredHoursMs)
        return QStringLiteral("--:--:--.-");
    // Integer division truncates: 3,725,600 ms and 3,725,699 ms both give tenths 6, seconds 5,
    // minutes 2, hours 1, so "01:02:05.6".
    qint64 x = ms / 100;
    const qint64 tenths = x % 10;
    x /= 10;
    const qint64 seconds = x % 60;
    x /= 60;
    const qint64 minutes = x % 60;
    const qint64 hours = x / 60;
    const QString tail = twoDigits(seconds) + u'.' + QString::number(tenths);
    if (hours != 0)
        return twoDigits(hours) + u':' + twoDigits(minutes) + u':' + tail;
    if (minutes != 0)
        return QStringLiteral("   ") + twoDigits(minutes) + u':' + tail;
    if (seconds != 0)
        return QStringLiteral("      ") + tail;
    return QStringLiteral("       0.") + QString::number(tenths);
}

QString TimerLine(const QString &bib, const QString &term, qint32 passingMs, bool cr, bool lf)
{
    // For "C1" the suffix ends with the bib's first character; an empty bib leaves just " 0".
    const QString suffix = term == QLatin1String("C1") ? QStringLiteral(" 0") + bib.left(1) : QStringLiteral(" 01");
    return withLineEnd(u' ' + bib + u' ' + term + QStringLiteral("  ") + TimeText(passingMs) + suffix, cr, lf);
}

QString RunTimeLine(const QString &bib, qint64 runMs, bool cr, bool lf)
{
    return withLineEnd(u' ' + bib + QStringLiteral(" RT  ") + FormatRunTime(runMs) + QStringLiteral(" 01"), cr, lf);
}

QString FinLine(const QString &zek, const QString &term, const QString &time)
{
    return u' ' + zek + u' ' + term + QStringLiteral("  ") + time + QStringLiteral(" 00\r");
}

QString FinRunTimeLine(const QString &zek, qint64 run)
{
    return u' ' + zek + QStringLiteral(" RT  ") + ElapsedText(run) + QStringLiteral(" 01\r");
}

QByteArray TimerLineBytes(const QString &line)
{
    return toCp932(line);
}

bool SendTimerLine(TCommX &commX1, const QString &line, quint64 &text)
{
    return commX1.SendText(TimerLineBytes(line), text);
}
