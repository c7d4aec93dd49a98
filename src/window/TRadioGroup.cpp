/*
 * Keeps m_itemIndex in step with the radio buttons. Every change of the checked button, by click
 * or by select(), arrives through buttonToggled, and m_silent, set around select's work, decides
 * whether itemClicked is emitted.
 */
#include "window/TRadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

#include <algorithm>

TRadioGroup::TRadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent)
    : QGroupBox(title, parent), m_group(new QButtonGroup(this))
{
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->setSpacing(2);
    // Columns fill top to bottom: 5 items in 2 columns give perColumn 3, so items 0–2 fill column
    // 0 and items 3–4 column 1. Columns of 0 or less put every item in one column.
    const int perColumn = columns > 0 ? (int(items.size()) + columns - 1) / columns : int(items.size());
    for (int i = 0; i < items.size(); ++i) {
        auto *button = new QRadioButton(items[i], this);
        m_buttons << button;
        m_group->addButton(button, i);
        layout->addWidget(button, perColumn > 0 ? i % perColumn : 0, perColumn > 0 ? i / perColumn : i);
        connect(button, &QRadioButton::toggled, this, [this, i](bool checked) { buttonToggled(i, checked); });
    }
}

QStringList TRadioGroup::items() const
{
    QStringList texts;
    for (const QRadioButton *button : m_buttons)
        texts << button->text();
    return texts;
}

void TRadioGroup::setItemIndex(int index)
{
    select(index, true);
}

void TRadioGroup::setItemIndexSilently(int index)
{
    select(index, false);
}

void TRadioGroup::select(int index, bool runClick)
{
    index = std::clamp(index, -1, count() - 1);
    // Reselecting the current item returns here, so no signal fires.
    if (index == m_itemIndex)
        return;
    const bool wasSilent = m_silent;
    // The flag is saved and restored, not cleared, so a nested select cannot unmute an outer
    // silent one.
    m_silent = !runClick;
    if (index < 0) {
        // An exclusive group cannot uncheck its checked button.
        m_group->setExclusive(false);
        m_buttons[m_itemIndex]->setChecked(false);
        m_group->setExclusive(true);
        m_itemIndex = -1;
    } else {
        m_buttons[index]->setChecked(true);
    }
    m_silent = wasSilent;
}

void TRadioGroup::buttonToggled(int index, bool checked)
{
    // The unchecking of the previous button is ignored; only the newly checked one sets the index.
    if (!checked)
        return;
    m_itemIndex = index;
    if (!m_silent)
        emit itemClicked();
}
