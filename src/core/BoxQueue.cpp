#include "core/BoxQueue.h"

#include "core/DialogService.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// The text of a box that stands for count messages of the same text.
QString withCount(const QString &text, int count)
{
    return count > 1 ? text + QStringLiteral("\n（同じ通知 %1 件）").arg(count) : text;
}

} // namespace

BoxQueue::BoxQueue(DialogService &dialogs, QObject *parent)
    : QObject(parent), m_dialogs(dialogs)
{
}

void BoxQueue::information(const QString &text)
{
    message(Kind::Information, text);
}

void BoxQueue::error(const QString &text)
{
    message(Kind::Error, text);
}

void BoxQueue::confirm(const QString &caption, const QString &text, std::function<void(bool)> answered)
{
    push({Kind::Confirm, text, 1, caption, std::move(answered)});
}

void BoxQueue::message(Kind kind, const QString &text)
{
    const auto like = std::find_if(m_boxes.begin(), m_boxes.end(),
                                   [&](const Box &box) { return box.kind == kind && box.text == text; });
    if (like != m_boxes.end()) {
        ++like->count;
        return;
    }
    push({kind, text, 1, QString(), {}});
}

void BoxQueue::push(Box box)
{
    m_boxes.push_back(std::move(box));
    if (!m_showing)
        QTimer::singleShot(0, this, &BoxQueue::showAll);
}

void BoxQueue::showAll()
{
    if (m_window) {
        showNextOnWindow();
        return;
    }
    // A box asked for while another is open waits for it to close.
    if (m_showing)
        return;
    m_showing = true;
    while (!m_boxes.empty()) {
        // Taken from the queue before it opens: the same text asked for meanwhile waits behind it.
        const Box box = std::move(m_boxes.front());
        m_boxes.pop_front();
        show(box);
    }
    m_showing = false;
}

void BoxQueue::show(const Box &box)
{
    switch (box.kind) {
    case Kind::Information:
        m_dialogs.information(withCount(box.text, box.count));
        break;
    case Kind::Error:
        m_dialogs.error(withCount(box.text, box.count));
        break;
    case Kind::Confirm: {
        const bool yes = m_dialogs.confirm(box.caption, box.text);
        if (m_window)
            QMetaObject::invokeMethod(
                this, [answered = box.answered, yes] { answered(yes); }, Qt::QueuedConnection);
        else
            box.answered(yes);
        break;
    }
    }
}

// The next box goes to the window's thread only once the last one has closed:
// a box's nested event loop must not open the next one over it.
void BoxQueue::showNextOnWindow()
{
    if (m_showing || m_boxes.empty())
        return;
    m_showing = true;
    Box box = std::move(m_boxes.front());
    m_boxes.pop_front();
    QMetaObject::invokeMethod(
        m_window,
        [self = QPointer<BoxQueue>(this), box = std::move(box)] {
            if (!self)
                return; // the worker ended before the box could open
            self->show(box);
            if (!self)
                return; // the worker ended while the box was open
            QMetaObject::invokeMethod(
                self,
                [queue = self.data()] {
                    queue->m_showing = false;
                    queue->showNextOnWindow();
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
