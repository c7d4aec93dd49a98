#pragma once

#include "window/ScriptedDialogService.h"

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdio>

class QWidget;

// Runs an operator script against the station's real windows, one action per
// line ('#' comments and blank lines are skipped):
//
//   click NAME                 press a button, check box or menu item
//   click GRID ROW COLUMN      click a grid's cell: ROW from 0, COLUMN the position
//                              among the shown columns from 0, or "TITLE"
//   doubleclick NAME           double-click the control
//   select NAME INDEX|"TEXT"   choose an item of a drop-down, radio group or grid row
//   check NAME on|off          set a check box the way a click does
//   type NAME "TEXT"           replace the text of an edit, combo box or spin box;
//                              a masked edit gets the characters as keystrokes
//   key NAME KEY               a key press (Enter, Escape, Tab, Backspace, Delete,
//                              Up, Down, Left, Right, Home, End, F1..F12, a character,
//                              or a combination such as Ctrl+A)
//   answer yes|no|ok           the answer to the next message box
//   answer "FILE"|cancel       the answer to the next save dialog (a quoted file name)
//   wait MS                    let the station run for MS milliseconds
//   waitfor NAME COND [MS]     until COND holds (default 30000 ms): lines>=N (memo
//                              lines, grid rows), enabled, disabled, visible, hidden,
//                              text="..."
//   dump NAME                  print the control's state on standard output
//   screenshot FILE.png [WINDOW]  save an image of the main window, or of the shown
//                              window of that objectName (RaceView, ...)
//   close                      close the main window as the operator does
//
// NAME is an objectName, looked up in the main window first and then in the
// station's other windows; WINDOW.NAME picks the window by its objectName.
// dump prints NAME.text=, NAME.current=, NAME.checked=, NAME.visible=,
// NAME.enabled=, then NAME.column[i]= per shown column title of a grid,
// NAME.item[i]= per item of a drop-down or radio group and NAME.line[i]= per
// memo line or grid row (a row's shown cells joined by '|').
// Values are written with '\\', newline, CR and tab escaped as \\, \n, \r, \t;
// current= and checked= are empty where the control has no such state.
//
// Actions run one at a time from the event loop, so the station's timers keep
// running while a script waits. An action that cannot be done stops the script
// with failed().
class ScriptRunner final : public QObject
{
    Q_OBJECT

public:
    explicit ScriptRunner(ScriptedDialogService &dialogs, std::FILE *out = stdout, QObject *parent = nullptr);

    // Reads and checks the whole script; false, with errorText(), when the file
    // cannot be read or a line is no valid action.
    bool load(const QString &fileName);
    QString errorText() const { return m_error; }

    // Queues the answers written before the script's first other action, so
    // that they answer the boxes of the start-up itself.
    void takeLeadingAnswers();
    // Runs the remaining lines from the event loop against the station whose
    // main window is given.
    void start(QWidget &mainWindow);

signals:
    // A line failed: the message names its number and text.
    void failed(const QString &message);
    // The last line ran; the station goes on running.
    void finished();

private:
    struct Token
    {
        QString text;
        bool quoted = false;
    };
    enum class Condition { Lines, Enabled, Disabled, Visible, Hidden, Text };
    struct Action;
    struct Line
    {
        int number = 0;
        QString text;
        QString action;
        const Action *run = nullptr;
        QList<Token> args;
        int value = 0;        // index, grid row, milliseconds or line count
        int timeoutMs = 30000; // of waitfor
        bool byText = false;  // select by item text
        Condition condition = Condition::Enabled;
        int key = 0;
        Qt::KeyboardModifiers modifiers;
        QString keyText;
    };
    enum class Flow { Next, Waiting, Stopped };

    // One action of the script language: its name, how many arguments it takes,
    // what checks and reads them when the script is loaded (none: they are taken
    // as they are), whether its first argument names a control that must exist
    // when it runs, and what it does then.
    struct Action
    {
        const char *name;
        int leastArgs;
        int mostArgs;
        bool (*parse)(Line &line, QString *error);
        bool onControl;
        Flow (ScriptRunner::*run)(const Line &line, QObject *control);
    };
    static const Action Actions[];
    static const Action *actionNamed(const QString &name);

    bool parse(const QString &text);
    static bool parseLine(Line &line, QString *error);
    static bool tokenize(const QString &text, QList<Token> *tokens, QString *error);

    static bool parseClick(Line &line, QString *error);
    static bool parseSelect(Line &line, QString *error);
    static bool parseCheck(Line &line, QString *error);
    static bool parseKey(Line &line, QString *error);
    static bool parseAnswer(Line &line, QString *error);
    static bool parseWait(Line &line, QString *error);
    static bool parseWaitFor(Line &line, QString *error);

    Flow answer(const Line &line, QObject *);
    Flow wait(const Line &line, QObject *);
    Flow waitFor(const Line &line, QObject *);
    Flow close(const Line &line, QObject *);
    Flow screenshot(const Line &line, QObject *);
    Flow dump(const Line &line, QObject *object);
    Flow click(const Line &line, QObject *object);
    Flow doubleClick(const Line &line, QObject *object);
    Flow check(const Line &line, QObject *object);
    Flow select(const Line &line, QObject *object);
    Flow type(const Line &line, QObject *object);
    Flow key(const Line &line, QObject *object);

    void scheduleNext(int delayMs = 0);
    void runNext();
    Flow execute(const Line &line);
    void checkWait();
    void fail(const Line &line, const QString &reason);

    QObject *findControl(const QString &name) const;
    QObject *control(const QString &name) const; // throws when missing
    bool conditionHolds(const Line &line, QObject *object) const;
    void dumpControl(const QString &name, QObject *object);
    void print(const QString &line);

    QWidget *m_main = nullptr;
    ScriptedDialogService &m_dialogs;
    std::FILE *m_out;
    QList<Line> m_lines;
    int m_next = 0;
    QString m_error;
    QTimer m_poll;
    int m_waiting = -1; // index of the waitfor line being polled
    QDeadlineTimer m_deadline;
    bool m_stopped = false;
};
