#pragma once

#include <QString>
#include <memory>

class DialogService;
class TDM1;
class TFdatacheck;
class TForm5;

// The station's long-lived objects, created in the order of its start: the
// main window (which touches no database), the hidden data check window, then
// the data module, whose connection is made while it is created. Then the logic
// of every frame is made and bound to the window's controls. The main window
// is shown by the caller; its first showing runs the rest of the start.
class Station final
{
public:
    // Throws DatabaseError when the data module cannot connect; nothing has
    // been shown then.
    Station(DialogService &dialogs, const QString &settingsPath);
    ~Station();

    TForm5 &form() const { return *m_form; }
    TFdatacheck &datacheck() const { return *m_datacheck; }
    TDM1 &dataModule() const { return *m_dm; }
    // See PollingLoop::setSliceTransactions.
    void setSliceTransactions(bool on);

private:
    struct Logic;

    std::unique_ptr<TForm5> m_form;
    std::unique_ptr<TFdatacheck> m_datacheck;
    std::unique_ptr<TDM1> m_dm;
    std::unique_ptr<Logic> m_logic;
};
