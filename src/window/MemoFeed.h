#pragma once

#include <QObject>
#include <QStringList>

class QPlainTextEdit;

// The lines for one memo, appended together once per turn of the event loop:
// drawing the memo for every single line took a fifth of the station's time
// during a backlog. The memo keeps its latest LineLimit lines (the database
// keeps everything), so the station's memory stays flat however long it runs.
class MemoFeed final : public QObject
{
    Q_OBJECT

public:
    static constexpr int LineLimit = 1000;

    explicit MemoFeed(QPlainTextEdit &memo, QObject *parent = nullptr);

    void append(const QString &line);
    // Appends the waiting lines now: before the memo's text is read or replaced.
    void flush();

private:
    QPlainTextEdit &m_memo;
    QStringList m_pending;
};
