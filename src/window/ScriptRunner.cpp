/*
 * Drives the running windows from a text script, one action per event-loop turn. load and parse
 * split each line into quoted or bare tokens and look up the action in Actions. They check the
 * argument count and let the action's parse hook store its values in the Line ahead of time. After
 * start, runNext executes lines in order, and each action's Flow result decides whether the next
 * line is scheduled, the action schedules it itself, or the script stops. Failures anywhere are
 * thrown as ActionFailure and reported through failed. waitfor polls its condition on m_poll.
 * answer queues dialog replies, and dump prints control state to m_out.
 */
#include "window/ScriptRunner.h"

#include "window/TMaskEdit.h"
#include "window/TRadioGroup.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QRadioButton>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableView>
#include <QWidget>

#include <limits>
#include <optional>

namespace {

// Why an action could not be done; ends the script.
struct ActionFailure
{
    // Becomes the part of the failed message between the line number and the line's text.
    QString reason;
};

// Throws instead of returning, so helpers nested inside an action can end it. runNext and
// checkWait catch it, and callers need no else branch after the call.
[[noreturn]] void failAction(const QString &reason)
{
    throw ActionFailure{reason};
}

// Backslashes are doubled first, so the backslashes added for control characters are not doubled
// again. "a" newline "b" becomes the four characters a\nb, which keeps each dumped value on one
// output line.
QString escaped(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    value.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    value.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    return value;
}

// Reports whether the whole text is an integer. On failure the value is the 0 that toInt returns.
bool parseInt(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok;
}

// The key code, modifiers and typed text that one QKeyEvent carries. text stays empty for keys
// named through QKeySequence.
struct Key
{
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    QString text;
};

// Named words are tried first, ignoring case. A single character comes next: its key code is its
// upper-case ASCII value, otherwise Key_unknown, and its text is the character as written, so "a"
// gives key 65 with text "a". Anything else must parse as exactly one QKeySequence key, so
// "Ctrl+S" gives Key_S with the control modifier and no text. Unknown names and multi-key
// sequences give nullopt.
std::optional<Key> keyNamed(const QString &name)
{
    static const QList<std::pair<const char *, Key>> named{
        {"enter", {Qt::Key_Return, {}, QStringLiteral("\r")}},
        {"return", {Qt::Key_Return, {}, QStringLiteral("\r")}},
        {"escape", {Qt::Key_Escape, {}, QStringLiteral("\x1b")}},
        {"esc", {Qt::Key_Escape, {}, QStringLiteral("\x1b")}},
        {"tab", {Qt::Key_Tab, {}, QStringLiteral("\t")}},
        {"backspace", {Qt::Key_Backspace, {}, QStringLiteral("\b")}},
        {"space", {Qt::Key_Space, {}, QStringLiteral(" ")}},
    };
    for (const auto &[word, key] : named)
        if (name.compare(QLatin1String(word), Qt::CaseInsensitive) == 0)
            return key;
    // A single character is handled before QKeySequence so it keeps its own case in the event's
    // text.
    if (name.size() == 1) {
        const QChar c = name[0];
        return Key{c.toUpper().unicode() < 128 ? int(c.toUpper().unicode()) : int(Qt::Key_unknown), {}, name};
    }
    const QKeySequence sequence = QKeySequence::fromString(name, QKeySequence::PortableText);
    if (sequence.count() != 1 || sequence[0].key() == Qt::Key_unknown)
        return std::nullopt;
    return Key{int(sequence[0].key()), sequence[0].keyboardModifiers(), QString()};
}

// Where the operator's mouse and keys land: the line edit of an editable
// combo box, the viewport of a grid or memo.
QWidget *inputTarget(QWidget *widget)
{
    if (auto *combo = qobject_cast<QComboBox *>(widget); combo && combo->isEditable())
        return combo->lineEdit();
    // Grids and memos are scroll areas, and their mouse handling reacts to events delivered to the
    // viewport.
    if (auto *area = qobject_cast<QAbstractScrollArea *>(widget))
        return area->viewport();
    return widget;
}

// The changing button is always the left one, and buttons is what is held after the event:
// LeftButton for a press, NoButton for the release. sendEvent delivers synchronously, so the
// target has handled the event when this returns.
void sendMouseAt(QWidget *target, QPoint point, QEvent::Type type, Qt::MouseButtons buttons)
{
    const QPointF at(point);
    QMouseEvent event(type, at, QPointF(target->mapToGlobal(point)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void sendMouse(QWidget *target, QEvent::Type type, Qt::MouseButtons buttons)
{
    // Clicks in the middle of the widget.
    sendMouseAt(target, target->rect().center(), type, buttons);
}

// The model column at a grid position as the operator sees it (hidden columns
// left out), or at the column titled so; -1 when there is none.
int gridColumn(const QTableView *view, const QString &column, bool byTitle)
{
    const QHeaderView *header = view->horizontalHeader();
    const QAbstractItemModel *model = view->model();
    // position counts only the shown columns, in the order the header displays them.
    int position = 0;
    bool ok = false;
    const int wanted = byTitle ? -1 : column.toInt(&ok);
    // A column that is not a number matches no position, so the click fails.
    if (!byTitle && !ok)
        return -1;
    // For example, with logical columns 0, 1 and 2, column 1 hidden and the visual order 2, 0, 1,
    // position 0 gives logical 2 and position 1 gives logical 0. By title, the first shown column
    // whose header text matches is returned.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (view->isColumnHidden(logical))
            continue;
        if (byTitle ? model->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString() == column
                    : position == wanted)
            return logical;
        ++position;
    }
    return -1;
}

// A mouse click on one cell of a grid, where the operator would put it.
void clickCell(QTableView *view, const QString &name, int row, const QString &column, bool byTitle)
{
    // A hidden grid has no place on screen to click.
    if (!view->isVisible())
        failAction(QStringLiteral("%1 is hidden").arg(name));
    const QAbstractItemModel *model = view->model();
    const int logical = model ? gridColumn(view, column, byTitle) : -1;
    // Both the row and the resolved column must exist in the model.
    if (!model || row < 0 || row >= model->rowCount() || logical < 0)
        failAction(QStringLiteral("%1 has no cell %2 %3").arg(name).arg(row).arg(column));
    const QModelIndex index = model->index(row, logical);
    // Scrolling first puts the cell inside the viewport, so the centre of visualRect is a point
    // the grid maps back to that cell.
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    // Viewport coordinates are what the table uses to find the index under the mouse.
    sendMouseAt(view->viewport(), at, QEvent::MouseButtonPress, Qt::LeftButton);
    sendMouseAt(view->viewport(), at, QEvent::MouseButtonRelease, Qt::NoButton);
}

void sendKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // Press and release carry the same key, modifiers and text.
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

QWidget *widgetOf(QObject *object, const QString &name)
{
    // Actions and timers can be found by name but have no place for mouse or keys, so they fail
    // here.
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        failAction(QStringLiteral("%1 is not a window control").arg(name));
    return widget;
}

void requireEnabled(QWidget *widget, const QString &name)
{
    if (!widget->isEnabled())
        failAction(QStringLiteral("%1 is disabled").arg(name));
}

QString textOf(QObject *object)
{
    // The order matters. QSpinBox comes before QAbstractSpinBox, so a plain spin box reports its
    // bare value. A window's title is used only when no earlier type matched. A timer reports its
    // interval in milliseconds, and any other object gives an empty text.
    if (auto *edit = qobject_cast<QLineEdit *>(object))
        return edit->text();
    if (auto *combo = qobject_cast<QComboBox *>(object))
        return combo->currentText();
    if (auto *spin = qobject_cast<QSpinBox *>(object))
        return QString::number(spin->value());
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(object))
        return spin->text();
    if (auto *memo = qobject_cast<QPlainTextEdit *>(object))
        return memo->toPlainText();
    if (auto *label = qobject_cast<QLabel *>(object))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(object))
        return button->text();
    if (auto *group = qobject_cast<QGroupBox *>(object))
        return group->title();
    if (auto *action = qobject_cast<QAction *>(object))
        return action->text();
    if (auto *timer = qobject_cast<QTimer *>(object))
        return QString::number(timer->interval());
    if (auto *widget = qobject_cast<QWidget *>(object); widget && widget->isWindow())
        return widget->windowTitle();
    return {};
}

std::optional<int> currentOf(QObject *object)
{
    // A combo box gives its current index and a radio group its itemIndex. An item view gives the
    // row of its current index, which is -1 when there is none.
    if (auto *combo = qobject_cast<QComboBox *>(object))
        return combo->currentIndex();
    if (auto *group = qobject_cast<TRadioGroup *>(object))
        return group->itemIndex();
    if (auto *view = qobject_cast<QAbstractItemView *>(object))
        return view->currentIndex().row();
    return std::nullopt;
}

std::optional<bool> checkedOf(QObject *object)
{
    // Only checkable buttons and actions have a checked state. Any other object gives nullopt,
    // which dump prints as an empty value.
    if (auto *button = qobject_cast<QAbstractButton *>(object); button && button->isCheckable())
        return button->isChecked();
    if (auto *action = qobject_cast<QAction *>(object); action && action->isCheckable())
        return action->isChecked();
    return std::nullopt;
}

QStringList itemsOf(QObject *object)
{
    QStringList items;
    // A combo box gives its item texts in order, and a radio group gives its items. Every other
    // object gives an empty list.
    if (auto *combo = qobject_cast<QComboBox *>(object))
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
    if (auto *group = qobject_cast<TRadioGroup *>(object))
        items = group->items();
    return items;
}

std::optional<QStringList> linesOf(QObject *object)
{
    if (auto *memo = qobject_cast<QPlainTextEdit *>(object)) {
        const QString text = memo->toPlainText();
        // An empty memo has zero lines, not the one empty line that split would give.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    if (auto *view = qobject_cast<QTableView *>(object)) {
        QStringList rows;
        const QAbstractItemModel *model = view->model();
        // A grid without a model counts as having zero lines, so "lines>=0" holds for it.
        if (!model)
            return rows;
        const QHeaderView *header = view->horizontalHeader();
        // Each row becomes the cells of the shown columns, in displayed order, joined with '|'.
        // For example, a row with cells 5, A and 10:02 gives "5|A|10:02".
        for (int row = 0; row < model->rowCount(); ++row) {
            QStringList cells;
            for (int visual = 0; visual < header->count(); ++visual) {
                const int column = header->logicalIndex(visual);
                if (!view->isColumnHidden(column))
                    cells << model->data(model->index(row, column)).toString();
            }
            rows << cells.join(QLatin1Char('|'));
        }
        return rows;
    }
    // Controls without lines give nullopt, and a lines>= wait on them fails.
    return std::nullopt;
}

bool enabledOf(QObject *object)
{
    // A timer counts as enabled while it runs, so "waitfor T enabled" waits for timer T to be
    // started.
    if (auto *timer = qobject_cast<QTimer *>(object))
        return timer->isActive();
    if (auto *action = qobject_cast<QAction *>(object))
        return action->isEnabled();
    if (auto *widget = qobject_cast<QWidget *>(object))
        return widget->isEnabled();
    return false;
}

bool visibleOf(QObject *object)
{
    if (auto *action = qobject_cast<QAction *>(object))
        return action->isVisible();
    // A widget is visible only when it and all its ancestors are shown.
    if (auto *widget = qobject_cast<QWidget *>(object))
        return widget->isVisible();
    return false;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

ScriptRunner::ScriptRunner(ScriptedDialogService &dialogs, std::FILE *out, QObject *parent)
    : QObject(parent), m_dialogs(dialogs), m_out(out)
{
    // Every 50 ms a pending waitfor is checked again. The timer runs only between a waitFor and
    // the end of that wait.
    m_poll.setInterval(50);
    connect(&m_poll, &QTimer::timeout, this, &ScriptRunner::checkWait);
}

bool ScriptRunner::load(const QString &fileName)
{
    QFile file(fileName);
    // On failure the reason goes into m_error and the script is left as it was.
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read script %1: %2").arg(fileName, file.errorString());
        return false;
    }
    // The whole file is read as UTF-8 text.
    return parse(QString::fromUtf8(file.readAll()));
}

bool ScriptRunner::parse(const QString &text)
{
    // Earlier lines are dropped first, so each parse starts a new script.
    m_lines.clear();
    const QStringList rows = text.split(QLatin1Char('\n'));
    for (int i = 0; i < rows.size(); ++i) {
        const QString row = rows[i].trimmed();
        // Blank rows and rows starting with # are skipped. Each kept line still carries its row
        // number in the file, counted from 1, for messages.
        if (row.isEmpty() || row.startsWith(QLatin1Char('#')))
            continue;
        Line line;
        line.number = i + 1;
        line.text = row;
        QString error;
        // Parsing stops at the first bad line, and m_error names its number and text.
        if (!parseLine(line, &error)) {
            m_error = QStringLiteral("script line %1: %2 (%3)").arg(line.number).arg(error, line.text);
            return false;
        }
        m_lines << line;
    }
    return true;
}

bool ScriptRunner::tokenize(const QString &text, QList<Token> *tokens, QString *error)
{
    qsizetype i = 0;
    // Tokens are split on whitespace outside quotes. A quote may appear anywhere inside a token:
    // it is dropped and marks the whole token as quoted. So the row: type E "a b\"c" gives type, E
    // and the quoted token a b"c. A backslash outside quotes stays as written, and a pair of
    // quotes "" gives an empty quoted token.
    while (i < text.size()) {
        while (i < text.size() && text[i].isSpace())
            ++i;
        if (i >= text.size())
            break;
        Token token;
        bool inQuotes = false;
        while (i < text.size() && (inQuotes || !text[i].isSpace())) {
            const QChar c = text[i++];
            if (c == QLatin1Char('"')) {
                inQuotes = !inQuotes;
                token.quoted = true;
            } else if (inQuotes && c == QLatin1Char('\\') && i < text.size()) {
                const QChar next = text[i++];
                token.text += next == QLatin1Char('n') ? QChar(QLatin1Char('\n'))
                            : next == QLatin1Char('t') ? QChar(QLatin1Char('\t'))
                                                       : next;
            } else {
                token.text += c;
            }
        }
        // A quote left open at the end of the row rejects the whole line.
        if (inQuotes) {
            *error = QStringLiteral("unterminated quote");
            return false;
        }
        tokens->append(token);
    }
    return true;
}

// Each entry holds the action name, the least and most argument counts, an optional parse hook,
// whether the first argument names a control that must be found before running, and the member
// function that runs it. waitfor looks up its own control on every check, so it does not ask for
// one here.
const ScriptRunner::Action ScriptRunner::Actions[] = {
    // click counts its own arguments: a grid's cell takes two more than a control.
    {"click", 0, std::numeric_limits<int>::max(), &ScriptRunner::parseClick, true, &ScriptRunner::click},
    {"doubleclick", 1, 1, nullptr, true, &ScriptRunner::doubleClick},
    {"select", 2, 2, &ScriptRunner::parseSelect, true, &ScriptRunner::select},
    {"check", 2, 2, &ScriptRunner::parseCheck, true, &ScriptRunner::check},
    {"type", 2, 2, nullptr, true, &ScriptRunner::type},
    {"key", 2, 2, &ScriptRunner::parseKey, true, &ScriptRunner::key},
    {"answer", 1, 1, &ScriptRunner::parseAnswer, false, &ScriptRunner::answer},
    {"wait", 1, 1, &ScriptRunner::parseWait, false, &ScriptRunner::wait},
    {"waitfor", 2, 3, &ScriptRunner::parseWaitFor, false, &ScriptRunner::waitFor},
    {"dump", 1, 1, nullptr, true, &ScriptRunner::dump},
    {"screenshot", 1, 2, nullptr, false, &ScriptRunner::screenshot},
    {"close", 0, 0, nullptr, false, &ScriptRunner::close},
};

const ScriptRunner::Action *ScriptRunner::actionNamed(const QString &name)
{
    // Names match exactly, including case.
    for (const Action &action : Actions)
        if (name == QLatin1String(action.name))
            return &action;
    return nullptr;
}

bool ScriptRunner::parseLine(Line &line, QString *error)
{
    QList<Token> tokens;
    // Rows reaching here are trimmed and not empty, so at least one token exists for takeFirst.
    if (!tokenize(line.text, &tokens, error))
        return false;
    line.action = tokens.takeFirst().text;
    line.args = tokens;
    line.run = actionNamed(line.action);
    if (!line.run) {
        *error = QStringLiteral("unknown action %1").arg(line.action);
        return false;
    }
    // The count is checked before the hook runs, so each hook may index the arguments its entry
    // guarantees.
    if (line.args.size() < line.run->leastArgs || line.args.size() > line.run->mostArgs) {
        *error = QStringLiteral("wrong number of arguments for %1").arg(line.action);
        return false;
    }
    // An action without a hook accepts its arguments as they are.
    return !line.run->parse || line.run->parse(line, error);
}

bool ScriptRunner::parseClick(Line &line, QString *error)
{
    // A grid cell takes its row and its column (position or quoted title).
    if (line.args.isEmpty() || line.args.size() == 2 || line.args.size() > 3) {
        *error = QStringLiteral("click takes a control, or a grid with a row and a column");
        return false;
    }
    if (line.args.size() == 3 && !parseInt(line.args[1].text, &line.value)) {
        *error = QStringLiteral("click takes a grid row number");
        return false;
    }
    return true;
}

bool ScriptRunner::parseSelect(Line &line, QString *error)
{
    // A quoted second argument selects by item text, and a bare one by index. So "3" in quotes
    // selects the item titled 3, while 3 selects the fourth item.
    line.byText = line.args[1].quoted;
    if (!line.byText && !parseInt(line.args[1].text, &line.value)) {
        *error = QStringLiteral("select takes an item index or a quoted item text");
        return false;
    }
    return true;
}

bool ScriptRunner::parseCheck(Line &line, QString *error)
{
    const QString state = line.args[1].text;
    if (state != QLatin1String("on") && state != QLatin1String("off")) {
        *error = QStringLiteral("check takes on or off");
        return false;
    }
    // value is 1 for on and 0 for off.
    line.value = state == QLatin1String("on");
    return true;
}

bool ScriptRunner::parseKey(Line &line, QString *error)
{
    // Keys are resolved while parsing, so an unknown key name fails before any line runs.
    const std::optional<Key> key = keyNamed(line.args[1].text);
    if (!key) {
        *error = QStringLiteral("unknown key %1").arg(line.args[1].text);
        return false;
    }
    line.key = key->key;
    line.modifiers = key->modifiers;
    line.keyText = key->text;
    return true;
}

bool ScriptRunner::parseAnswer(Line &line, QString *error)
{
    const QString answer = line.args[0].text;
    // A quoted answer is a file name for a file dialog and must not be empty. A bare answer must
    // be one of the four words.
    if (line.args[0].quoted) {
        if (answer.isEmpty()) {
            *error = QStringLiteral("answer takes a file name, not an empty text");
            return false;
        }
        return true;
    }
    if (answer != QLatin1String("yes") && answer != QLatin1String("no") && answer != QLatin1String("ok")
        && answer != QLatin1String("cancel")) {
        *error = QStringLiteral("answer takes yes, no, ok, cancel or a quoted file name");
        return false;
    }
    return true;
}

bool ScriptRunner::parseWait(Line &line, QString *error)
{
    // Negative delays are rejected.
    if (!parseInt(line.args[0].text, &line.value) || line.value < 0) {
        *error = QStringLiteral("wait takes milliseconds");
        return false;
    }
    return true;
}

bool ScriptRunner::parseWaitFor(Line &line, QString *error)
{
    const QString condition = line.args[1].text;
    // The number follows the seven characters of "lines>=", so "lines>=3" stores 3.
    if (condition.startsWith(QLatin1String("lines>="))) {
        line.condition = Condition::Lines;
        if (!parseInt(condition.mid(7), &line.value)) {
            *error = QStringLiteral("lines>= takes a number");
            return false;
        }
    } else if (condition.startsWith(QLatin1String("text="))) {
        // The expected text is kept in the argument and compared from its sixth character onward.
        // Since quotes may sit inside a token, text="a b" yields text=a b and expects "a b".
        line.condition = Condition::Text;
    } else if (condition == QLatin1String("enabled")) {
        line.condition = Condition::Enabled;
    } else if (condition == QLatin1String("disabled")) {
        line.condition = Condition::Disabled;
    } else if (condition == QLatin1String("visible")) {
        line.condition = Condition::Visible;
    } else if (condition == QLatin1String("hidden")) {
        line.condition = Condition::Hidden;
    } else {
        *error = QStringLiteral("unknown condition %1").arg(condition);
        return false;
    }
    // The optional third argument is the time-out, in milliseconds and not negative.
    if (line.args.size() > 2 && (!parseInt(line.args[2].text, &line.timeoutMs) || line.timeoutMs < 0)) {
        *error = QStringLiteral("waitfor takes its time-out in milliseconds");
        return false;
    }
    return true;
}

void ScriptRunner::takeLeadingAnswers()
{
    // Runs the answer lines at the head of the remaining script right away and moves m_next past
    // them. Their replies are queued before any later line runs, and runNext continues after them.
    while (m_next < m_lines.size() && m_lines[m_next].action == QLatin1String("answer"))
        execute(m_lines[m_next++]);
}

void ScriptRunner::start(QWidget &mainWindow)
{
    // m_main must be set before any line runs, because close, screenshot and findControl use it.
    // The first line runs on a later turn of the event loop.
    m_main = &mainWindow;
    scheduleNext();
}

void ScriptRunner::scheduleNext(int delayMs)
{
    // The runner is the timer's context, so a pending step is dropped if the runner is destroyed.
    QTimer::singleShot(delayMs, this, &ScriptRunner::runNext);
}

void ScriptRunner::runNext()
{
    // A step scheduled before a failure or a close does nothing.
    if (m_stopped)
        return;
    // The end of the script emits finished once. m_stopped makes any later call return at once.
    if (m_next >= m_lines.size()) {
        m_stopped = true;
        emit finished();
        return;
    }
    // m_next moves past the line before it runs, so a failing line is not run again, and waitFor
    // finds its own line at m_next - 1.
    const Line &line = m_lines[m_next++];
    try {
        switch (execute(line)) {
        case Flow::Next:
            scheduleNext();
            break;
        // wait and waitfor schedule the next step themselves, so nothing is scheduled here.
        case Flow::Waiting:
            break;
        // After close, no further line runs and finished is not emitted.
        case Flow::Stopped:
            m_stopped = true;
            break;
        }
    } catch (const ActionFailure &failure) {
        fail(line, failure.reason);
    } catch (const std::exception &e) {
        fail(line, QString::fromUtf8(e.what()));
    }
}

void ScriptRunner::fail(const Line &line, const QString &reason)
{
    m_stopped = true;
    // Stopping the poll keeps checkWait from running after the failure.
    m_poll.stop();
    emit failed(QStringLiteral("script line %1: %2 (%3)").arg(line.number).arg(reason, line.text));
}

QObject *ScriptRunner::findControl(const QString &name) const
{
    QString window;
    QString objectName = name;
    // A name such as "Fdatacheck.DBGrid1" searches only the top-level window with object name
    // Fdatacheck. A dot at the very start does not count as a window part.
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot > 0) {
        window = name.left(dot);
        objectName = name.mid(dot + 1);
    }
    // The main window is searched first, then the other top-level windows, including hidden ones.
    // Pop-up menus are left out.
    QList<QWidget *> windows{m_main};
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != m_main && !qobject_cast<QMenu *>(w))
            windows << w;
    for (QWidget *w : windows) {
        if (!window.isEmpty() && w->objectName() != window)
            continue;
        // Without a window part, a top-level window whose own name matches is returned as it is.
        // Otherwise the first descendant with that name is returned, searching recursively.
        if (window.isEmpty() && w->objectName() == objectName)
            return w;
        if (QObject *found = w->findChild<QObject *>(objectName))
            return found;
    }
    return nullptr;
}

QObject *ScriptRunner::control(const QString &name) const
{
    // A missing control ends the script with "no control named".
    QObject *object = findControl(name);
    if (!object)
        failAction(QStringLiteral("no control named %1").arg(name));
    return object;
}

ScriptRunner::Flow ScriptRunner::execute(const Line &line)
{
    // The control is looked up when the line runs, not when it is parsed, because windows and
    // their controls can appear while the script runs.
    QObject *object = line.run->onControl ? control(line.args[0].text) : nullptr;
    return (this->*line.run->run)(line, object);
}

ScriptRunner::Flow ScriptRunner::answer(const Line &line, QObject *)
{
    const QString answer = line.args[0].text;
    using Answer = ScriptedDialogService::Answer;
    // parseAnswer has already restricted bare words to four, so the last branch means "ok".
    if (line.args[0].quoted)
        m_dialogs.queueAnswer(Answer::File, answer);
    else
        m_dialogs.queueAnswer(answer == QLatin1String("yes")      ? Answer::Yes
                              : answer == QLatin1String("no")     ? Answer::No
                              : answer == QLatin1String("cancel") ? Answer::Cancel
                                                                  : Answer::Ok);
    return Flow::Next;
}

ScriptRunner::Flow ScriptRunner::wait(const Line &line, QObject *)
{
    // The next line runs after the given delay.
    scheduleNext(line.value);
    return Flow::Waiting;
}

ScriptRunner::Flow ScriptRunner::waitFor(const Line &line, QObject *)
{
    // runNext has already moved past this line, so its index is m_next - 1.
    m_waiting = m_next - 1;
    m_deadline = QDeadlineTimer(line.timeoutMs);
    // The immediate check lets a condition that already holds continue without waiting for a poll.
    // A time-out of 0 expires at once, so it allows only this one check.
    checkWait();
    // checkWait resets m_waiting to -1 on success and sets m_stopped on failure. The poll starts
    // only while the wait is still open.
    if (!m_stopped && m_waiting >= 0)
        m_poll.start();
    return Flow::Waiting;
}

ScriptRunner::Flow ScriptRunner::close(const Line &, QObject *)
{
    // close returns false when the window ignores its close event, and the script fails.
    if (!m_main->close())
        failAction(QStringLiteral("the main window did not close"));
    return Flow::Stopped;
}

ScriptRunner::Flow ScriptRunner::screenshot(const Line &line, QObject *)
{
    const QString name = line.args[0].text;
    QWidget *window = m_main;
    // With a second argument, the shown top-level window with that object name is captured. If
    // several match, the last one found wins.
    if (line.args.size() == 2) {
        window = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->objectName() == line.args[1].text)
                window = w;
        if (!window)
            failAction(QStringLiteral("no window %1 is shown").arg(line.args[1].text));
    }
    // QPixmap::save chooses the image format from the file name's suffix.
    if (!window->grab().save(name))
        failAction(QStringLiteral("cannot write %1").arg(name));
    return Flow::Next;
}

ScriptRunner::Flow ScriptRunner::dump(const Line &line, QObject *object)
{
    dumpControl(line.args[0].text, object);
    return Flow::Next;
}

ScriptRunner::Flow ScriptRunner::click(const Line &line, QObject *object)
{
    const QString name = line.args[0].text;
    // An action has no place to click, so it is triggered directly, but only while it is enabled.
    if (auto *action = qobject_cast<QAction *>(object)) {
        if (!action->isEnabled())
            failAction(QStringLiteral("%1 is disabled").arg(name));
        action->trigger();
        return Flow::Next;
    }
    QWidget *widget = widgetOf(object, name);
    requireEnabled(widget, name);
    // Three arguments always mean a grid cell. parseClick has already stored the row in value.
    if (line.args.size() == 3) {
        auto *view = qobject_cast<QTableView *>(widget);
        if (!view)
            failAction(QStringLiteral("%1 is not a grid").arg(name));
        clickCell(view, name, line.value, line.args[2].text, line.args[2].quoted);
        return Flow::Next;
    }
    // A button's click() emits the same signals a real click would.
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->click();
    } else {
        // Other widgets get a left press and release in their middle, on their input target.
        QWidget *target = inputTarget(widget);
        sendMouse(target, QEvent::MouseButtonPress, Qt::LeftButton);
        sendMouse(target, QEvent::MouseButtonRelease, Qt::NoButton);
    }
    return Flow::Next;
}

ScriptRunner::Flow ScriptRunner::doubleClick(const Line &line, QObject *object)
{
    const QString name = line.args[0].text;
    QWidget *widget = widgetOf(object, name);
    requireEnabled(widget, name);
    QWidget *target = inputTarget(widget);
    // Press, release, double-click, release is the order Qt delivers for a real double-click.
    sendMouse(target, QEvent::MouseButtonPress, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, Qt::NoButton);
    sendMouse(target, QEvent::MouseButtonDblClick, Qt::LeftButton);
    sendMouse(target, QEvent::MouseButtonRelease, Qt::NoButton);
    return Flow::Next;
}

ScriptRunner::Flow ScriptRunner::check(const Line &line, QObject *object)
{
    const QString name = line.args[0].text;
    auto *button = qobject_cast<QAbstractButton *>(object);
    if (!button || !button->isCheckable())
        failAction(QStringLiteral("%1 is not a check box").arg(name));
    requireEnabled(button, name);
    // The box is clicked only when its state must change, so an already matching box gets no click
    // and no signals.
    if (button->isChecked() != bool(line.value))
        button->click();
    return Flow::Next;
}

ScriptRunner::Flow ScriptRunner::select(const Line &line, QObject *object)
{
    const QString name = line.args[0].text;
    QWidget *widget = widgetOf(object, name);
    requireEnabled(widget, name);
    const QString itemText = line.args[1].text;
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // findText needs an exact match. An index from the script is range-checked like a found
        // one.
        const int index = line.byText ? combo->findText(itemText, Qt::MatchExactly) : line.value;
        if (index < 0 || index >= combo->count())
            failAction(QStringLiteral("%1 has no item %2").arg(name, line.args[1].text));
        // setCurrentIndex emits its change signals only when the index changes. The activated
        // signals below are emitted either way.
        combo->setCurrentIndex(index);
        // What the operator's choice reports, unlike a selection from code.
        emit combo->activated(index);
        emit combo->textActivated(combo->itemText(index));
    } else if (auto *group = qobject_cast<TRadioGroup *>(widget)) {
        const int index = line.byText ? int(group->items().indexOf(itemText)) : line.value;
        if (index < 0 || index >= group->count())
            failAction(QStringLiteral("%1 has no item %2").arg(name, line.args[1].text));
        // Clicking the radio button goes through the same path as the operator's click.
        group->button(index)->click();
    } else if (auto *view = qobject_cast<QTableView *>(widget)) {
        const QAbstractItemModel *model = view->model();
        // A grid row is chosen by number only, so a quoted row text always fails.
        if (line.byText || !model || line.value < 0 || line.value >= model->rowCount())
            failAction(QStringLiteral("%1 has no row %2").arg(name, line.args[1].text));
        view->setCurrentIndex(model->index(line.value, 0));
        view->selectRow(line.value);
    } else {
        failAction(QStringLiteral("%1 has no items to select").arg(name));
    }
    return Flow::Next;
}

ScriptRunner::Flow ScriptRunner::type(const Line &line, QObject *object)
{
    const QString name = line.args[0].text;
    QWidget *widget = widgetOf(object, name);
    requireEnabled(widget, name);
    const QString text = line.args[1].text;
    // A masked edit is reset to its empty mask with the cursor at the start. Each character is
    // then sent as a key press, so the mask places it as typing would. Digits map to Key_0 plus
    // their value, so "1" sends Key_1 with text "1".
    if (auto *masked = qobject_cast<TMaskEdit *>(widget)) {
        masked->setFocus();
        masked->setText(masked->emptyText());
        masked->setCursorPosition(0);
        for (const QChar c : text)
            sendKey(masked, c.isDigit() ? Qt::Key_0 + c.digitValue()
                            : c.toUpper().unicode() < 128 ? int(c.toUpper().unicode())
                                                          : int(Qt::Key_unknown),
                    Qt::NoModifier, QString(c));
        return Flow::Next;
    }
    QLineEdit *edit = qobject_cast<QLineEdit *>(widget);
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        if (!combo->isEditable())
            failAction(QStringLiteral("%1 is a drop-down list: use select").arg(name));
        edit = combo->lineEdit();
    }
    if (edit) {
        if (edit->isReadOnly())
            failAction(QStringLiteral("%1 is read-only").arg(name));
        edit->setFocus();
        // Selecting everything first makes the insert replace the whole text.
        edit->selectAll();
        edit->insert(text);
    } else if (auto *spin = qobject_cast<QSpinBox *>(widget)) {
        int value = 0;
        if (!parseInt(text, &value))
            failAction(QStringLiteral("%1 takes a whole number").arg(name));
        // QSpinBox clamps a value outside its range.
        spin->setValue(value);
    } else if (auto *memo = qobject_cast<QPlainTextEdit *>(widget)) {
        if (memo->isReadOnly())
            failAction(QStringLiteral("%1 is read-only").arg(name));
        // A memo's whole text is replaced.
        memo->setPlainText(text);
    } else {
        failAction(QStringLiteral("%1 takes no text").arg(name));
    }
    return Flow::Next;
}

ScriptRunner::Flow ScriptRunner::key(const Line &line, QObject *object)
{
    const QString name = line.args[0].text;
    QWidget *widget = widgetOf(object, name);
    requireEnabled(widget, name);
    // Grids and memos take the key on the scroll area itself, which is the widget that holds
    // focus. Other widgets use their input target, such as an editable combo box's line edit.
    QWidget *target = qobject_cast<QAbstractScrollArea *>(widget) ? widget : inputTarget(widget);
    // The target gets focus first, as it would when the operator types into it.
    target->setFocus();
    sendKey(target, line.key, line.modifiers, line.keyText);
    return Flow::Next;
}

bool ScriptRunner::conditionHolds(const Line &line, QObject *object) const
{
    switch (line.condition) {
    case Condition::Lines: {
        const std::optional<QStringList> lines = linesOf(object);
        // A control without lines fails the wait at once instead of waiting until the time-out.
        if (!lines)
            failAction(QStringLiteral("%1 has no lines").arg(line.args[0].text));
        return lines->size() >= line.value;
    }
    case Condition::Enabled:
        return enabledOf(object);
    case Condition::Disabled:
        return !enabledOf(object);
    case Condition::Visible:
        return visibleOf(object);
    case Condition::Hidden:
        return !visibleOf(object);
    case Condition::Text:
        // The five characters of "text=" are skipped, and the rest must equal the control's text
        // exactly.
        return textOf(object) == line.args[1].text.mid(5);
    }
    return false;
}

void ScriptRunner::checkWait()
{
    // Called from waitFor and on every poll tick. It returns at once when no wait is open or the
    // script has stopped.
    if (m_waiting < 0 || m_stopped)
        return;
    const Line &line = m_lines[m_waiting];
    try {
        // A control may appear only later (a window opened on demand).
        QObject *object = findControl(line.args[0].text);
        if (object && conditionHolds(line, object)) {
            m_poll.stop();
            m_waiting = -1;
            scheduleNext();
            return;
        }
        if (m_deadline.hasExpired())
            failAction(object ? QStringLiteral("timed out") : QStringLiteral("no control named %1").arg(line.args[0].text));
    } catch (const ActionFailure &failure) {
        m_waiting = -1;
        fail(line, failure.reason);
    }
}

void ScriptRunner::dumpControl(const QString &name, QObject *object)
{
    const std::optional<int> current = currentOf(object);
    const std::optional<bool> checked = checkedOf(object);
    // The five keys text, current, checked, visible and enabled are always printed, with an empty
    // value where one does not apply. For example, a memo holding "a" and "b" prints
    // "M.text=a\nb".
    print(name + QLatin1String(".text=") + escaped(textOf(object)));
    print(name + QLatin1String(".current=") + (current ? QString::number(*current) : QString()));
    print(name + QLatin1String(".checked=") + (checked ? yesNo(*checked) : QString()));
    print(name + QLatin1String(".visible=") + yesNo(visibleOf(object)));
    print(name + QLatin1String(".enabled=") + yesNo(enabledOf(object)));
    if (auto *view = qobject_cast<QTableView *>(object); view && view->model()) {
        const QHeaderView *header = view->horizontalHeader();
        int position = 0;
        // Column titles are numbered by shown position in displayed order, the same positions a
        // grid click takes.
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!view->isColumnHidden(logical))
                print(QStringLiteral("%1.column[%2]=%3").arg(name).arg(position++).arg(
                    escaped(view->model()->headerData(logical, Qt::Horizontal, Qt::DisplayRole).toString())));
        }
    }
    const QStringList items = itemsOf(object);
    for (int i = 0; i < items.size(); ++i)
        print(QStringLiteral("%1.item[%2]=%3").arg(name).arg(i).arg(escaped(items[i])));
    // Grids and memos also print each line, numbered from 0.
    if (const std::optional<QStringList> lines = linesOf(object))
        for (int i = 0; i < lines->size(); ++i)
            print(QStringLiteral("%1.line[%2]=%3").arg(name).arg(i).arg(escaped(lines->at(i))));
}

void ScriptRunner::print(const QString &line)
{
    // Each line is written as UTF-8 followed by a newline.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    // Flushing after every line makes each line available at once, even if the program ends right
    // after.
    std::fflush(m_out);
}
