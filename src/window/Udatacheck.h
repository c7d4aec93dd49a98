#pragma once

#include <QWidget>

class DataCheck;
class DialogService;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

// The controls of the data check window, named as in the station's design.
struct TFdatacheckUi
{
    QFrame *Panel1;             // the detail: height 0 (closed) or 262 (open)
    QLabel *Label1, *Label2, *Label3;
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5;
    QTableView *DBGrid2;        // the bib's chip passings
    QPushButton *CuteButton2;   // "閉じる"
    QTableView *DBGrid1;        // individual results
    QTableView *DBGrid3;        // relay results, one column per leg
    QTimer *Timer1; // refresh, 5 s, running while the window is shown
};

// The data check window. It is created hidden at start-up, before the data
// module, and lives for the whole run; closing it only hides it. attach()
// binds it to its logic once the data module exists.
class TFdatacheck final : public QWidget
{
    Q_OBJECT

public:
    explicit TFdatacheck(QWidget *parent = nullptr);

    const TFdatacheckUi &ui() const { return m_ui; }

    void attach(DataCheck &logic, DialogService &dialogs);

    // The main window's "データチェック": the results of the running tournament,
    // in a window that is not modal.
    void CuteButton3Click();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void showResultsGrid(bool relay);
    void backToFirstRow();
    void setDetailOpen(bool open);

    TFdatacheckUi m_ui{};
    DataCheck *m_logic = nullptr;
    DialogService *m_dialogs = nullptr;
};
