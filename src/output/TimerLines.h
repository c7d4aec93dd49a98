#pragma once
// The text lines the station sends on the timer-line output port, in the line
// format of a timer device. Pure builders: the callers decide what is sent when.

#include <QByteArray>
#include <QString>

class TCommX;

// Run time in milliseconds as 10 characters with tenths, truncated:
// "01:02:05.6", "   23:45.6", "      05.3", "       0.3".
// A negative run time or one of 100 hours or more gives "--:--:--.-".
QString FormatRunTime(qint64 ms);

// " <bib> <term>  <TimeText>" then " 0" and the bib's first character for "C1",
// " 01" for any other term; then CR and LF as asked (CR first).
QString TimerLine(const QString &bib, const QString &term, qint32 passingMs, bool cr, bool lf);

// " <bib> RT  <FormatRunTime>" " 01", then CR and LF as asked.
QString RunTimeLine(const QString &bib, qint64 runMs, bool cr, bool lf);

// A finish line sent by hand: " <zek> <term>  <time> 00" and CR, whatever the
// CR and LF settings, with the stored term and time as they are.
QString FinLine(const QString &zek, const QString &term, const QString &time);

// Its run time line: " <zek> RT  <ElapsedText(run)> 01" and CR; run in ten-thousandths.
QString FinRunTimeLine(const QString &zek, qint64 run);

// The bytes of a line on the port: code page 932, like the race database the bib
// comes from, so a bib leaves as it is stored.
QByteArray TimerLineBytes(const QString &line);

// Hands a line to the output port CommX1 in its bytes (TimerLineBytes): the one
// way a line reaches the port, taken by the outbox's port for every sender.
// text: the port's name of the line, for its OnTextDone; set before the port
// queues any block, 0 for a line without bytes. False when the port did not
// take the line.
bool SendTimerLine(TCommX &commX1, const QString &line, quint64 &text);
