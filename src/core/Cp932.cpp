#include "core/Cp932.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <stdexcept>

namespace {

// Qt's name for it through ICU; the same table Windows uses.
const char *const Encoding = "windows-31j";

QStringEncoder encoder()
{
    QStringEncoder e(Encoding);
    if (!e.isValid())
        throw std::runtime_error("no Windows-31J text encoder available");
    return e;
}

} // namespace

QByteArray toCp932(const QString &text, QString *missing)
{
    QStringEncoder whole = encoder();
    QByteArray bytes = whole.encode(text);
    if (!whole.hasError())
        return bytes;

    // One character at a time, so that only the missing ones become '?'.
    bytes.clear();
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2 : 1;
        QStringEncoder single = encoder(); // a fresh one: its error state does not reset
        const QByteArray one = single.encode(QStringView(text).mid(i, length));
        if (single.hasError()) {
            bytes += '?';
            if (missing)
                *missing += text.mid(i, length);
        } else {
            bytes += one;
        }
        i += length;
    }
    return bytes;
}

QString fromCp932(const QByteArray &bytes)
{
    QStringDecoder decoder(Encoding);
    if (!decoder.isValid())
        throw std::runtime_error("no Windows-31J text decoder available");
    return decoder.decode(bytes);
}
