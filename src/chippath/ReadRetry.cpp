#include "chippath/ReadRetry.h"

#include "core/DatabaseError.h"
#include "database/TDM1.h"
#include "core/BoxQueue.h"
#include "core/StationView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>

#include <algorithm>
#include <array>
#include <unistd.h>

namespace {

// Before the operator is asked whether the waiting reads may be set aside.
constexpr qint64 AskAfterMs = 30000;
constexpr int AskAfterFailures = 3;
constexpr int FirstBackOffMs = 300;
constexpr int MaxBackOffMs = 5000;
// A conflict with another station's commit on another cluster node is over at
// the next attempt as a rule: the operator hears of it only when it repeats.
constexpr int QuietConflicts = 3;

qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

QString firstLine(const QString &text)
{
    return text.section(QLatin1Char('\n'), 0, 0);
}

// The reader emulator plays "time,tag,event,status" lines with a time of day
// and an event of one byte; any other read is kept as a comment.
QByteArray scenarioLine(const ChipRead &read)
{
    const QByteArray event = read.event == 83   ? QByteArray("S")
                             : read.event == 69 ? QByteArray("E")
                                                : QByteArray::number(read.event);
    const QByteArray line = QByteArray::number(read.time) + ',' + QByteArray::number(read.tag) + ',' + event + ','
                            + QByteArray::number(read.status);
    const bool playable = read.time < 86400000u && read.event <= 255;
    return playable ? line : "# " + line;
}

} // namespace

ReadRetry::ReadRetry(TDM1 &dm, ReaderFrameView &view, BoxQueue &boxes, QString setAsideFile, Waiting waiting,
                     Clock clock)
    : m_dm(dm), m_view(view), m_boxes(boxes), m_file(std::move(setAsideFile)), m_waiting(std::move(waiting)),
      m_clock(clock ? std::move(clock) : Clock(&monotonicMs))
{
}

ReadRetry::Kind ReadRetry::kindOf(const DatabaseError &error)
{
    // The read's own values do not fit the table: out of range, too long,
    // wrong value, a text the database cannot hold, a key it already has.
    static constexpr std::array permanentCodes{1048, 1062, 1264, 1265, 1292, 1366, 1406, 1690};
    const QString state = error.sqlState();
    if (state.startsWith(QLatin1String("22")) || state.startsWith(QLatin1String("23"))
        || std::find(permanentCodes.begin(), permanentCodes.end(), error.nativeError()) != permanentCodes.end())
        return Kind::Permanent;
    return Kind::Transient;
}

bool ReadRetry::needsReconnect(const DatabaseError &error)
{
    // Cannot connect, server gone, connection lost or killed (the connector's
    // read and write errors among them), server shutting down, too many connections.
    // 1047: a cluster node outside the primary component or not synced.
    static constexpr std::array connectionCodes{1040, 1047, 1053, 1152, 1158, 1159, 1160, 1161, 1927,
                                                2002, 2003, 2005, 2006, 2013, 2055, 4031, 5013, 5014};
    const QString state = error.sqlState();
    return state.startsWith(QLatin1String("08")) || state == QLatin1String("HYT00")
           || state == QLatin1String("HYT01")
           || std::find(connectionCodes.begin(), connectionCodes.end(), error.nativeError()) != connectionCodes.end();
}

bool ReadRetry::isConflict(const DatabaseError &error)
{
    // Deadlock, or a cluster's certification conflict, which the server reports as one.
    return error.nativeError() == 1213 || error.sqlState() == QLatin1String("40001");
}

int ReadRetry::backOffMs(int failures)
{
    int delay = FirstBackOffMs;
    for (int i = 1; i < failures && delay < MaxBackOffMs; ++i)
        delay *= 2;
    return std::min(delay, MaxBackOffMs);
}

ReadRetry::Next ReadRetry::before()
{
    if (m_failures == 0)
        return Next::Try;
    if (m_clock() < m_nextAttempt) {
        showStatus();
        return m_agreed ? Next::SetAside : Next::Wait;
    }
    if (m_reconnectDue) {
        try {
            m_dm.reconnect();
            m_reconnectDue = false;
        } catch (const DatabaseError &error) {
            noteFailure(error);
            return m_agreed ? Next::SetAside : Next::Wait;
        }
    }
    return Next::Try;
}

ReadRetry::Next ReadRetry::failed(const DatabaseError &error)
{
    if (kindOf(error) == Kind::Permanent) {
        m_lastError = error.message();
        if (!m_permanent)
            m_boxes.error(QStringLiteral("データベースが受け付けない値の読み取りがあります。この読み取りは退避ファイルに"
                                         "書き出し、後の読み取りはそのまま処理を続けます。\n退避ファイル: %1\n\n%2")
                              .arg(QDir::toNativeSeparators(m_file), error.message()));
        m_permanent = true;
        return Next::SetAside;
    }
    noteFailure(error);
    return m_agreed ? Next::SetAside : Next::Wait;
}

void ReadRetry::failedOutside(const DatabaseError &error)
{
    noteFailure(error);
}

void ReadRetry::noteFailure(const DatabaseError &error)
{
    const qint64 now = m_clock();
    if (m_failures == 0) {
        m_outageStart = now;
        m_since = QDateTime::currentDateTime();
    }
    // A failure soon after the last one belongs to the same outage, even when a
    // read was stored between them (a commit whose reply was lost, a server
    // coming and going): its box was shown.
    if (m_announced && now - m_lastFailure >= CalmMs)
        m_announced = false;
    m_lastFailure = now;
    if (!m_announced && !(isConflict(error) && m_failures < QuietConflicts)) {
        m_announced = true;
        m_boxes.error(QStringLiteral("データベースに読み取りを保存できません。読み取りは保持され、保存できるまで"
                                     "自動で再試行します（状況はリーダー欄に表示されます）。\n\n%1")
                          .arg(error.message()));
    }
    ++m_failures;
    m_lastError = error.message();
    m_reconnectDue = m_reconnectDue || needsReconnect(error);
    m_nextAttempt = now + backOffMs(m_failures);
    if (!m_asked && m_failures >= AskAfterFailures && now - m_outageStart >= AskAfterMs) {
        m_asked = true;
        m_boxes.confirm(QStringLiteral("確認してください。"),
                        QStringLiteral("データベースに保存できない状態が続いています（%1 から）。\n"
                                       "保存待ちの読み取りを退避ファイルに書き出して、レースの処理を続けますか？\n"
                                       "書き出した読み取りは後で lapix-reader-emulator で再生できます。\n"
                                       "退避ファイル: %2\n\n%3")
                            .arg(m_since.time().toString(QStringLiteral("HH:mm:ss")),
                                 QDir::toNativeSeparators(m_file), m_lastError),
                        [this](bool yes) { m_agreed = yes; });
    }
    showStatus();
}

void ReadRetry::stored()
{
    if (m_failures == 0 && !m_permanent)
        return;
    m_failures = 0;
    m_permanent = false;
    m_asked = false;
    m_agreed = false;
    m_nextAttempt = 0;
    showStatus();
}

bool ReadRetry::inSetAsideFile(const QString &origin) const
{
    QFile file(m_file);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(origin.toUtf8());
}

bool ReadRetry::setAside(const ChipRead &read, const QString &origin)
{
    QFile file(m_file);
    const bool fresh = !file.exists();
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        m_lastError = QStringLiteral("退避ファイルに書き込めません: %1 (%2)").arg(m_file, file.errorString());
        showStatus();
        return false;
    }
    QByteArray text;
    if (fresh)
        text += "# Reads the race database did not take, as lapix-reader-emulator plays them:\n"
                "# reader_time_ms,tag,event,pwstat. Lines starting with # are not played.\n";
    text += "# " + QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + ' ' + origin.toUtf8() + ' '
        + firstLine(m_lastError).toUtf8() + '\n' + scenarioLine(read) + '\n';
    if (file.write(text) != text.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        m_lastError = QStringLiteral("退避ファイルに書き込めません: %1 (%2)").arg(m_file, file.errorString());
        showStatus();
        return false;
    }
    ++m_setAside;
    showStatus();
    return true;
}

void ReadRetry::showStatus()
{
    QString text;
    if (m_failures > 0)
        text = QStringLiteral("保存待ち %1 件（%2 から）: %3")
                   .arg(m_waiting())
                   .arg(m_since.time().toString(QStringLiteral("HH:mm:ss")), firstLine(m_lastError));
    if (m_setAside > 0)
        text += (text.isEmpty() ? QString() : QStringLiteral("　"))
                + QStringLiteral("退避 %1 件: %2").arg(m_setAside).arg(QDir::toNativeSeparators(m_file));
    m_view.showReadStatus(text);
    if (m_errorChanged)
        m_errorChanged(m_failures > 0 || m_permanent ? firstLine(m_lastError) : QString());
}
