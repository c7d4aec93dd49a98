#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class DialogService;

// Message boxes asked for in the middle of work that must not be interrupted
// (a read's transaction, a polling run): each is shown later from the event
// loop, one at a time, in the order asked. A box runs a nested event loop, so
// the work goes on meanwhile; it only never waits inside a box.
//
// A message asked for again while one with the same text waits to be shown
// joins it: the box is shown once, with the number of times it was asked for.
// One asked for while its like is open waits behind it, and its own repeats
// join it there, so a notice repeated by every read never piles up boxes.
class BoxQueue final : public QObject
{
    Q_OBJECT

public:
    explicit BoxQueue(DialogService &dialogs, QObject *parent = nullptr);

    // The boxes open on window's thread (the dialog service's), while this queue
    // lives in a worker thread: still one at a time and in order, and a
    // question's answer comes back to this queue's thread. Set before the first box.
    void showOn(QObject *window) { m_window = window; }

    void information(const QString &text);
    void error(const QString &text);
    // answered receives true for Yes.
    void confirm(const QString &caption, const QString &text, std::function<void(bool)> answered);

    // Boxes asked for and not yet closed.
    bool busy() const { return m_showing || !m_boxes.empty(); }

private:
    enum class Kind { Information, Error, Confirm };
    struct Box
    {
        Kind kind;
        QString text;
        int count = 1;
        QString caption;
        std::function<void(bool)> answered;
    };

    void message(Kind kind, const QString &text);
    void push(Box box);
    void showAll();
    void showNextOnWindow();
    // Opens the box; on the window's thread when showOn() was given one.
    void show(const Box &box);

    DialogService &m_dialogs;
    std::deque<Box> m_boxes;
    bool m_showing = false;
    QObject *m_window = nullptr;
};
