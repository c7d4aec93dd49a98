#pragma once
// The station's settings file, a profile (INI) file handled the way the Windows
// profile functions handle it: section and key names match without regard to
// case, the first occurrence of a section or key counts, and writing a key leaves
// every other line of the file as it was (other sections and keys, comments,
// blank lines, order, line endings).

#include "core/SerialPortList.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class SettingsFile final
{
public:
    // Reads the file at path; a missing or unreadable file reads as empty.
    explicit SettingsFile(QString path);

    QString path() const { return m_path; }

    // The key's value when it is a decimal integer of 32 bits (blanks around it
    // allowed); otherwise, or when the section or key is missing, defaultValue.
    int readInt(const QString &section, const QString &key, int defaultValue) const;

    // The key's value without the blanks around it; nothing when the section or key is missing.
    std::optional<QString> readText(const QString &section, const QString &key) const;

    // Replaces the value of an existing key in its line, adds a missing key after
    // the last line of its section, and a missing section at the end of the file.
    void writeInt(const QString &section, const QString &key, int value);
    // The same with a text of one line.
    void writeText(const QString &section, const QString &key, const QString &value);

    // Writes the file, creating its missing folders. False when that fails.
    bool save() const;

private:
    struct Position
    {
        qsizetype section = -1; // line of "[name]", -1 when missing
        qsizetype key = -1;     // line of "key=value", -1 when missing
        qsizetype sectionEnd = 0; // index after the section's last non-blank line
    };

    Position find(const QString &section, const QString &key) const;
    std::optional<QByteArray> value(const QString &section, const QString &key) const;
    void write(const QString &section, const QString &key, const QByteArray &value);

    QString m_path;
    QList<QByteArray> m_lines; // without their line ends
    QByteArray m_lineEnd;
};

// The values the station keeps between runs, with their defaults. Each has one
// row (section, key, member) in SettingsFile.cpp, which load and store share.
struct StationSettings
{
    // The reader's and the timer-line output's port by name (TagPortName,
    // TagPortDevice, TmrPortName, TmrPortDevice); nothing when the file names
    // none, as a file written before ports were kept by name.
    std::optional<KeptPort> TagPort;
    std::optional<KeptPort> TmrPort;
    // Porttag, Porttmr: the port's item in the port list, -1 for none. Taken
    // once from a file that names no port; written for older stations to read.
    int TagPortIndex = -1;
    int TmrPortIndex = -1;
    int TagType = 0;
    int TmrSig = 0;
    int LineFeedOn = 0;
    int CarriageReturnOn = 1;
    int TmrSendFinish = 0;
    int TmrSendStart = 0;
    int LineRole = 0; // chip::LineRole as written; the station reads any other value as main
    int Left = 0;
    int Top = 0;
    int DbIndex = 0;
    int SBTime = 0;

    static StationSettings load(const QString &path);
    // Writes every key, keeping the rest of the file. False when the file
    // or its folder cannot be written.
    bool store(const QString &path) const;

    friend bool operator==(const StationSettings &, const StationSettings &) = default;
};

// $XDG_CONFIG_HOME/Orvo Rare/Lapix/Lapix.ini, with ~/.config when XDG_CONFIG_HOME is unset.
QString defaultSettingsPath();
