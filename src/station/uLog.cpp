#include "station/uLog.h"

#include "station/TimeValues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

namespace {

const char *const LogEncoding = "windows-31j";

QByteArray logBytes(const QString &text)
{
    QStringEncoder encoder(LogEncoding);
    if (!encoder.isValid())
        throw LogWriteError("no Windows-31J text encoder available");
    QByteArray bytes = encoder.encode(text);
    if (!encoder.hasError())
        return bytes;

    // Some character has no Windows-31J form: encode one character at a time so
    // that only the missing ones become '?', as Windows does.
    bytes.clear();
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        QStringEncoder single(LogEncoding); // a fresh one: its error state does not reset
        const QByteArray one = single.encode(QStringView(text).mid(i, length));
        bytes += single.hasError() ? QByteArray("?") : one;
        i += length;
    }
    return bytes;
}

LogWriteError writeError(const QFile &file, const char *what)
{
    return LogWriteError(QStringLiteral("%1 %2: %3")
                             .arg(QLatin1String(what), file.fileName(), file.errorString())
                             .toStdString());
}

} // namespace

TLog::TLog(const QString &folder)
    : m_folder(WithTrailingBackslash(folder.trimmed()))
    , m_fileName(QStringLiteral("Default.log"))
{
}

QString TLog::defaultFolder()
{
    return chooseFolder(QCoreApplication::applicationDirPath().trimmed(), stateFolder());
}

QString TLog::chooseFolder(const QString &programFolder, const QString &stateFolder)
{
    const QFileInfo program(programFolder);
    if (program.isDir() && program.isWritable())
        return WithTrailingBackslash(programFolder);
    // A folder that cannot be made shows up as a failed write, reported then.
    QDir().mkpath(stateFolder);
    return WithTrailingBackslash(stateFolder);
}

QString TLog::stateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base)) // relative values are to be ignored
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/Orvo Rare/Lapix");
}

void TLog::WriteEntry(const QString &text) const
{
    try {
        append(logBytes(text) + "\r\n");
        m_failing = false;
    } catch (const LogWriteError &e) {
        if (!m_failing && m_report)
            m_report(QString::fromStdString(e.what()));
        m_failing = true;
        throw;
    }
}

void TLog::append(const QByteArray &entry) const
{
    QFile file(m_folder + m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw writeError(file, "cannot open");
    if (file.write(entry) != entry.size() || !file.flush())
        throw writeError(file, "cannot write");
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw writeError(file, "cannot close");
}
