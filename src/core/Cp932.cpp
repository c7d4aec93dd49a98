#include "core/Cp932.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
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

// Most text the station converts (statements, bibs, times) is plain ASCII,
// which has the same bytes in code page 932; it skips the table, whose
// converter is costly to set up. Three control codes are not the same: the
// Windows table swaps 0x1A, 0x1C and 0x7F.
bool sameInAscii(char16_t c)
{
    return c < 0x80 && c != 0x1A && c != 0x1C && c != 0x7F;
}

} // namespace

QByteArray toCp932(const QString &text, QString *missing)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return sameInAscii(c.unicode()); }))
        return text.toLatin1();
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
    if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return sameInAscii(static_cast<unsigned char>(b)); }))
        return QString::fromLatin1(bytes);
    QStringDecoder decoder(Encoding);
    if (!decoder.isValid())
        throw std::runtime_error("no Windows-31J text decoder available");
    return decoder.decode(bytes);
}
