#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;
class ReaderFrameView;
struct StationState;

// Opening and closing the tag reader, and its clock, as the reader frame's
// buttons drive them. Messages and button states go to the reader frame; Timer1
// is the polling timer, which only this class starts (the polling loop stops it
// and completes a requested close).
class ReaderConnection final
{
public:
    // The PC's local date and time; tests put a fixed one in its place.
    using LocalClock = std::function<QDateTime()>;

    ReaderConnection(StationState &state, ReaderFrameView &view, QTimer &timer1,
                     LocalClock clock = [] { return QDateTime::currentDateTime(); });

    // Open: portItems are cbTagPort's items, selectedIndex its selection (-1 for
    // none), tagType the item selected in rgSel (1 "24bit", else "16bit").
    void bOpenClick(const QStringList &portItems, int selectedIndex, int tagType);
    // Close: stops the reader's reporting and asks the polling loop to release it.
    void bCloseClick();
    // "時刻セット": sets the reader clock from the PC clock while polling, then shows it.
    void Button1Click();
    // "現在時": shows the reader clock; a failed read releases the reader.
    void CuteButton8Click();
    // "▼": shows the reader clock; nothing at all on failure.
    void Button2Click();
    // "ﾎﾟｰﾄ更新": the list to put into cbTagPort and cbTMRPort, both left without
    // a selection. The kept ports (TagPort, TmrPort) and the output port stay as they are.
    QStringList Button3Click() const;
    // Timer2's tick: the text for lTime, the PC's local time in the system's
    // long time format.
    QString Timer2Timer() const;
    // The system's long time format, without the time zone.
    static QString longTimeFormat();

    // "sec:h:m:s.ms" without leading zeros, from the reader's milliseconds.
    static QString clockText(quint32 ms);

private:
    bool connectReader(int tagType, int port);
    bool showReaderClock();
    void show(const QString &text);

    StationState &m_state;
    ReaderFrameView &m_view;
    QTimer &m_timer1;
    LocalClock m_clock;
};
