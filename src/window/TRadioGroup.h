#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;

// A titled group of radio buttons with one selected item index (-1: none),
// laid out in columns filled top to bottom. Selecting an item, by the operator
// or by setItemIndex, runs the group's click handler (itemClicked); clearing the
// selection does not, and setItemIndexSilently never does.
class TRadioGroup final : public QGroupBox
{
    Q_OBJECT

public:
    TRadioGroup(const QString &title, const QStringList &items, int columns, QWidget *parent = nullptr);

    int count() const { return int(m_buttons.size()); }
    QStringList items() const;
    QRadioButton *button(int index) const { return m_buttons.value(index); }

    int itemIndex() const { return m_itemIndex; }
    // Values below -1 select nothing, values past the last item select the last item.
    void setItemIndex(int index);
    // The same without running the click handler: the group only shows the item.
    void setItemIndexSilently(int index);

signals:
    void itemClicked();

private:
    void select(int index, bool runClick);
    void buttonToggled(int index, bool checked);

    QButtonGroup *m_group;
    QList<QRadioButton *> m_buttons;
    int m_itemIndex = -1;
    bool m_silent = false;
};
