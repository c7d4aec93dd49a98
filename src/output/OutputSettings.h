#pragma once

#include "core/ReaderOpen.h"

#include <QString>

#include <optional>

class DialogService;
class TCommX;
class TimerLineOutbox;
struct StationState;

// The operator's controls of the timer-line output on the main window: choosing
// and opening the output port, the test send, and the confirmation of the
// processing method. The window passes in what its controls hold and applies
// what comes back.
class OutputSettings final
{
public:
    // lines: the queue of CommX1's lines, which the test text joins; readerOpen:
    // whether the tag reader is open, when the method stays as it is.
    OutputSettings(TCommX &CommX1, TimerLineOutbox &lines, StationState &state, DialogService &dialogs,
                   ReaderOpen readerOpen);

    // The output port. Its close waits for the lines it holds with the window
    // running; meanwhile (closing()) no other change of port starts.
    TCommX &port() const { return m_commX1; }

    // What the output frame shows after an open of the output port.
    struct PortOutcome
    {
        // New caption of lMessTMR; a refusal sets it and makes the label visible,
        // otherwise it is emptied and the label keeps its visibility.
        QString message;
        // cbTMRPort falls back to item 0, the empty item, because the open failed.
        bool resetPortBox = false;
    };

    // "Open" (bTMRPort). Indexes are -1 when the box has no selection. An error
    // while an open port is moved to the new number is not caught here. Nothing
    // happens while the port is closing for a change under way.
    PortOutcome bTMRPortClick(int tagPortItemCount, int tagPortIndex, int tmrPortIndex,
                              const QString &tmrPortText);

    // The operator chose another output port: kept by its name, the port closed,
    // then opened as if "Open" had been pressed. Nothing happens while the port
    // is closing for a change under way.
    PortOutcome cbTMRPortChange(int newIndex, int tagPortItemCount, int tagPortIndex,
                                const QString &tmrPortText);

    // "Send Test": the test text ends in CR alone, whatever the CR and LF boxes
    // say. It queues behind the lines waiting for the port.
    void CuteButton1Click();

    // "確認": confirms the item index of RGlast as the processing method. Returns
    // the caption for Label1 once a method is confirmed (Panel2 is then hidden);
    // nothing, after the message box, when no method is selected, or when another
    // method than the one in force is asked for while the reader is open.
    std::optional<QString> CuteButton2Click(int rgLastIndex);

private:
    TCommX &m_commX1;
    TimerLineOutbox &m_lines;
    StationState &m_state;
    DialogService &m_dialogs;
    ReaderOpen m_readerOpen;
};
