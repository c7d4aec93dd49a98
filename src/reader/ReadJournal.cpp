#include "reader/ReadJournal.h"

#include "lapix/crc32.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char Magic[8] = {'L', 'P', 'X', 'J', 'R', 'N', 'L', '1'};
constexpr qsizetype IdBytes = 16;
// Magic, id, CRC-32 of both, four spare bytes.
constexpr qsizetype HeaderSize = 32;
// Session, sequence number, tag, reader time, event (4 bytes each), status,
// 1 when an index follows (0 in entries written before it was kept), the
// entry's index within its append (2 bytes, at most 0xFFFF), CRC-32 of the 24
// bytes before it.
constexpr qsizetype EntrySize = 28;
constexpr quint16 IndexMax = 0xFFFF;

// A side file starts with its magic and the journal's id. The reader memory
// mark: header, memory, first number, CRC-32 of the 32 bytes before it.
constexpr char ReaderMagic[8] = {'L', 'P', 'X', 'R', 'M', 'A', 'R', 'K'};
constexpr qsizetype ReaderMarkSize = 36;
// The record of reads set aside: header, CRC-32 of it, then its entries:
// position (8 bytes), CRC-32 of it.
constexpr char AsideMagic[8] = {'L', 'P', 'X', 'A', 'S', 'I', 'D', 'E'};
constexpr qsizetype AsideHeaderSize = 28;
constexpr qsizetype AsideEntrySize = 12;

void put32(char *at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>(v >> (8 * i));
}

quint32 get32(const char *at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(at[i]);
    return v;
}

QByteArray entryOf(const ChipRead &read, quint16 index)
{
    QByteArray e(EntrySize, '\0');
    char *p = e.data();
    put32(p, read.session);
    put32(p + 4, read.seq);
    put32(p + 8, read.tag);
    put32(p + 12, read.time);
    put32(p + 16, read.event);
    p[20] = static_cast<char>(read.status);
    p[21] = 1;
    p[22] = static_cast<char>(index);
    p[23] = static_cast<char>(index >> 8);
    put32(p + 24, lapix::crc32(p, 24));
    return e;
}

// index: the entry's index within its append, -1 when not kept.
bool readEntry(const char *p, ChipRead &read, int &index)
{
    if (get32(p + 24) != lapix::crc32(p, 24))
        return false;
    read.session = get32(p);
    read.seq = get32(p + 4);
    read.tag = get32(p + 8);
    read.time = get32(p + 12);
    read.event = get32(p + 16);
    read.status = static_cast<quint8>(p[20]);
    index = p[21] == 1 ? static_cast<quint8>(p[22]) | static_cast<quint8>(p[23]) << 8 : -1;
    return true;
}

// Positions as "5、9-12".
QString positionsText(const std::set<quint64> &positions)
{
    QStringList ranges;
    for (auto it = positions.begin(); it != positions.end();) {
        const quint64 first = *it;
        quint64 last = first;
        while (++it != positions.end() && *it == last + 1)
            ++last;
        ranges << (first == last ? QString::number(first) : QStringLiteral("%1-%2").arg(first).arg(last));
    }
    return ranges.join(QStringLiteral("、"));
}

[[noreturn]] void fail(const QString &what, const QString &path)
{
    throw JournalError((what + QStringLiteral(" ") + path + QStringLiteral(": ")
                        + QString::fromLocal8Bit(std::strerror(errno)))
                           .toStdString());
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// A new directory entry is durable only once its folder is flushed too.
void syncFolder(const QString &path)
{
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Writes the file under another name, flushes it and renames it into place, so
// that it exists whole or not at all. `what` names a failure at the new name.
void replaceWhole(const QString &path, const char *data, qsizetype size, const QString &what)
{
    const QString fresh = path + QStringLiteral(".new");
    const int fd = ::open(QFile::encodeName(fresh).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(QStringLiteral("cannot create"), fresh);
    const bool written = writeAll(fd, data, size) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(path).constData()) != 0)
        fail(what, path);
    syncFolder(path);
}

QByteArray asideEntry(quint64 pos)
{
    QByteArray e(AsideEntrySize, '\0');
    put32(e.data(), static_cast<quint32>(pos));
    put32(e.data() + 4, static_cast<quint32>(pos >> 32));
    put32(e.data() + 8, lapix::crc32(e.constData(), 8));
    return e;
}

} // namespace

ReadJournal::~ReadJournal()
{
    close();
}

QString ReadJournal::defaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Orvo Rare/Lapix/journal");
}

void ReadJournal::open(const QString &path)
{
    close();
    m_path = path;
    m_reads.clear();
    m_holes.clear();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        fail(QStringLiteral("cannot create the folder of"), path);
    if (!QFileInfo::exists(path))
        create();
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0)
        fail(QStringLiteral("cannot open"), path);
    try {
        load();
        loadReaderStart();
        loadAside();
    } catch (...) {
        close();
        throw;
    }
}

void ReadJournal::close()
{
    m_readerStart.reset();
    m_aside.clear();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// The header is put in place whole, so that a journal either exists whole or not at all.
void ReadJournal::create()
{
    QByteArray header(HeaderSize, '\0');
    std::memcpy(header.data(), Magic, sizeof Magic);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(header.data() + sizeof Magic),
                                           IdBytes / 4);
    put32(header.data() + sizeof Magic + IdBytes, lapix::crc32(header.constData(), sizeof Magic + IdBytes));
    replaceWhole(m_path, header.constData(), header.size(), QStringLiteral("cannot create"));
}

void ReadJournal::load()
{
    QFile file;
    if (!file.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        fail(QStringLiteral("cannot read"), m_path);
    const QByteArray all = file.readAll();
    file.close();
    if (all.size() < HeaderSize || std::memcmp(all.constData(), Magic, sizeof Magic) != 0
        || get32(all.constData() + sizeof Magic + IdBytes) != lapix::crc32(all.constData(), sizeof Magic + IdBytes)) {
        errno = EINVAL;
        fail(QStringLiteral("not a read journal:"), m_path);
    }
    m_idBytes = all.mid(sizeof Magic, IdBytes);
    m_id = QString::fromLatin1(m_idBytes.toHex());

    // A fragment of an entry at the end counts as a bad entry.
    const auto entries = static_cast<quint64>((all.size() - HeaderSize + EntrySize - 1) / EntrySize);
    m_reads.resize(entries);
    std::vector<int> index(entries, -1);
    std::set<quint64> bad;
    for (quint64 pos = 1; pos <= entries; ++pos) {
        const qsizetype at = HeaderSize + static_cast<qsizetype>(pos - 1) * EntrySize;
        if (all.size() - at < EntrySize || !readEntry(all.constData() + at, m_reads[pos - 1], index[pos - 1]))
            bad.insert(pos);
    }

    // The first bad entry of a torn last append: no valid entry after it began
    // a later append (whose flush would have followed this one's).
    quint64 cut = 0;
    quint64 latestStart = 0; // of the appends of the valid entries after pos
    for (quint64 pos = entries; pos > 0 && entries - pos < AppendLimit && latestStart <= pos; --pos) {
        if (bad.count(pos) > 0)
            cut = pos;
        else if (const int i = index[pos - 1]; i >= 0)
            latestStart = std::max(latestStart, quint64(i) < pos ? pos - quint64(i) : 1);
    }
    if (cut > 0) {
        m_reads.resize(cut - 1);
        bad.erase(bad.lower_bound(cut), bad.end());
        if (::ftruncate(m_fd, HeaderSize + static_cast<off_t>(cut - 1) * EntrySize) != 0
            || ::fdatasync(m_fd) != 0)
            fail(QStringLiteral("cannot repair"), m_path);
        notice(QStringLiteral(
                   "位置 %1 から %2 件の記録を切り取りました。停電で途切れた追記で、その読み取りはまだ処理"
                   "されていません。メモリのあるリーダーには再度要求します。")
                   .arg(cut)
                   .arg(entries - cut + 1));
    }
    // Bad entries deeper in the file were handed on and may be stored: cutting
    // there would shift the positions the database's progress refers to.
    m_holes = std::move(bad);
    if (!m_holes.empty())
        notice(QStringLiteral(
                   "読めない記録が %1 件あります（位置 %2）。処理済みかもしれないため、その読み取りは処理"
                   "しません。ほかの記録の位置は変わりません。")
                   .arg(m_holes.size())
                   .arg(positionsText(m_holes)));
    if (::lseek(m_fd, HeaderSize + static_cast<off_t>(m_reads.size()) * EntrySize, SEEK_SET) < 0)
        fail(QStringLiteral("cannot seek in"), m_path);
}

void ReadJournal::append(const std::vector<ChipRead> &reads)
{
    if (reads.empty())
        return;
    if (m_fd < 0) {
        errno = EBADF;
        fail(QStringLiteral("not open:"), m_path);
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(reads.size()) * EntrySize);
    for (std::size_t i = 0; i < reads.size(); ++i)
        bytes += entryOf(reads[i], static_cast<quint16>(std::min<std::size_t>(i, IndexMax)));
    const off_t end = HeaderSize + static_cast<off_t>(m_reads.size()) * EntrySize;
    if (!writeAll(m_fd, bytes.constData(), bytes.size()) || ::fdatasync(m_fd) != 0) {
        const int error = errno;
        // What did get written must not count as entries on the next attempt.
        if (::ftruncate(m_fd, end) == 0)
            ::lseek(m_fd, end, SEEK_SET);
        errno = error;
        fail(QStringLiteral("cannot write"), m_path);
    }
    m_reads.insert(m_reads.end(), reads.begin(), reads.end());
}

QByteArray ReadJournal::sideHeader(const char (&magic)[8]) const
{
    return QByteArray(magic, sizeof magic) + m_idBytes;
}

void ReadJournal::setStaleAside(const QString &path, bool otherJournal)
{
    const QString stamp = path + QStringLiteral(".stale-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString stale = stamp;
    for (int n = 2; QFileInfo::exists(stale); ++n)
        stale = stamp + QStringLiteral("-%1").arg(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(stale).constData()) != 0)
        fail(QStringLiteral("cannot move aside"), path);
    syncFolder(path);
    notice(QStringLiteral("横のファイル %1 は%2、使わずに %3 に移しました。")
               .arg(QFileInfo(path).fileName(),
                    otherJournal ? QStringLiteral("同じ名前の別のジャーナルのものなので")
                                 : QStringLiteral("形式が古いか壊れているので"),
                    QFileInfo(stale).fileName()));
}

void ReadJournal::notice(const QString &text)
{
    m_notices << QStringLiteral("読み取りジャーナル %1: ").arg(QDir::toNativeSeparators(m_path)) + text;
}

// The mark is put in place whole (replaceWhole): one that does not read back
// is not this station's writing, and is not trusted.
void ReadJournal::loadReaderStart()
{
    m_readerStart.reset();
    const QString path = m_path + QStringLiteral(".reader");
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read"), path);
    const QByteArray mark = file.readAll();
    file.close();
    const bool whole = mark.size() == ReaderMarkSize
        && mark.startsWith(QByteArray(ReaderMagic, sizeof ReaderMagic))
        && get32(mark.constData() + 32) == lapix::crc32(mark.constData(), 32);
    if (whole && mark.startsWith(sideHeader(ReaderMagic)))
        m_readerStart = ReaderStart{get32(mark.constData() + 24), get32(mark.constData() + 28)};
    else
        setStaleAside(path, whole);
}

void ReadJournal::setReaderStart(ReaderStart start)
{
    QByteArray mark = sideHeader(ReaderMagic);
    mark.resize(ReaderMarkSize);
    put32(mark.data() + 24, start.memory);
    put32(mark.data() + 28, start.from);
    put32(mark.data() + 32, lapix::crc32(mark.constData(), 32));
    replaceWhole(m_path + QStringLiteral(".reader"), mark.constData(), mark.size(),
                 QStringLiteral("cannot write"));
    m_readerStart = start;
}

// The header is put in place whole with the first entry; entries after it are
// appended. One torn by a power cut fails its CRC and ends the record: its read
// had not gone to the set-aside file yet.
void ReadJournal::loadAside()
{
    m_aside.clear();
    const QString path = m_path + QStringLiteral(".aside");
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadWrite))
        fail(QStringLiteral("cannot read"), path);
    const QByteArray record = file.readAll();
    const bool whole = record.size() >= AsideHeaderSize
        && record.startsWith(QByteArray(AsideMagic, sizeof AsideMagic))
        && get32(record.constData() + 24) == lapix::crc32(record.constData(), 24);
    if (!whole || !record.startsWith(sideHeader(AsideMagic))) {
        file.close();
        setStaleAside(path, whole);
        return;
    }
    qsizetype valid = AsideHeaderSize;
    std::set<quint64> beyond;
    for (; valid + AsideEntrySize <= record.size(); valid += AsideEntrySize) {
        const char *p = record.constData() + valid;
        if (get32(p + 8) != lapix::crc32(p, 8))
            break;
        const quint64 pos = quint64(get32(p)) | quint64(get32(p + 4)) << 32;
        // A hole's read is never handed on, nor written to the set-aside file again.
        if (pos > size())
            beyond.insert(pos);
        else if (!isHole(pos))
            m_aside.insert(pos);
    }
    if (!beyond.empty()) {
        // Not of a read of this journal: a read written there later must not
        // count as set aside. The record is put in place again without them.
        QByteArray kept = record.left(AsideHeaderSize);
        for (const quint64 pos : m_aside)
            kept += asideEntry(pos);
        file.close();
        replaceWhole(path, kept.constData(), kept.size(), QStringLiteral("cannot write"));
        notice(QStringLiteral("退避の記録 %1 にジャーナルにない位置（%2）があります。記録から外しました。")
                   .arg(QFileInfo(path).fileName(), positionsText(beyond)));
    } else if (valid < record.size() && !file.resize(valid)) {
        // Entries appended later must start where the valid ones end.
        fail(QStringLiteral("cannot write"), path);
    }
}

std::vector<quint64> ReadJournal::setAsideAfter(quint64 pos) const
{
    return {m_aside.upper_bound(pos), m_aside.end()};
}

void ReadJournal::markSetAside(quint64 pos)
{
    const QByteArray entry = asideEntry(pos);
    const QString path = m_path + QStringLiteral(".aside");
    if (!QFileInfo::exists(path)) {
        QByteArray record = sideHeader(AsideMagic);
        record.resize(AsideHeaderSize);
        put32(record.data() + 24, lapix::crc32(record.constData(), 24));
        record += entry;
        replaceWhole(path, record.constData(), record.size(), QStringLiteral("cannot write"));
        m_aside.insert(pos);
        return;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        fail(QStringLiteral("cannot open"), path);
    const bool written = writeAll(fd, entry.constData(), entry.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written)
        fail(QStringLiteral("cannot write"), path);
    m_aside.insert(pos);
}
