#pragma once
// The station's settings file, a profile (INI) file handled the way the Windows
// profile functions handle it: section and key names match without regard to
// case, the first occurrence of a section or key counts, and writing a key leaves
// every other line of the file as it was (other sections and keys, comments,
// blank lines, order, line endings).

#include <QByteArray>
#include <QList>
#include <QString>

class SettingsFile final
{
public:
    // Reads the file at path; a missing or unreadable file reads as empty.
    explicit SettingsFile(QString path);

    QString path() const { return m_path; }

    // The key's value when it is a decimal integer of 32 bits (blanks around it
    // allowed); otherwise, or when the section or key is missing, defaultValue.
    int readInt(const QString &section, const QString &key, int defaultValue) const;

    // Replaces the value of an existing key in its line, adds a missing key after
    // the last line of its section, and a missing section at the end of the file.
    void writeInt(const QString &section, const QString &key, int value);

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

    QString m_path;
    QList<QByteArray> m_lines; // without their line ends
    QByteArray m_lineEnd;
};

// The values the station keeps between runs, with their defaults. Each has one
// row (section, key, member) in SettingsFile.cpp, which load and store share.
struct StationSettings
{
    int TagPortIndex = 0;
    int TmrPortIndex = 1;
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
