/*
 * Keeps the latest status from the reader and output watches, the database, the log and the timing
 * line, and turns it into the status strip's Japanese texts. Every setter stores its value and
 * calls update, which emits changed and emits readerLostChanged only when readerLost flips.
 * setDatabaseFailover and setChipPathWaiting return early without emitting when nothing visible
 * changed. The text methods only read stored values, so they can be called in any order after any
 * setter.
 */
#include "station/StationStatus.h"

#include <QDir>

namespace {

// An ideographic (full-width) space separates the parts of a line.
const QString Separator = QStringLiteral("　");

QString portName(int port)
{
    return QStringLiteral("COM%1").arg(port);
}

QString roleName(int role)
{
    return role == chip::StandbyRole ? QStringLiteral("予備局") : QStringLiteral("主局");
}

// "0.4秒遅れ": how far the partner's stored reads trail this station's (ahead: 先行).
QString behindText(qint64 ms)
{
    // Rounded to the nearest tenth by magnitude: 449 ms gives 4 tenths, 450 gives 5, and -1250
    // gives 13, shown as "1.3秒先行".
    const qint64 tenths = (ms < 0 ? -ms + 50 : ms + 50) / 100;
    // Anything under 50 ms either way rounds to zero and reads as no lag.
    if (tenths == 0)
        return QStringLiteral("遅れなし");
    return QStringLiteral("%1.%2秒%3")
        .arg(tenths / 10)
        .arg(tenths % 10)
        .arg(ms < 0 ? QStringLiteral("先行") : QStringLiteral("遅れ"));
}

} // namespace

QString StationStatus::ago(qint64 ms)
{
    const qint64 s = ms / 1000;
    // Seconds are truncated; under two minutes shows seconds, under two hours minutes, otherwise
    // hours: 7199999 ms gives "119分前".
    if (s < 120)
        return QStringLiteral("%1秒前").arg(s);
    if (s < 7200)
        return QStringLiteral("%1分前").arg(s / 60);
    return QStringLiteral("%1時間前").arg(s / 3600);
}

QString StationStatus::driftText(qint64 ms)
{
    const QChar sign = ms < 0 ? u'-' : u'+';
    // Sign and magnitude are split so a negative value keeps three millisecond digits: -1050 gives
    // "-1.050秒".
    const qint64 a = ms < 0 ? -ms : ms;
    return QStringLiteral("%1%2.%3秒").arg(sign).arg(a / 1000).arg(a % 1000, 3, 10, QLatin1Char('0'));
}

void StationStatus::setReader(const ReaderWatch::Status &reader)
{
    // readerLost is read before the new status replaces it, so update can tell whether it flipped;
    // the other setters cannot change it and pass its current value.
    const bool wasLost = readerLost();
    m_reader = reader;
    update(wasLost);
}

void StationStatus::setOutput(const OutputWatch::Status &output)
{
    m_output = output;
    update(readerLost());
}

void StationStatus::setDatabase(const QString &profile, bool connected)
{
    m_dbProfile = profile;
    m_dbConnected = connected;
    update(readerLost());
}

void StationStatus::setDatabaseFailover(const QString &note)
{
    if (note == m_dbFailover)
        return;
    m_dbFailover = note;
    update(readerLost());
}

void StationStatus::setReadsWaiting(int reads)
{
    m_readsWaiting = reads;
    update(readerLost());
}

void StationStatus::setDatabaseError(const QString &text)
{
    m_dbError = text;
    update(readerLost());
}

void StationStatus::setPlainStatements(const QString &why)
{
    m_plainWhy = why;
    update(readerLost());
}

void StationStatus::setWindowReadsWaiting(bool waiting)
{
    m_windowReadsWaiting = waiting;
    update(readerLost());
}

void StationStatus::setChipPathWaiting(qint64 ms)
{
    // Compared in whole seconds, so a caller may report every few milliseconds while the strip
    // changes at most once a second.
    const qint64 seconds = ms / 1000;
    if (seconds == m_chipPathWaitingS)
        return;
    m_chipPathWaitingS = seconds;
    update(readerLost());
}

void StationStatus::setLogPath(const QString &path)
{
    // Short enough to read at a glance: from the working folder when the log is
    // under it, else from the home folder ("~").
    const QString current = QDir::currentPath() + QLatin1Char('/');
    const QString home = QDir::homePath() + QLatin1Char('/');
    // With the folder at the root the prefix would be "//", which is skipped so such paths stay
    // absolute.
    if (path.startsWith(current) && current != QLatin1String("//"))
        m_logPath = path.mid(current.size());
    else if (path.startsWith(home) && home != QLatin1String("//"))
        m_logPath = QStringLiteral("~/") + path.mid(home.size());
    else
        m_logPath = path;
    update(readerLost());
}

void StationStatus::setLogFailure(const QString &reason)
{
    m_logFailure = reason;
    update(readerLost());
}

void StationStatus::setLine(const LineStatus &line)
{
    m_line = line;
    update(readerLost());
}

void StationStatus::update(bool wasLost)
{
    emit changed();
    if (readerLost() != wasLost)
        emit readerLostChanged(readerLost());
}

QString StationStatus::readerText() const
{
    const ReaderWatch::Status &r = m_reader;
    // A closed reader shows only that it is not connected; the other figures follow only while it
    // is open.
    if (!r.open)
        return QStringLiteral("リーダー　未接続");
    QStringList parts{QStringLiteral("リーダー　%1 ").arg(portName(r.port))
                      + (!r.lost          ? QStringLiteral("接続中")
                         : r.deviceLost ? QStringLiteral("切断（装置が外れました）")
                                        : QStringLiteral("応答なし（時刻の問い合わせに無応答）"))};
    parts << (r.msSinceLastRead ? QStringLiteral("最終読取 ") + ago(*r.msSinceLastRead)
                                : QStringLiteral("読取なし"));
    parts << QStringLiteral("%1件/分").arg(r.readsPerMinute);
    parts << QStringLiteral("回線エラー %1").arg(r.linkFaults);
    parts << QStringLiteral("時計差 ") + (r.clockDriftMs ? driftText(*r.clockDriftMs) : QStringLiteral("—"));
    return parts.join(Separator);
}

QString StationStatus::databaseText() const
{
    QStringList parts{QStringLiteral("データベース　%1 %2")
                          .arg(m_dbProfile, m_dbConnected ? QStringLiteral("接続中") : QStringLiteral("未接続"))};
    if (!m_dbFailover.isEmpty())
        parts << QStringLiteral("切替 ") + m_dbFailover;
    // The optional stays empty until the first setReadsWaiting and from then on wins over the
    // reader's readsPending.
    const int waiting = m_readsWaiting ? *m_readsWaiting : static_cast<int>(m_reader.readsPending);
    parts << QStringLiteral("処理待ちの読取 %1").arg(waiting);
    if (m_windowReadsWaiting)
        parts << QStringLiteral("画面の読み込みが応答待ち");
    if (m_chipPathWaitingS > 0)
        parts << QStringLiteral("読取の保存が応答待ち %1秒").arg(m_chipPathWaitingS);
    // simplified folds a multi-line driver error onto the strip's single line.
    parts << QStringLiteral("最終エラー ") + (m_dbError.isEmpty() ? QStringLiteral("なし") : m_dbError.simplified());
    if (!m_plainWhy.isEmpty())
        parts << QStringLiteral("読取ごとに全文送信（%1）").arg(m_plainWhy);
    return parts.join(Separator);
}

QString StationStatus::outputText() const
{
    const OutputWatch::Status &o = m_output;
    QStringList parts{QStringLiteral("出力　%1 %2").arg(portName(o.port),
                                                    o.open ? QStringLiteral("オープン") : QStringLiteral("クローズ"))};
    parts << (o.msSinceLastSent ? QStringLiteral("最終送信 ") + ago(*o.msSinceLastSent)
                                : QStringLiteral("送信なし"));
    parts << QStringLiteral("送信待ち %1バイト").arg(o.bytesQueued);
    QString lines = QStringLiteral("未送信の行 %1").arg(o.linesWaiting);
    // The bracketed detail appears only when the watch reports an oldest wait, given in truncated
    // whole seconds.
    if (o.msOldestWaiting) {
        QStringList detail{QStringLiteral("最古 %1秒待ち").arg(*o.msOldestWaiting / 1000)};
        if (o.linesByHand > 0)
            detail << QStringLiteral("手動送信 %1").arg(o.linesByHand);
        lines += u'（' + detail.join(u'・') + u'）';
    }
    parts << lines;
    if (o.closing)
        parts << QStringLiteral("クローズ前の送信完了待ち");
    return parts.join(Separator);
}

QString StationStatus::logText() const
{
    // A failure text takes the place of the path.
    if (!m_logFailure.isEmpty())
        return QStringLiteral("ログ　書き込めません（記録は失われています）: ") + m_logFailure;
    return QStringLiteral("ログ　") + m_logPath;
}

QString StationStatus::lineText() const
{
    const LineStatus &l = m_line;
    const bool standby = l.role == chip::StandbyRole;
    // A standby deciding alone is reported first, whatever its partner's state.
    if (standby && l.deciding)
        return QStringLiteral("予備局・主局停止のため単独で判定中");
    if (l.partner.isEmpty())
        return standby ? QStringLiteral("予備局・主局なし") : roleName(l.role);
    QStringList parts{roleName(l.role) + u'・' + roleName(l.partnerRole) + u' ' + l.partner,
                      l.partnerAlive ? QStringLiteral("稼働中") : QStringLiteral("応答なし")};
    // Only a standby partner deciding alone adds text here.
    if (l.partnerAlive && l.partnerDeciding && l.partnerRole == chip::StandbyRole)
        parts << QStringLiteral("主局を待たずに単独で判定中");
    // The lag is shown only while the partner answers.
    if (l.partnerAlive && l.behindMs)
        parts << behindText(*l.behindMs);
    return parts.join(u' ');
}

bool StationStatus::lineFailing() const
{
    const LineStatus &l = m_line;
    // A standby is failing while deciding alone or without a partner; any station with a partner
    // is failing when that partner is silent or deciding, whatever its role.
    if (l.role == chip::StandbyRole && (l.deciding || l.partner.isEmpty()))
        return true;
    return !l.partner.isEmpty() && (!l.partnerAlive || l.partnerDeciding);
}
