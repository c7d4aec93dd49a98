#pragma once

#include "tools/DataCheckColumns.h"

#include <QObject>
#include <QString>

class DialogService;
class QTimer;
class TDM1;
struct StationState;

// The data check window's logic: the running tournament's results (Qdatack)
// refreshed by the window's timer, and the detail of one bib, that is its start
// time beside the chip passings the station stored for it (Qtagdata), so that
// the operator can answer a runner who says the time is wrong.
//
// The results are read in the background (TDM1::background()), so that a big
// race or a hung server never holds the window; they replace the grid's rows
// when they are there. The refresh runs only while the window is shown, and
// while the server is out it says so once, not at every refresh.
//
// Handlers named after the window's controls throw DatabaseError (and a
// ConversionError for a start time that is no time) to the caller's boundary;
// the reads of the results report their own errors.
class DataCheck final : public QObject
{
    Q_OBJECT

public:
    // Timer1: the window's refresh timer (5 s, running while the window is
    // shown); a detail stops it and "閉じる" starts it again.
    DataCheck(TDM1 &dm, const StationState &state, QTimer &Timer1, DialogService &dialogs,
              QObject *parent = nullptr);

    // Grid columns: DBGrid1 (individual results), DBGrid3 (relay results, one
    // column per leg), DBGrid2 (the bib's chip passings).
    DataCheckColumns &individualResults() { return m_individual; }
    DataCheckColumns &relayResults() { return m_relay; }
    DataCheckColumns &passings() { return m_passings; }

    // CuteButton3 of the main window: the results statement for the running
    // tournament, relay or individual by its kind of event, whose rows then
    // come in the background. The caller shows the window afterwards.
    void open();
    // Re-opens Qdatack with the statement it holds, in the background; nothing
    // while the last refresh is still on its way.
    void refresh();
    // Timer1's handler: the refresh.
    void Timer1Timer();
    // The window was shown or hidden: the refresh runs only while it is shown.
    void windowShown(bool shown);

    // A cell click in DBGrid1 (row) or DBGrid3 (row, column position).
    void DBGrid1CellClick(int row);
    void DBGrid3CellClick(int row, int column);
    // A cell click in DBGrid2: the time of the clicked passing.
    void DBGrid2CellClick(int row);
    // "閉じる".
    void CuteButton2Click();

    bool relayShown() const { return m_relayShown; }
    bool detailOpen() const { return m_detailOpen; }
    QString startText() const { return m_startText; }
    QString chip1() const { return m_chip1; }
    QString chip2() const { return m_chip2; }

signals:
    // Which results grid is shown: DBGrid3 for a relay, else DBGrid1.
    void resultsGridChosen(bool relay);
    // Qdatack's new rows are there; the grid goes back to its first row.
    void resultsReopened();
    // Panel1 opens (height 262) or closes (height 0).
    void detailOpenChanged(bool open);
    void bibShown(const QString &text);        // Edit1
    void tipShown(const QString &text);        // Edit2
    void elapsedShown(const QString &text);    // Edit3
    void positionShown(const QString &text);   // Edit4
    void startAndPassingShown(const QString &text); // Edit5

private:
    void openDetail(const QString &bib);
    // The chips of a bib: the first two rows of its lookup in tagid_zek.
    void lookUpChips(const QString &condition);
    // StartText of the bib and its chips' passings from tag_data.
    void showPassings(const QString &bib);
    QString resultField(int row, const QString &field) const;
    // The end of a read of the results: error is empty when it succeeded.
    void resultsRead(const QString &error);

    TDM1 &m_dm;
    const StationState &m_state;
    QTimer &m_timer;
    DialogService &m_dialogs;
    DataCheckColumns m_individual;
    DataCheckColumns m_relay;
    DataCheckColumns m_passings;
    bool m_relayShown = false;
    bool m_detailOpen = false;
    bool m_shown = false;
    bool m_outage = false; // an error was shown and no read has succeeded since
    QString m_startText;
    QString m_chip1;
    QString m_chip2;
};
