/*
 * Implements the template edit. A validator refuses any text that does not have the template's
 * length, with a digit or blank in each digit place and the exact literal everywhere else.
 * keyPressEvent takes over typing, Backspace and Delete, so each keystroke replaces one character
 * in place instead of inserting or removing one. putAt is the single write path for those keys.
 * Keys held with Ctrl, Alt or Meta, and keys that give no printable text, go to QLineEdit
 * unchanged.
 */
#include "window/TMaskEdit.h"

#include <QKeyEvent>
#include <QValidator>

namespace {

// Keeps pasting, cutting and other edits of the line edit itself from
// breaking the template: only a complete text of the template's shape passes.
class TemplateValidator final : public QValidator
{
public:
    TemplateValidator(const QString &mask, QObject *parent) : QValidator(parent), m_mask(mask) {}

    // A wrong length is Invalid, never Intermediate, so an edit that adds or drops a character is
    // refused. With mask "00:00:00", "12:3 :  " passes and "12-34:56" fails at index 2.
    State validate(QString &input, int &) const override
    {
        if (input.size() != m_mask.size())
            return Invalid;
        for (qsizetype i = 0; i < input.size(); ++i) {
            const bool digitPlace = m_mask[i] == QLatin1Char('0');
            if (digitPlace ? !(input[i].isDigit() || input[i] == QLatin1Char(' ')) : input[i] != m_mask[i])
                return Invalid;
        }
        return Acceptable;
    }

private:
    QString m_mask;
};

} // namespace

TMaskEdit::TMaskEdit(const QString &mask, QWidget *parent) : QLineEdit(parent), m_mask(mask)
{
    setMaxLength(int(mask.size()));
    setValidator(new TemplateValidator(mask, this));
    setText(emptyText());
    setCursorPosition(0);
}

QString TMaskEdit::emptyText() const
{
    QString text = m_mask;
    text.replace(QLatin1Char('0'), QLatin1Char(' '));
    return text;
}

bool TMaskEdit::isDigitPlace(int position) const
{
    return position >= 0 && position < m_mask.size() && m_mask[position] == QLatin1Char('0');
}

int TMaskEdit::nextDigitPlace(int position) const
{
    while (position < m_mask.size() && !isDigitPlace(position))
        ++position;
    return position;
}

int TMaskEdit::previousDigitPlace(int position) const
{
    --position;
    while (position >= 0 && !isDigitPlace(position))
        --position;
    return position;
}

// Callers pass a digit place inside the mask. A text of the wrong length is replaced by the blank
// template first. textEdited is emitted by hand because setText does not emit it.
void TMaskEdit::putAt(int position, QChar c, int cursor)
{
    QString t = text();
    if (t.size() != m_mask.size())
        t = emptyText();
    t[position] = c;
    setText(t);
    setCursorPosition(cursor);
    emit textEdited(t);
}

void TMaskEdit::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly()) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // With a selection, the edit starts at its left end; only one digit place changes and the rest
    // of the selection stays as it is.
    const int cursor = hasSelectedText() ? selectionStart() : cursorPosition();
    const QString typed = event->text();
    const bool plainKey = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));

    // Backspace blanks the nearest digit place before the cursor and leaves the cursor there: in
    // "12:34:56" with the cursor at 3 it gives "1 :34:56" with the cursor at 1.
    if (event->key() == Qt::Key_Backspace) {
        const int place = previousDigitPlace(cursor);
        if (place >= 0)
            putAt(place, QLatin1Char(' '), place);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Delete) {
        const int place = nextDigitPlace(cursor);
        if (place < m_mask.size())
            putAt(place, QLatin1Char(' '), cursor);
        event->accept();
        return;
    }
    // A digit or blank overwrites the next digit place and jumps over literals: typing at cursor 1
    // of "00:00:00" writes index 1 and moves the cursor to 3, past the colon. Any other printable
    // key is swallowed.
    if (plainKey && typed.size() == 1 && typed[0].isPrint()) {
        const QChar c = typed[0];
        if (c.isDigit() || c == QLatin1Char(' ')) {
            const int place = nextDigitPlace(cursor);
            if (place < m_mask.size())
                putAt(place, c, nextDigitPlace(place + 1));
        } else if (cursor < m_mask.size() && !isDigitPlace(cursor) && c == m_mask[cursor]) {
            setCursorPosition(cursor + 1); // typing a literal steps over it
        }
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}
