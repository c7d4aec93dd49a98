#pragma once
// The station's log: Default.log in the program's folder, one entry per stored
// statement, appended in call order. The file is opened and closed for every
// entry so that it can be read (or moved away) while the station runs.

#include <QString>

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

    // The executable's folder in the form the log keeps it.
    static QString defaultFolder();

    QString folder() const { return m_folder; }
    QString fileName() const { return m_fileName; }

    // Appends text and CR LF, creating the file when it does not exist. The
    // entry is written in Windows-31J (Shift-JIS as Japanese Windows writes it),
    // the encoding the log has always had; characters it lacks become '?'.
    // Throws LogWriteError when the file cannot be opened, written or closed;
    // callers catch it and go on without the entry.
    void WriteEntry(const QString &text) const;

private:
    QString m_folder;
    QString m_fileName;
};
