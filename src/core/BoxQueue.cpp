#include "core/BoxQueue.h"

#include "core/DialogService.h"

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
    // A box asked for while another is open waits for it to close.
    if (m_showing)
        return;
    m_showing = true;
    while (!m_boxes.empty()) {
        // Taken from the queue before it opens: the same text asked for meanwhile waits behind it.
        const Box box = std::move(m_boxes.front());
        m_boxes.pop_front();
        switch (box.kind) {
        case Kind::Information:
            m_dialogs.information(withCount(box.text, box.count));
            break;
        case Kind::Error:
            m_dialogs.error(withCount(box.text, box.count));
            break;
        case Kind::Confirm:
            box.answered(m_dialogs.confirm(box.caption, box.text));
            break;
        }
    }
    m_showing = false;
}
