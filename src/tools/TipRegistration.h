#pragma once

#include <functional>

class DialogService;
class RegistrationView;
class TDM1;
class TLog;
class QString;

// The chip registration panel: the list of registered chips (Qtipno, shown in
// DBGrid1), deleting one chip or all of them, and the counters intEd1 and
// intEdnum reached through the view. Registering a read chip is the polling
// loop's step; this is everything around it. A failing statement throws
// DatabaseError.
class TipRegistration final
{
public:
    // readerOpen: whether the tag reader is open, reads coming in.
    TipRegistration(TDM1 &dm, RegistrationView &view, DialogService &dialogs, TLog &log,
                    std::function<bool()> readerOpen);

    // At start: the counters go on from the list as it is (the bib of its top
    // row, whose room the registration checks, and the registration number
    // after the highest), or 1 on an empty list.
    void startCounters();

    // Registration mode switched on or off (Panel4 shown or hidden by the
    // window): either way the list is read again, in the background.
    void CkBtipClick();

    // Deletes the chip of the grid's current row (its id and zek, both empty
    // on an empty list), reads the list again and sets both counters to the
    // first row's tagname + 1 (1 when the list is empty or it is no number).
    void N1Click(const QString &id, const QString &zek);

    // "初期化": deletes every chip, of every tournament; the counters stay. The
    // list is read again in the background. While the reader is open the
    // operator is asked first (No offered first), and the answer is logged.
    void CuteButton4Click();

private:
    void reopenList();

    TDM1 &m_dm;
    RegistrationView &m_view;
    DialogService &m_dialogs;
    TLog &m_log;
    std::function<bool()> m_readerOpen;
};
