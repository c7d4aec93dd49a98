#pragma once

#include <QByteArray>
#include <QString>

// Code page 932 (Shift-JIS with the Windows extensions: ①, ㎞, Ⅱ, ㈱, 髙, ～),
// the bytes of the race database's text, of the event log and of the timer lines.
//
// Characters that have no code page 932 form become '?', as Windows makes them;
// missing, when given, receives those characters.
QByteArray toCp932(const QString &text, QString *missing = nullptr);
QString fromCp932(const QByteArray &bytes);
