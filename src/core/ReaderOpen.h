#pragma once
// The running tournament and the processing method decide every read the open
// reader takes, in the chip path's thread: the operator changes them only while
// the reader is closed.

#include <QString>

#include <functional>

class DialogService;

// Whether the tag reader is open (from a successful Open until its Close is done).
using ReaderOpen = std::function<bool()>;

// What the operator is told when a change waits for the reader to close.
inline const QString ReaderOpenRefusal =
    QStringLiteral("リーダーがオープン中のため変更できません。リーダーを閉じてから変更してください。");

// True, once the operator has been told, when the reader is open: the change
// asked for does not take effect.
bool refusedWhileReaderOpen(const ReaderOpen &readerOpen, DialogService &dialogs);
