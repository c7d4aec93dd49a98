#pragma once
// The station's log: Default.log in the program's folder, one entry per stored
// statement, appended in call order. The file is opened and closed for every
// entry so that it can be read (or moved away) while the station runs.

#include <QString>

#include <functional>
#include <stdexcept>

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

    // Where the station keeps its log: beside the executable when that folder is
    // writable (a build tree), otherwise in the user's state folder (an
    // installed station, whose folder belongs to the system).
    static QString defaultFolder();
    // programFolder when it is a writable folder, otherwise stateFolder, which is
    // created when missing. Both in the form the log keeps folders.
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
    void setFailureReport(std::function<void(const QString &)> report) { m_report = std::move(report); }

    // Appends text and CR LF, creating the file when it does not exist. The
    // entry is written in Windows-31J (Shift-JIS as Japanese Windows writes it),
    // the encoding the log has always had; characters it lacks become '?'.
    // Throws LogWriteError when the file cannot be opened, written or closed;
    // callers catch it and go on without the entry.
    void WriteEntry(const QString &text) const;

private:
    void append(const QByteArray &entry) const;

    QString m_folder;
    QString m_fileName;
    std::function<void(const QString &)> m_report;
    mutable bool m_failing = false;
};
