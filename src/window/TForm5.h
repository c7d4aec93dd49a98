#pragma once

#include "core/StationState.h"
#include "station/RaceTally.h"
#include "core/StationView.h"

#include <QString>
#include <QWidget>
#include <memory>
#include <vector>

class DialogService;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;
class TCommX;
class TDM1;
class TFdatacheck;
class TLog;
class MemoFeed;
class TMaskEdit;
class TRadioGroup;
class StatusStrip;
class RaceView;

// The controls of the main window, named as in the station's design. The
// window owns them; binders reach them here (or by objectName).
struct TForm5Ui
{
    // Reader frame, top left.
    QLabel *Label2;
    QComboBox *cbTagPort;
    TRadioGroup *rgSel;
    QPushButton *bOpen, *bClose, *CuteButton8, *Button3, *Button2;
    QComboBox *cbLineRole; // main or standby of the timing line, taken when the reader opens
    QLabel *lMess;
    QLabel *lReadStatus;
    QPlainTextEdit *mTag;

    // Output frame, top middle.
    QLabel *Label1;
    QComboBox *cbTMRPort, *cbxrate;
    QPushButton *CuteButton1, *bTMRPort;
    QCheckBox *CKBLF, *CkBCR, *CkbSt, *CkBfin;
    QLabel *lMessTMR;
    QPlainTextEdit *mTmr, *mTmr2;

    // Bottom.
    QLabel *Label9, *lTime;
    QPushButton *Button1;
    QLabel *Label16, *Label11;
    QPushButton *CuteButton9, *CuteButton3, *CuteButton6;
    QCheckBox *CkBtip;
    QLabel *Label8;
    QLineEdit *eTCode, *eTName;
    QPushButton *bTikiInfoUpdate, *bManual;
    TRadioGroup *RGdb, *RGlang;

    // Processing panel, in front of the memos until a method is confirmed.
    QFrame *Panel2;
    QLabel *Label12;
    TRadioGroup *RGlast;
    QPushButton *CuteButton2;
    QLabel *Label10;
    QFrame *Panel3;
    QComboBox *cbClass1;
    TMaskEdit *MkElptime;
    QPlainTextEdit *Memo1;

    // Registration panel, hidden.
    QFrame *Panel4;
    QSpinBox *intEd1, *intEdnum, *SpE1;
    QTableView *DBGrid1;
    QMenu *PopupMenu1;
    QAction *N1;
    QPushButton *CuteButton4;
    QLineEdit *Edit4;
    QPushButton *CuteButton5, *CuteButton7;

    // Hidden diagnostics.
    QLineEdit *Edit2;
    QPlainTextEdit *Memo2;

    QTimer *Timer1; // reader polling, 300 ms, stopped
    QTimer *Timer2; // PC clock, 200 ms, running

    TCommX *CommX1; // the timer-line output port

    StatusStrip *Status; // under every control of the design
};

// The main window. It owns the station's state and log; the data module and
// the data check window are created after it and handed in by attach().
// Handlers of the other subsystems are bound by their own objects (children
// of this window) through ui() and state().
class TForm5 final : public QWidget, public StationView
{
    Q_OBJECT

public:
    TForm5(DialogService &dialogs, QString settingsPath, QWidget *parent = nullptr);
    ~TForm5() override;

    // Binds the window to the data module (the MySQL profile selector and its
    // labels). The first showing after this runs the rest of the start.
    void attach(TDM1 &dm, TFdatacheck &datacheck);

    const TForm5Ui &ui() const { return m_ui; }
    StationState &state() { return m_state; }
    const StationState &state() const { return m_state; }
    DialogService &dialogs() const { return m_dialogs; }
    TLog &StationLog() const { return *m_log; }
    TDM1 *dataModule() const { return m_dm; }
    TFdatacheck *datacheck() const { return m_datacheck; }
    QString settingsPath() const { return m_settingsPath; }

    // A control (or timer, menu item) by its objectName; nullptr when there is none of that type.
    template<class T>
    T *control(const QString &name) const
    {
        return findChild<T *>(name);
    }

    // StationView
    void appendTagLine(const QString &line) override;
    void showReaderMessage(const QString &text) override;
    void showReadStatus(const QString &text) override;
    void hideReaderMessage() override;
    void setReaderButtons(bool openEnabled, bool closeEnabled) override;
    bool tipRegistrationOn() const override;
    int nextBib() const override;
    void setNextBib(int value) override;
    int nextRegistrationNumber() const override;
    void setNextRegistrationNumber(int value) override;
    int chipsPerBib() const override;
    void setRegistrationStatement(const QString &text) override;
    void appendTimerLine(const QString &line, bool toMTmr, bool toMTmr2) override;
    void appendTermDiagnostic(const QString &line) override;
    void setRelayStartStatement(const QString &text) override;
    void passingRecorded(const RecordedPassing &passing) override;
    void unknownChip(quint32 tag) override;

    RaceTally &tally() { return m_tally; }
    // The race view, opened beside the window by the strip's button.
    RaceView &raceView();

    // The designed size of the window (the status strip under the design), and
    // the smallest it can be made while every control stays usable.
    static constexpr QSize DesignSize{682, 832};
    static constexpr QSize SmallestSize{682, 520};

signals:
    // The window closed and wrote the settings file: the station ends.
    void closed();
    // The start-up steps of the first show are done, the database profile applied.
    void started();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildReaderFrame();
    void buildOutputFrame();
    void buildBottom();
    void buildProcessingPanel();
    void buildRegistrationPanel();
    void buildHidden();
    void bindOwnHandlers();
    // How each control follows a change of the window's size.
    enum class Anchor { Down, LeftHalf, RightHalf, Grow, Taller, AcrossBottom };
    void anchor(QWidget *widget, Anchor how);
    void anchorControls();
    void layOut();
    struct Anchored
    {
        QWidget *widget;
        QRect design;
        Anchor how;
    };
    std::vector<Anchored> m_anchored;

    void FormCreate();
    void FormShow();
    void reportEngineWarning();
    void tell(const QString &text);
    void FormClose();

    void RGlangClick();
    void rgSelClick();
    void cbxrateDblClick();
    void cbxrateChange(int index);
    void mTmrDblClick();
    void CkbStClick();
    void CkBfinClick();
    void CkBCRClick();
    void CKBLFClick();
    void cbTagPortChange(int index);
    void cbLineRoleChange(int index);
    void RGdbClick();

    TForm5Ui m_ui{};
    StationState m_state;
    DialogService &m_dialogs;
    QString m_settingsPath;
    std::unique_ptr<TLog> m_log;
    std::unique_ptr<MemoFeed> m_mTagFeed, m_mTmrFeed, m_mTmr2Feed, m_Memo2Feed;
    RaceTally m_tally;
    RaceView *m_raceView = nullptr;
    TDM1 *m_dm = nullptr;
    TFdatacheck *m_datacheck = nullptr;
    bool m_shown = false;
    bool m_showing = false; // the window-shown step is running
    // The settings file was read: only then does closing write it back, so a
    // start that failed before reading it leaves the operator's file alone.
    bool m_settingsLoaded = false;
};
