#pragma once

class DialogService;
class QWidget;
class ReaderConnection;

// Connects the reader frame's controls, found by objectName in window, to the
// reader connection; every handler runs inside its own error boundary.
// Expects: buttons bOpen, bClose, Button1, CuteButton8, Button2, Button3;
// combo boxes cbTagPort and cbTMRPort; the TRadioGroup rgSel; the QTimer
// Timer2 (started by the window) and the label lTime. cbTagPort's change is the
// window's own handler. Throws std::logic_error when a control is missing.
void bindReaderFrame(QWidget &window, ReaderConnection &logic, DialogService &dialogs);
