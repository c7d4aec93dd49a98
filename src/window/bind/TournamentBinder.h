#pragma once

class DialogService;
class MinLapEditor;
class QWidget;
class TournamentInfo;

// Connects the tournament area and the minimum-lap panel, found by objectName
// in window, to their logic; every handler runs inside its own error boundary.
// Expects: buttons bTikiInfoUpdate, bManual, CuteButton6; line edits eTCode,
// eTName and MkElptime (with or without an input mask); the combo box
// cbClass1; the memo Memo1 (QPlainTextEdit or QTextEdit); the panel Panel2.
// Throws std::logic_error when a control is missing.
void bindTournament(QWidget &window, TournamentInfo &info, MinLapEditor &editor,
                    DialogService &dialogs);
