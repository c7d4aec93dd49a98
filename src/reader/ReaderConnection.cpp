/*
 * Handles the reader panel's buttons: opening a port checks that a tournament runs, checks the
 * chosen port, connects the reader and starts polling and timer1 only when the connection and a
 * first clock read succeed. The handlers share StationState fields (TagPortNo, ReaderPort,
 * ReaderTagMode, ReaderBitRate, ReaderReleased, CloseRequested) with the rest of the station, and
 * take the local time from the injected clock. Messages and button states go to the view.
 */
#include "reader/ReaderConnection.h"

#include "reader/TagReader.h"
#include "core/SerialPortList.h"
#include "core/StationState.h"
#include "core/StationView.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

ReaderConnection::ReaderConnection(StationState &state, ReaderFrameView &view, QTimer &timer1,
                                   LocalClock clock)
    : m_state(state), m_view(view), m_timer1(timer1), m_clock(std::move(clock))
{
}

QString ReaderConnection::clockText(quint32 ms)
{
    // ms is time since midnight and is not padded: 3723004 ms shows as "sec:1:2:3.4".
    return QStringLiteral("sec:%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg(ms / 60000 % 60)
        .arg(ms / 1000 % 60)
        .arg(ms % 1000);
}

void ReaderConnection::show(const QString &text)
{
    m_view.showReaderMessage(text);
}

void ReaderConnection::bOpenClick(const QStringList &portItems, int selectedIndex, int tagType)
{
    if (m_state.GameCode == QLatin1String(chip::NoTournament)) {
        show(QStringLiteral("大会が実行中ではありません。"));
        return;
    }
    // Reset first, so that every rejected attempt leaves TagPortNo at -1.
    m_state.TagPortNo = -1;
    m_view.hideReaderMessage();
    if (portItems.isEmpty()) {
        show(QStringLiteral("接続できポートがありません。"));
        return;
    }
    if (selectedIndex < 0 || selectedIndex >= portItems.size()) {
        show(QStringLiteral("ポートを選択してください。"));
        return;
    }
    const int port = PortNumberOf(portItems.at(selectedIndex));
    if (port < 1 || port > 99) {
        show(QStringLiteral("有効なポートではありません。"));
        return;
    }
    m_state.TagPortNo = port;
    if (connectReader(tagType, port)) {
        TagReader::enablePolling(m_state.ReaderPort, true);
        m_timer1.start();
    }
}

bool ReaderConnection::connectReader(int tagType, int port)
{
    m_view.hideReaderMessage();
    m_state.ReaderPort = port;
    // tagType 1 selects tag mode 1 at 19200 bit/s; any other value gives mode 0 at 9600.
    const bool wide = tagType == 1;
    m_state.ReaderTagMode = wide ? 1 : 0;
    m_state.ReaderBitRate = wide ? 19200 : 9600;
    if (!TagReader::create(m_state.ReaderPort, m_state.ReaderTagMode, m_state.ReaderBitRate)) {
        show(QStringLiteral("ポートをオープンできません。"));
        return false;
    }
    // Once the port is created, each later failure destroys it again before returning false.
    if (!TagReader::exists(m_state.ReaderPort)) {
        show(QStringLiteral("ＴＡＧ装置未確認"));
        TagReader::destroy(m_state.ReaderPort);
        return false;
    }
    if (!showReaderClock()) {
        show(QStringLiteral("情報取得エラー"));
        TagReader::destroy(m_state.ReaderPort);
        return false;
    }
    // On success the clock read has already shown the reader's time and set the buttons.
    m_state.ReaderReleased = false;
    return true;
}

bool ReaderConnection::showReaderClock()
{
    quint32 ms = 0;
    if (!TagReader::getTime(m_state.ReaderPort, ms))
        return false;
    show(clockText(ms));
    m_view.setReaderButtons(false, true);
    return true;
}

void ReaderConnection::bCloseClick()
{
    // Only polling stops and a close is requested here; the port itself is not destroyed.
    TagReader::enablePolling(m_state.ReaderPort, false);
    m_state.CloseRequested = true;
}

void ReaderConnection::Button1Click()
{
    if (m_timer1.isActive()) {
        const QDateTime now = m_clock();
        // The reader is set to the local date as days since 1970-01-01 and the local time as
        // milliseconds since midnight, only while timer1 runs. The clock is shown again either
        // way.
        const auto days = static_cast<int>(QDate(1970, 1, 1).daysTo(now.date()));
        TagReader::putTime(m_state.ReaderPort, days, now.time().msecsSinceStartOfDay());
    }
    showReaderClock();
}

void ReaderConnection::CuteButton8Click()
{
    if (!showReaderClock()) {
        show(QStringLiteral("情報取得エラー"));
        TagReader::destroy(m_state.ReaderPort);
        // The library answers false for a released port, so the close that the
        // operator presses next must not wait for its release.
        m_state.ReaderReleased = true;
    }
}

void ReaderConnection::Button2Click()
{
    showReaderClock();
}

QStringList ReaderConnection::Button3Click() const
{
    return SerialPortList();
}

QString ReaderConnection::Timer2Timer() const
{
    // Called by the station's second timer to get the current local time in the zone-less long
    // format.
    return QLocale::system().toString(m_clock().time(), longTimeFormat());
}

QString ReaderConnection::longTimeFormat()
{
    // The system's long time format without its time zone: the label shows the
    // clock of the timing line, and a zone name does not fit beside it.
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // Drops each run of 't' with the whitespace around it, so "HH:mm:ss t" becomes "HH:mm:ss".
    format.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    return format.trimmed();
}
