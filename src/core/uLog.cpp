/*
 * Appends the station's log entries to one file, each converted to code page 932 and ended with CR
 * LF, and picks the folder that file lives in. WriteEntry either writes an entry at once or, on
 * the thread that called beginBatch, collects it until endBatch writes the whole batch in one
 * pass. Every public path takes the recursive mutex. write() sends the first failure of a run, and
 * the first success after it, to the failure report. The descriptor is opened on first use and
 * opened again whenever the name no longer leads to the open file.
 */
#include "core/uLog.h"

#include "core/Cp932.h"
#include "core/TimeValues.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Statements carry the race database's text, so the log keeps their code page 932 bytes.
QByteArray logBytes(const QString &text)
{
    try {
        // A conversion failure becomes a LogWriteError, so callers catch one type for every lost
        // entry.
        return toCp932(text);
    } catch (const std::runtime_error &e) {
        throw LogWriteError(e.what());
    }
}

LogWriteError writeError(const QString &path, const char *what, int error)
{
    // The message reads "<what> <path>: <system reason>", for example "cannot open" followed by
    // the path and the system's reason.
    return LogWriteError(
        QStringLiteral("%1 %2: %3").arg(QLatin1String(what), path, QString::fromLocal8Bit(std::strerror(error)))
            .toStdString());
}

// The station runs from its build tree: CMake's cache lies in the folder or
// the one above it (the programs are built into bin/).
bool isBuildTree(const QDir &folder)
{
    return folder.exists(QStringLiteral("CMakeCache.txt"))
        || folder.exists(QStringLiteral("../CMakeCache.txt"));
}

// A folder of the station's own holds no program but the station's, and is
// neither one of the system's program folders nor the bin/ of an installed
// tree (which has share/lapix beside it), whoever may write there.
bool isOwnFolder(const QDir &folder)
{
    const QString path = folder.canonicalPath();
    // Folders are compared by canonical path, so a symbolic link to one of them is refused too; a
    // listed folder that does not exist has an empty canonical path and matches nothing.
    for (const char *system : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin",
                               "/usr/games", "/usr/local/games"}) {
        if (path == QFileInfo(QString::fromLatin1(system)).canonicalFilePath())
            return false;
    }
    if (folder.exists(QStringLiteral("../share/lapix")))
        return false;
    // Hidden executables count too, and a folder with no executable files passes.
    const QStringList programs = folder.entryList(QDir::Files | QDir::Executable | QDir::Hidden);
    return std::all_of(programs.cbegin(), programs.cend(), [](const QString &name) {
        return name.startsWith(QLatin1String("lapix-")) || name.startsWith(QLatin1String("libktcomm."));
    });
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
    // A folder that is missing or not writable skips these checks and falls through to the state
    // folder.
    if (program.isDir() && program.isWritable()) {
        const QDir folder(programFolder);
        if (isBuildTree(folder) || isOwnFolder(folder))
            return WithTrailingBackslash(programFolder);
    }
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

TLog::~TLog()
{
    closeFile();
}

void TLog::WriteEntry(const QString &text) const
{
    // The report runs while this lock is held; because the mutex is recursive, it can call back
    // into this log on the same thread without a deadlock.
    const std::lock_guard lock(m_mutex);
    QByteArray entry;
    try {
        entry = logBytes(text) + "\r\n";
    } catch (const LogWriteError &e) {
        // A conversion failure counts like a failed write, so the report stays silent until a
        // later write succeeds.
        if (!m_failing && m_report)
            m_report(QString::fromStdString(e.what()));
        m_failing = true;
        throw;
    }
    // Entries from other threads skip the batch and go straight to the file, ahead of the entries
    // still kept.
    if (m_batching && m_batchThread == std::this_thread::get_id())
        m_batch += entry;
    else
        write(entry);
}

void TLog::beginBatch() const
{
    const std::lock_guard lock(m_mutex);
    m_batching = true;
    m_batchThread = std::this_thread::get_id();
}

void TLog::endBatch() const
{
    const std::lock_guard lock(m_mutex);
    m_batching = false;
    // The batch is emptied before the write, so if write throws, its entries are lost instead of
    // being written again by a later endBatch.
    const QByteArray entries = std::exchange(m_batch, QByteArray());
    if (!entries.isEmpty())
        write(entries);
}

void TLog::discardBatch() const
{
    const std::lock_guard lock(m_mutex);
    m_batching = false;
    m_batch.clear();
}

void TLog::write(const QByteArray &bytes) const
{
    try {
        append(bytes);
        // The first success after failures reports an empty text, signalling that the log works
        // again.
        if (m_failing && m_report)
            m_report(QString());
        m_failing = false;
    } catch (const LogWriteError &e) {
        if (!m_failing && m_report)
            m_report(QString::fromStdString(e.what()));
        m_failing = true;
        throw;
    }
}

void TLog::closeFile() const
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int TLog::file() const
{
    const QByteArray path = QFile::encodeName(this->path());
    struct stat named {}, open {};
    // Compares the device and inode behind the name with those of the open file. If the name is
    // missing or leads to another file (moved, deleted or replaced), the descriptor is closed so
    // that the open below reaches the current file or creates it.
    if (m_fd >= 0
        && (::stat(path.constData(), &named) != 0 || ::fstat(m_fd, &open) != 0 || named.st_dev != open.st_dev
            || named.st_ino != open.st_ino))
        closeFile();
    if (m_fd < 0) {
        // O_APPEND puts each write at the current end even when another process appends too,
        // O_CLOEXEC keeps the descriptor out of started programs, and the umask reduces the 0666
        // mode.
        m_fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw writeError(this->path(), "cannot open", errno);
    }
    return m_fd;
}

void TLog::append(const QByteArray &bytes) const
{
    const int fd = file();
    // Loops until every byte is out, because a write may take only part of the buffer; an
    // interrupted call is retried.
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as a full disk.
            const int error = n < 0 ? errno : ENOSPC;
            // Closing the file makes the next entry open the name afresh.
            closeFile();
            throw writeError(path(), "cannot write", error);
        }
        done += n;
    }
}
