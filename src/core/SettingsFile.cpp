/*
 * Reads a profile file into lines and finds a section and key by scanning, then edits single lines
 * so that the rest of the file is written back as read. StationSettings loads and stores through
 * two tables, port names and plain integers, each holding a member pointer per key. Because load
 * and store walk the same tables, a value added to a table is read and written alike.
 */
#include "core/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace {

bool sameName(const QByteArray &inFile, const QString &name)
{
    // The file's bytes are decoded as UTF-8 before the comparison, which ignores case.
    return QString::fromUtf8(inFile).compare(name, Qt::CaseInsensitive) == 0;
}

// "[name]" gives name; any other line gives nothing.
std::optional<QByteArray> sectionName(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    // "[Port]" gives "Port", " [ DB ] x" gives "DB", and "[Port" without a closing bracket gives
    // "Port".
    return trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
}

std::optional<int> integerValue(const QByteArray &text)
{
    const QByteArray value = text.trimmed();
    // "+12" gives 12, while "-", "1.5" and "12a" give nothing. A value beyond 32 bits fails toInt
    // and also gives nothing.
    const qsizetype firstDigit = value.startsWith('-') || value.startsWith('+') ? 1 : 0;
    if (value.size() == firstDigit)
        return std::nullopt;
    for (qsizetype i = firstDigit; i < value.size(); ++i) {
        if (value[i] < '0' || value[i] > '9')
            return std::nullopt;
    }
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

} // namespace

SettingsFile::SettingsFile(QString path)
    : m_path(std::move(path))
    , m_lineEnd("\n")
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray content = file.readAll();
    if (content.isEmpty())
        return;
    // One CRLF anywhere makes every line be written back with CRLF.
    if (content.contains("\r\n"))
        m_lineEnd = "\r\n";
    m_lines = content.split('\n');
    // A final line end leaves an empty last piece. Dropping it keeps save from adding a blank
    // line.
    if (m_lines.last().isEmpty())
        m_lines.removeLast();
    if (m_lineEnd == "\r\n") {
        for (QByteArray &line : m_lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
    }
}

SettingsFile::Position SettingsFile::find(const QString &section, const QString &key) const
{
    Position position;
    for (qsizetype i = 0; i < m_lines.size(); ++i) {
        const auto name = sectionName(m_lines[i]);
        // Lines before the section are skipped. The next header ends the scan, so a later
        // duplicate section is never read.
        if (position.section < 0) {
            if (name && sameName(*name, section)) {
                position.section = i;
                position.sectionEnd = i + 1;
            }
            continue;
        }
        if (name)
            break;
        if (!m_lines[i].trimmed().isEmpty())
            position.sectionEnd = i + 1;
        const qsizetype equals = m_lines[i].indexOf('=');
        // Lines without '=' are never keys, and the first matching key wins.
        if (position.key < 0 && equals >= 0 && sameName(m_lines[i].left(equals).trimmed(), key))
            position.key = i;
    }
    return position;
}

std::optional<QByteArray> SettingsFile::value(const QString &section, const QString &key) const
{
    const Position position = find(section, key);
    if (position.key < 0)
        return std::nullopt;
    const QByteArray &line = m_lines[position.key];
    // The value starts after the first '=': "Key = a=b" gives "a=b".
    return line.mid(line.indexOf('=') + 1).trimmed();
}

int SettingsFile::readInt(const QString &section, const QString &key, int defaultValue) const
{
    const auto text = value(section, key);
    // A missing key and a malformed value both give defaultValue.
    return text ? integerValue(*text).value_or(defaultValue) : defaultValue;
}

std::optional<QString> SettingsFile::readText(const QString &section, const QString &key) const
{
    const auto text = value(section, key);
    return text ? std::optional<QString>(QString::fromUtf8(*text)) : std::nullopt;
}

void SettingsFile::writeInt(const QString &section, const QString &key, int value)
{
    write(section, key, QByteArray::number(value));
}

void SettingsFile::writeText(const QString &section, const QString &key, const QString &value)
{
    write(section, key, value.toUtf8());
}

void SettingsFile::write(const QString &section, const QString &key, const QByteArray &value)
{
    const Position position = find(section, key);
    if (position.key >= 0) {
        QByteArray &line = m_lines[position.key];
        // The key keeps its spelling and case as in the file, and only the value is replaced.
        line = line.left(line.indexOf('=')).trimmed() + '=' + value;
    } else if (position.section >= 0) {
        m_lines.insert(position.sectionEnd, key.toUtf8() + '=' + value);
    } else {
        // A missing section is appended with its key at the end of the file.
        m_lines.append('[' + section.toUtf8() + ']');
        m_lines.append(key.toUtf8() + '=' + value);
    }
}

bool SettingsFile::save() const
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file whole.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray content;
    for (const QByteArray &line : m_lines)
        content += line + m_lineEnd;
    file.write(content);
    return file.commit();
}

namespace {

// Every kept value once, in the order a fresh file lists them: the ports first,
// each by its index key (as older files keep it) and its name keys, then the
// others by section, key, and the member that holds them. A member's
// initializer is its default.
struct PortSetting
{
    const char *index;
    const char *name;
    const char *device;
    int StationSettings::*indexMember;
    std::optional<KeptPort> StationSettings::*port;
};

constexpr const char *PortSection = "Port";

// Each port's index key, name key and device key, with the members they fill.
constexpr PortSetting Ports[] = {
    {"Porttag", "TagPortName", "TagPortDevice", &StationSettings::TagPortIndex, &StationSettings::TagPort},
    {"Porttmr", "TmrPortName", "TmrPortDevice", &StationSettings::TmrPortIndex, &StationSettings::TmrPort},
};

struct StationSetting
{
    const char *section;
    const char *key;
    int StationSettings::*member;
};

constexpr StationSetting Settings[] = {
    {"Port", "TagType", &StationSettings::TagType},
    {"Port", "Tmrsig", &StationSettings::TmrSig},
    {"Port", "LineFeed", &StationSettings::LineFeedOn},
    {"Port", "CarrigeReturn", &StationSettings::CarriageReturnOn},
    {"Port", "TmrFin", &StationSettings::TmrSendFinish},
    {"Port", "TmrSt", &StationSettings::TmrSendStart},
    {"Port", "LineRole", &StationSettings::LineRole},
    {"Self", "Left", &StationSettings::Left},
    {"Self", "Top", &StationSettings::Top},
    {"DB", "DbIndex", &StationSettings::DbIndex},
    {"ENV", "SBTime", &StationSettings::SBTime},
};

} // namespace

StationSettings StationSettings::load(const QString &path)
{
    const SettingsFile file(path);
    StationSettings s;
    const QLatin1String section(PortSection);
    for (const PortSetting &port : Ports) {
        // A missing or malformed value leaves the member's initializer.
        s.*port.indexMember = file.readInt(section, QLatin1String(port.index), s.*port.indexMember);
        // The port is set only when its name key exists. A missing device key gives an empty
        // device.
        if (const auto name = file.readText(section, QLatin1String(port.name)))
            s.*port.port =
                KeptPort{*name, file.readText(section, QLatin1String(port.device)).value_or(QString())};
    }
    for (const StationSetting &setting : Settings)
        s.*setting.member =
            file.readInt(QLatin1String(setting.section), QLatin1String(setting.key), s.*setting.member);
    return s;
}

bool StationSettings::store(const QString &path) const
{
    // The existing file is read first so that the lines this does not write stay as they were.
    SettingsFile file(path);
    const QLatin1String section(PortSection);
    for (const PortSetting &port : Ports) {
        // No kept port writes an empty name and an empty device.
        const KeptPort kept = (this->*port.port).value_or(KeptPort{});
        file.writeInt(section, QLatin1String(port.index), this->*port.indexMember);
        file.writeText(section, QLatin1String(port.name), kept.name);
        file.writeText(section, QLatin1String(port.device), kept.device);
    }
    for (const StationSetting &setting : Settings)
        file.writeInt(QLatin1String(setting.section), QLatin1String(setting.key), this->*setting.member);
    return file.save();
}

QString defaultSettingsPath()
{
    // An empty XDG_CONFIG_HOME counts as unset.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Orvo Rare/Lapix/Lapix.ini");
}
