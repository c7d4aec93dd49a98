/*
 * Writes log entries by reopening the file in append mode for each entry, encoding the text with
 * toCp932 and turning any encoding or file failure into LogWriteError. WriteEntry wraps append
 * and, through m_failing and the report callback, tells the owner of the first failure in a run
 * and of the first success after it. chooseFolder and stateFolder pick the folder the constructor
 * is given.
 */
#include "station/uLog.h"

#include "database/Cp932.h"
#include "station/TimeValues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Statements carry the race database's text, so the log keeps their code page 932 bytes.
QByteArray logBytes(const QString &text)
{
    try {
        return toCp932(text);
    } catch (const std::runtime_error &e) {
        // An encoding failure becomes LogWriteError, so WriteEntry reports it like a file failure
        // and callers catch a single type.
        throw LogWriteError(e.what());
    }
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
        // Only the first success after a failure sends the empty text; a run of successes sends
        // nothing.
        if (m_failing && m_report)
            m_report(QString());
        m_failing = false;
    } catch (const LogWriteError &e) {
        // Only the first failure of a run is reported; m_failing stays true until an entry is
        // written, and the exception still reaches the caller.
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
    // A short write or a failed flush counts as a failure, so an entry is not taken as written
    // while bytes are still buffered.
    if (file.write(entry) != entry.size() || !file.flush())
        throw writeError(file, "cannot write");
    file.close();
    // Closing can fail on its own, so the file's error is checked after close.
    if (file.error() != QFileDevice::NoError)
        throw writeError(file, "cannot close");
}
