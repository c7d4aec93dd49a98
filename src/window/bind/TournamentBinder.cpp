/*
 * Binds the tournament area and the minimum-lap panel. Clicks call TournamentInfo through
 * runHandler. TournamentInfo's signals push the code, name, class list and minimum-lap lines back
 * into the edits, the combo box and Memo1. An event filter forwards each key pressed in MkElptime
 * to MinLapEditor, with the chosen class and the edit's text as shown. TournamentInfo and
 * MinLapEditor both write Memo1 through one writer that fits whichever edit class the window uses.
 */
#include "window/bind/TournamentBinder.h"

#include "database/TournamentInfo.h"
#include "core/HandlerBoundary.h"
#include "window/bind/Controls.h"
#include "tools/MinLapEditor.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

#include <functional>

namespace {

// Hands every key pressed in an edit to a handler and lets the edit have it too.
class KeyDownFilter final : public QObject
{
public:
    // Parented to the edit, so the filter is deleted together with the edit.
    KeyDownFilter(QObject &edit, std::function<void(int)> keyDown)
        : QObject(&edit), m_keyDown(std::move(keyDown))
    {
        edit.installEventFilter(this);
    }

    // A filter runs before the edit's own handling, so m_keyDown sees the text as it was before
    // the key. Returning false lets the edit handle every event as usual; releases and other
    // events pass untouched.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            m_keyDown(static_cast<QKeyEvent *>(event)->key());
        return false;
    }

private:
    std::function<void(int)> m_keyDown;
};

// The edit's text with its separators and a blank for every position not
// typed. QLineEdit::text() drops the untyped positions of a mask, so the text
// is taken as shown, with the mask's blank character turned into a blank.
QString maskedText(const QLineEdit &edit)
{
    // inputMask() returns the mask followed by ';' and its blank character, or an empty string
    // when no mask is set.
    const QString mask = edit.inputMask();
    if (mask.isEmpty())
        return edit.text();
    QString shown = edit.displayText();
    // For example, mask "99:99:99;_" with "123" typed shows "12:3_:__", which becomes "12:3 :  ".
    shown.replace(mask.back(), QLatin1Char(' '));
    return shown;
}

std::function<void(const QStringList &)> memoWriter(QWidget &window)
{
    // Memo1 may be a QPlainTextEdit or a QTextEdit. The plain kind is tried first, and only when
    // it is absent must a QTextEdit exist, or control throws. Both writers replace the whole text
    // with the lines joined by newlines.
    if (auto *plain = window.findChild<QPlainTextEdit *>(QStringLiteral("Memo1")))
        return [plain](const QStringList &lines) { plain->setPlainText(lines.join(QLatin1Char('\n'))); };
    QTextEdit &rich = control<QTextEdit>(window, "Memo1");
    return [&rich](const QStringList &lines) { rich.setPlainText(lines.join(QLatin1Char('\n'))); };
}

} // namespace

void bindTournament(QWidget &window, TournamentInfo &info, MinLapEditor &editor,
                    DialogService &dialogs)
{
    auto &code = control<QLineEdit>(window, "eTCode");
    auto &name = control<QLineEdit>(window, "eTName");
    auto &classes = control<QComboBox>(window, "cbClass1");
    auto &minLap = control<QLineEdit>(window, "MkElptime");
    auto &panel = control<QWidget>(window, "Panel2");
    const auto writeMemo = memoWriter(window);

    // These two connections use info as context, so they end if info goes first.
    QObject::connect(&control<QAbstractButton>(window, "bTikiInfoUpdate"), &QAbstractButton::clicked,
                     &info, [&] { runHandler(dialogs, [&] { info.bTikiInfoUpdateClick(); }); });
    QObject::connect(&control<QAbstractButton>(window, "bManual"), &QAbstractButton::clicked, &info,
                     [&] { runHandler(dialogs, [&] { info.bManualClick(code.text()); }); });
    // CuteButton6 only shows Panel2. It calls no logic, so it needs no runHandler.
    QObject::connect(&control<QAbstractButton>(window, "CuteButton6"), &QAbstractButton::clicked,
                     &panel, [&panel] { panel.setVisible(true); });

    QObject::connect(&info, &TournamentInfo::codeShown, &code, &QLineEdit::setText);
    QObject::connect(&info, &TournamentInfo::nameShown, &name, &QLineEdit::setText);
    // The items are replaced without blocking signals, unlike the reader frame's refill, so
    // cbClass1 emits its index changes as clear and addItems run.
    QObject::connect(&info, &TournamentInfo::classListChanged, &classes, [&classes](const QStringList &items) {
        classes.clear();
        classes.addItems(items);
    });
    // One writer serves both sources, so whichever signal comes last decides Memo1's text.
    QObject::connect(&info, &TournamentInfo::minLapLinesChanged, &window, writeMemo);
    QObject::connect(&editor, &MinLapEditor::minLapLinesChanged, &window, writeMemo);

    // The filter is owned by MkElptime through its parent, so the object made with new needs no
    // other owner.
    new KeyDownFilter(minLap, [&](int key) {
        runHandler(dialogs, [&] { editor.MkElptimeKeyDown(key, classes.currentText(), maskedText(minLap)); });
    });
}
