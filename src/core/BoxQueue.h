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
class BoxQueue final : public QObject
{
    Q_OBJECT

public:
    explicit BoxQueue(DialogService &dialogs, QObject *parent = nullptr);

    void information(const QString &text);
    void error(const QString &text);
    // answered receives true for Yes.
    void confirm(const QString &caption, const QString &text, std::function<void(bool)> answered);

    // Boxes asked for and not yet closed.
    bool busy() const { return m_showing || !m_boxes.empty(); }

private:
    void push(std::function<void()> box);
    void showAll();

    DialogService &m_dialogs;
    std::deque<std::function<void()>> m_boxes;
    bool m_showing = false;
};
