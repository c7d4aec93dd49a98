#include "reader/ReadJournal.h"

#include "lapix/crc32.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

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
// three spare bytes, CRC-32 of the 24 bytes before it.
constexpr qsizetype EntrySize = 28;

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

QByteArray entryOf(const ChipRead &read)
{
    QByteArray e(EntrySize, '\0');
    char *p = e.data();
    put32(p, read.session);
    put32(p + 4, read.seq);
    put32(p + 8, read.tag);
    put32(p + 12, read.time);
    put32(p + 16, read.event);
    p[20] = static_cast<char>(read.status);
    put32(p + 24, lapix::crc32(p, 24));
    return e;
}

bool readEntry(const char *p, ChipRead &read)
{
    if (get32(p + 24) != lapix::crc32(p, 24))
        return false;
    read.session = get32(p);
    read.seq = get32(p + 4);
    read.tag = get32(p + 8);
    read.time = get32(p + 12);
    read.event = get32(p + 16);
    read.status = static_cast<quint8>(p[20]);
    return true;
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
    m_id = QString::fromLatin1(all.mid(sizeof Magic, IdBytes).toHex());

    qsizetype at = HeaderSize;
    ChipRead read;
    while (all.size() - at >= EntrySize && readEntry(all.constData() + at, read)) {
        m_reads.push_back(read);
        at += EntrySize;
    }
    // A bad entry with a good one after it is not a torn tail: cutting there would
    // drop reads that may be stored already, and the rewind would deliver them again.
    for (qsizetype later = at + EntrySize; all.size() - later >= EntrySize; later += EntrySize) {
        if (readEntry(all.constData() + later, read)) {
            m_reads.clear();
            throw JournalError(
                QStringLiteral("damaged read journal %1: entry %2 is corrupt, entry %3 after it is valid")
                    .arg(m_path)
                    .arg((at - HeaderSize) / EntrySize + 1)
                    .arg((later - HeaderSize) / EntrySize + 1)
                    .toStdString());
        }
    }
    // A torn tail (the last entries of an append a power cut caught): their reads
    // were never processed, and the reader still has them.
    if (at != all.size() && (::ftruncate(m_fd, at) != 0 || ::fdatasync(m_fd) != 0))
        fail(QStringLiteral("cannot repair"), m_path);
    if (::lseek(m_fd, at, SEEK_SET) < 0)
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
    for (const ChipRead &read : reads)
        bytes += entryOf(read);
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

// Memory, first number, CRC-32 of both. A mark that fails its CRC was torn
// while being written under its temporary name; it is ignored.
void ReadJournal::loadReaderStart()
{
    m_readerStart.reset();
    QFile file(m_path + QStringLiteral(".reader"));
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read"), file.fileName());
    const QByteArray mark = file.readAll();
    if (mark.size() == 12 && get32(mark.constData() + 8) == lapix::crc32(mark.constData(), 8))
        m_readerStart = ReaderStart{get32(mark.constData()), get32(mark.constData() + 4)};
}

void ReadJournal::setReaderStart(ReaderStart start)
{
    char mark[12];
    put32(mark, start.memory);
    put32(mark + 4, start.from);
    put32(mark + 8, lapix::crc32(mark, 8));
    replaceWhole(m_path + QStringLiteral(".reader"), mark, sizeof mark, QStringLiteral("cannot write"));
    m_readerStart = start;
}

// Position (8 bytes), CRC-32 of it. Entries are appended; one torn by a power
// cut fails its CRC and ends the record: its read had not gone to the
// set-aside file yet.
void ReadJournal::loadAside()
{
    m_aside.clear();
    QFile file(m_path + QStringLiteral(".aside"));
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadWrite))
        fail(QStringLiteral("cannot read"), file.fileName());
    const QByteArray record = file.readAll();
    qsizetype valid = 0;
    for (; valid + 12 <= record.size(); valid += 12) {
        const char *p = record.constData() + valid;
        if (get32(p + 8) != lapix::crc32(p, 8))
            break;
        m_aside.insert(quint64(get32(p)) | quint64(get32(p + 4)) << 32);
    }
    // Entries appended later must start where the valid ones end.
    if (valid < record.size() && !file.resize(valid))
        fail(QStringLiteral("cannot write"), file.fileName());
}

std::vector<quint64> ReadJournal::setAsideAfter(quint64 pos) const
{
    return {m_aside.upper_bound(pos), m_aside.end()};
}

void ReadJournal::markSetAside(quint64 pos)
{
    char entry[12];
    put32(entry, static_cast<quint32>(pos));
    put32(entry + 4, static_cast<quint32>(pos >> 32));
    put32(entry + 8, lapix::crc32(entry, 8));
    const QString path = m_path + QStringLiteral(".aside");
    const bool fresh = !QFileInfo::exists(path);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(QStringLiteral("cannot open"), path);
    const bool written = writeAll(fd, entry, sizeof entry) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written)
        fail(QStringLiteral("cannot write"), path);
    if (fresh)
        syncFolder(path);
    m_aside.insert(pos);
}
