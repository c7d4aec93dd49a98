#include "station/uLog.h"

#include "station/TimeValues.h"

#include <QCoreApplication>
#include <QFile>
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
    return WithTrailingBackslash(QCoreApplication::applicationDirPath().trimmed());
}

void TLog::WriteEntry(const QString &text) const
{
    const QByteArray entry = logBytes(text) + "\r\n";
    QFile file(m_folder + m_fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw writeError(file, "cannot open");
    if (file.write(entry) != entry.size() || !file.flush())
        throw writeError(file, "cannot write");
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw writeError(file, "cannot close");
}
