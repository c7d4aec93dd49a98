#include "core/BoxQueue.h"

#include "core/DialogService.h"

#include <QTimer>

BoxQueue::BoxQueue(DialogService &dialogs, QObject *parent)
    : QObject(parent), m_dialogs(dialogs)
{
}

void BoxQueue::information(const QString &text)
{
    push([this, text] { m_dialogs.information(text); });
}

void BoxQueue::error(const QString &text)
{
    push([this, text] { m_dialogs.error(text); });
}

void BoxQueue::confirm(const QString &caption, const QString &text, std::function<void(bool)> answered)
{
    push([this, caption, text, answered = std::move(answered)] { answered(m_dialogs.confirm(caption, text)); });
}

void BoxQueue::push(std::function<void()> box)
{
    m_boxes.push_back(std::move(box));
    if (!m_showing)
        QTimer::singleShot(0, this, &BoxQueue::showAll);
}

void BoxQueue::showAll()
{
    // A box asked for while another is open waits for it to close.
    if (m_showing)
        return;
    m_showing = true;
    while (!m_boxes.empty()) {
        const std::function<void()> box = std::move(m_boxes.front());
        m_boxes.pop_front();
        box();
    }
    m_showing = false;
}
