#pragma once

class ChipListExport;
class DialogService;
class QWidget;
class TDataSource;
class TipRegistration;

// Connects the registration panel, found by objectName in window, to its
// logic; every handler runs inside its own error boundary. DBGrid1 shows the
// list's columns id, zek, tagcode and tagname (titled "表記"), with the first
// row current after every reading of the list.
// Expects: the check box CkBtip, the panel Panel4, the grid DBGrid1 (a
// QTableView) with its menu item N1 (a QAction), and the buttons CuteButton4,
// CuteButton5, CuteButton7. Throws std::logic_error when a control is missing.
// An export of a long list shows its progress in a bar (ExportProgress); the
// export buttons wait while one runs.
void bindRegistrationPanel(QWidget &window, TipRegistration &registration, ChipListExport &chipList,
                           TDataSource &list, DialogService &dialogs);
