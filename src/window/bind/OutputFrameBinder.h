#pragma once

#include "window/Usub.h"

#include <QObject>
#include <QPointer>

class DialogService;
class FinSender;
class OutputSettings;
class QWidget;
class TDM1;

// Connects the output frame of the main window (bTMRPort, cbTMRPort, cbTagPort,
// lMessTMR, CuteButton1 "Send Test"), the processing panel (RGlast, CuteButton2,
// Panel2, Label1) and "Sub" (CuteButton9, eTCode) to their logic. The controls
// are found by objectName; every handler runs inside the handler boundary.
// bTMRPort and cbTMRPort are disabled while the output port's close waits.
class OutputFrameBinder final : public QObject
{
public:
    OutputFrameBinder(QWidget &window, OutputSettings &settings, FinSender &fin, TDM1 &dm,
                      DialogService &dialogs);

    // The auxiliary window that "Sub" opened last; null before the first.
    TFsub *Fsub() const { return m_fsub; }

private:
    QPointer<TFsub> m_fsub;
};

// Binds the window's controls; the binder lives as a child of the window.
// Throws std::logic_error when the window lacks one of the controls.
OutputFrameBinder &bindOutputFrame(QWidget &window, OutputSettings &settings, FinSender &fin, TDM1 &dm,
                                   DialogService &dialogs);
