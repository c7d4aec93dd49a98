#include "core/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace {

bool sameName(const QByteArray &inFile, const QString &name)
{
    return QString::fromUtf8(inFile).compare(name, Qt::CaseInsensitive) == 0;
}

// "[name]" gives name; any other line gives nothing.
std::optional<QByteArray> sectionName(const QByteArray &line)
{
    const QByteArray trimmed = line.trimmed();
    if (!trimmed.startsWith('['))
        return std::nullopt;
    const qsizetype close = trimmed.indexOf(']');
    return trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed();
}

std::optional<int> integerValue(const QByteArray &text)
{
    const QByteArray value = text.trimmed();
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
    if (content.contains("\r\n"))
        m_lineEnd = "\r\n";
    m_lines = content.split('\n');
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
        if (position.key < 0 && equals >= 0 && sameName(m_lines[i].left(equals).trimmed(), key))
            position.key = i;
    }
    return position;
}

int SettingsFile::readInt(const QString &section, const QString &key, int defaultValue) const
{
    const Position position = find(section, key);
    if (position.key < 0)
        return defaultValue;
    const QByteArray &line = m_lines[position.key];
    return integerValue(line.mid(line.indexOf('=') + 1)).value_or(defaultValue);
}

void SettingsFile::writeInt(const QString &section, const QString &key, int value)
{
    const QByteArray number = QByteArray::number(value);
    const Position position = find(section, key);
    if (position.key >= 0) {
        QByteArray &line = m_lines[position.key];
        line = line.left(line.indexOf('=')).trimmed() + '=' + number;
    } else if (position.section >= 0) {
        m_lines.insert(position.sectionEnd, key.toUtf8() + '=' + number);
    } else {
        m_lines.append('[' + section.toUtf8() + ']');
        m_lines.append(key.toUtf8() + '=' + number);
    }
}

bool SettingsFile::save() const
{
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()))
        return false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray content;
    for (const QByteArray &line : m_lines)
        content += line + m_lineEnd;
    file.write(content);
    return file.commit();
}

StationSettings StationSettings::load(const QString &path)
{
    const SettingsFile file(path);
    const StationSettings defaults;
    StationSettings s;
    s.TagPortIndex = file.readInt(QStringLiteral("Port"), QStringLiteral("Porttag"), defaults.TagPortIndex);
    s.TmrPortIndex = file.readInt(QStringLiteral("Port"), QStringLiteral("Porttmr"), defaults.TmrPortIndex);
    s.TagType = file.readInt(QStringLiteral("Port"), QStringLiteral("TagType"), defaults.TagType);
    s.TmrSig = file.readInt(QStringLiteral("Port"), QStringLiteral("Tmrsig"), defaults.TmrSig);
    s.LineFeedOn = file.readInt(QStringLiteral("Port"), QStringLiteral("LineFeed"), defaults.LineFeedOn);
    s.CarriageReturnOn =
        file.readInt(QStringLiteral("Port"), QStringLiteral("CarrigeReturn"), defaults.CarriageReturnOn);
    s.TmrSendFinish = file.readInt(QStringLiteral("Port"), QStringLiteral("TmrFin"), defaults.TmrSendFinish);
    s.TmrSendStart = file.readInt(QStringLiteral("Port"), QStringLiteral("TmrSt"), defaults.TmrSendStart);
    s.Left = file.readInt(QStringLiteral("Self"), QStringLiteral("Left"), defaults.Left);
    s.Top = file.readInt(QStringLiteral("Self"), QStringLiteral("Top"), defaults.Top);
    s.DbIndex = file.readInt(QStringLiteral("DB"), QStringLiteral("DbIndex"), defaults.DbIndex);
    s.SBTime = file.readInt(QStringLiteral("ENV"), QStringLiteral("SBTime"), defaults.SBTime);
    return s;
}

bool StationSettings::store(const QString &path) const
{
    SettingsFile file(path);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("Porttag"), TagPortIndex);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("Porttmr"), TmrPortIndex);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("TagType"), TagType);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("Tmrsig"), TmrSig);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("LineFeed"), LineFeedOn);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("CarrigeReturn"), CarriageReturnOn);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("TmrFin"), TmrSendFinish);
    file.writeInt(QStringLiteral("Port"), QStringLiteral("TmrSt"), TmrSendStart);
    file.writeInt(QStringLiteral("Self"), QStringLiteral("Left"), Left);
    file.writeInt(QStringLiteral("Self"), QStringLiteral("Top"), Top);
    file.writeInt(QStringLiteral("DB"), QStringLiteral("DbIndex"), DbIndex);
    file.writeInt(QStringLiteral("ENV"), QStringLiteral("SBTime"), SBTime);
    return file.save();
}

QString defaultSettingsPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty())
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Orvo Rare/Lapix/Lapix.ini");
}
