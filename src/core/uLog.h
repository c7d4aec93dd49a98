#pragma once
// The station's log: Default.log in the folder it is given (see defaultFolder),
// one entry per stored statement, appended in call order. The file stays open between entries; it
// can still be read, moved away or deleted while the station runs: each write
// first checks that the open file is still the one the name leads to, and
// opens the name again when it is not. Every write reaches the operating
// system at once, so a crash of the station loses no written entry.

#include <QString>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

class LogWriteError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TLog final
{
public:
    // folder: where Default.log lives; blanks around it are removed and a
    // trailing separator is added when missing.
    explicit TLog(const QString &folder);
    ~TLog();
    TLog(const TLog &) = delete;
    TLog &operator=(const TLog &) = delete;

    // Where the station keeps its log: beside the executable when the station
    // runs from its build tree or from a folder of its own, otherwise in the
    // user's state folder (an installed station, whose folder belongs to the
    // system even when it is writable, as it is to root).
    static QString defaultFolder();
    // programFolder when it is a writable folder and either a build tree (CMake's
    // cache in it or above it) or the station's own (no program of another in
    // it, not a system program folder, not the bin/ of an installed tree);
    // otherwise stateFolder, which is created when missing. Both in the form the
    // log keeps folders.
    static QString chooseFolder(const QString &programFolder, const QString &stateFolder);
    // $XDG_STATE_HOME/Orvo Rare/Lapix (by default ~/.local/state/Orvo Rare/Lapix).
    static QString stateFolder();

    QString folder() const { return m_folder; }
    QString fileName() const { return m_fileName; }
    QString path() const { return m_folder + m_fileName; }

    // report is called with the reason when a write fails, once: not again for
    // the failures that follow; with an empty text when a write succeeds again.
    // The callers go on without the entry, so this is what keeps a lost log
    // from going unnoticed.
    void setFailureReport(std::function<void(const QString &)> report)
    {
        const std::lock_guard lock(m_mutex);
        m_report = std::move(report);
    }

    // Appends text and CR LF, creating the file when it does not exist. The
    // entry is written in Windows-31J (Shift-JIS as Japanese Windows writes it),
    // the encoding the log has always had; characters it lacks become '?'.
    // Throws LogWriteError when the file cannot be opened, written or closed;
    // callers catch it and go on without the entry.
    // Between beginBatch() and endBatch() the entries are kept and written by
    // endBatch() in one piece (the chip path writes once per read). The batch
    // belongs to the thread that began it: entries of other threads are written
    // at once. Every member may be called from any thread.
    void WriteEntry(const QString &text) const;

    void beginBatch() const;
    // Writes the kept entries, if any. Throws LogWriteError like WriteEntry; the
    // entries are dropped then.
    void endBatch() const;
    // Drops the kept entries: they were written before (a read processed again).
    void discardBatch() const;

private:
    // Writes and reports a failure as described at setFailureReport.
    void write(const QByteArray &bytes) const;
    void append(const QByteArray &bytes) const;
    // The open file, opened (again) when the name no longer leads to it.
    int file() const;
    void closeFile() const;

    QString m_folder;
    QString m_fileName;
    std::function<void(const QString &)> m_report;
    mutable bool m_failing = false;
    // The open file is a cache of the name: const users may write.
    mutable int m_fd = -1;
    mutable QByteArray m_batch;
    mutable bool m_batching = false;
    mutable std::thread::id m_batchThread;
    // The chip path writes from its own thread, the window from its own.
    mutable std::recursive_mutex m_mutex;
};
