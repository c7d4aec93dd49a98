#pragma once

#include <QLineEdit>

// An edit for a fixed template such as "00:00:00": each '0' is a digit place,
// every other character a literal. The text always keeps the literals and holds
// a blank for every digit not typed, so a partly typed time reads "00:05:  ".
// Typing overwrites; Backspace and Delete blank a digit.
class TMaskEdit final : public QLineEdit
{
    Q_OBJECT

public:
    explicit TMaskEdit(const QString &mask, QWidget *parent = nullptr);

    // The text with no digit typed ("  :  :  ").
    QString emptyText() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool isDigitPlace(int position) const;
    int nextDigitPlace(int position) const;     // at or after position; the length when none
    int previousDigitPlace(int position) const; // before position; -1 when none
    void putAt(int position, QChar c, int cursor);

    QString m_mask;
};
