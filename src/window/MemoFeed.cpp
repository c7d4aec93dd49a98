#include "window/MemoFeed.h"

#include <QPlainTextEdit>
#include <QTimer>

MemoFeed::MemoFeed(QPlainTextEdit &memo, QObject *parent)
    : QObject(parent), m_memo(memo)
{
    m_memo.setMaximumBlockCount(LineLimit);
    // Nobody undoes a memo line; the undo history would grow without end.
    m_memo.setUndoRedoEnabled(false);
}

void MemoFeed::append(const QString &line)
{
    if (m_pending.isEmpty())
        QTimer::singleShot(0, this, &MemoFeed::flush);
    m_pending.append(line);
}

void MemoFeed::flush()
{
    if (m_pending.isEmpty())
        return;
    // Only the lines the memo keeps are drawn.
    const qsizetype from = qMax<qsizetype>(0, m_pending.size() - LineLimit);
    m_memo.appendPlainText(m_pending.sliced(from).join(QLatin1Char('\n')));
    m_pending.clear();
}
