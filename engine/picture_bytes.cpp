/*
 * Gives a picture's bytes by offset, from an open descriptor or, when m_fd is negative, from a
 * buffer in memory. OpenFile sorts descriptors into seekable ones and streams, and readAt takes
 * its path by that. Each ByteReader keeps its own offset, while a stream's position is held once
 * in PictureBytes and shared by its readers, so their offsets may only move forward.
 */
#include "picture_bytes.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mozarina {

namespace {

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString OpenFailure(int error)
{
    if (error == ENOENT)
        return QStringLiteral("no such file");
    if (error == EACCES || error == EPERM)
        return QStringLiteral("cannot be read (permission denied)");
    return QStringLiteral("cannot be read (%1)").arg(SystemReason(error));
}

} // namespace

PictureBytes::~PictureBytes()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::shared_ptr<const PictureBytes> PictureBytes::OpenFile(const QString& path, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    // Opened without waiting, so that a FIFO with no writer yet does not
    // hang the open; reads below wait as usual.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = OpenFailure(errno);
        return nullptr;
    }
    std::shared_ptr<PictureBytes> bytes(new PictureBytes);
    // From here the object owns the descriptor, so the early returns below close it through the
    // destructor.
    bytes->m_fd = fd;
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        error = QStringLiteral("cannot be read (%1)").arg(SystemReason(errno));
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = QStringLiteral("is a folder, not a file");
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Left non-blocking, a read from an empty pipe would fail with EAGAIN instead of waiting.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    bytes->m_seekable = S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
    // A block device or stream reports size 0; readAt doesn't consult m_size for descriptors.
    bytes->m_size = S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : 0;
    return bytes;
}

std::shared_ptr<const PictureBytes> PictureBytes::FromMemory(QByteArray bytes)
{
    std::shared_ptr<PictureBytes> held(new PictureBytes);
    // Taken before the move, which may leave `bytes` empty.
    held->m_size = bytes.size();
    held->m_bytes = std::move(bytes);
    return held;
}

const unsigned char* PictureBytes::memory() const
{
    return m_fd < 0 ? reinterpret_cast<const unsigned char*>(m_bytes.constData()) : nullptr;
}

std::int64_t PictureBytes::readAt(std::int64_t offset, void* into, std::size_t size) const
{
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (m_fd < 0) {
        if (offset >= m_size)
            return 0;
        // Offset 90 of 100 bytes with 64 asked gives 10; the check above keeps the difference
        // positive.
        const std::size_t n = std::min<std::size_t>(size, std::size_t(m_size - offset));
        std::memcpy(into, m_bytes.constData() + offset, n);
        return std::int64_t(n);
    }
    auto retrying = [](auto call) {
        ssize_t n;
        do
            n = call();
        while (n < 0 && errno == EINTR);
        return n;
    };
    // pread leaves the descriptor's own position alone, so readers at different offsets don't
    // disturb each other.
    if (m_seekable)
        return retrying([&] { return ::pread(m_fd, into, size, off_t(offset)); });
    // A stream is read in order; a reader that moved on past what was read
    // has the bytes between read and dropped.
    if (offset < m_streamOffset) {
        errno = ESPIPE;
        return -1;
    }
    std::vector<char> dropped;
    while (m_streamOffset < offset) {
        // Drops at most 64 KiB a turn: a gap of 150000 goes as 65536, 65536 and 18928 if reads
        // come back full.
        dropped.resize(std::size_t(std::min<std::int64_t>(offset - m_streamOffset, 1 << 16)));
        const ssize_t n = retrying([&] { return ::read(m_fd, dropped.data(), dropped.size()); });
        if (n <= 0)
            return n;
        m_streamOffset += n;
    }
    const ssize_t n = retrying([&] { return ::read(m_fd, into, size); });
    if (n > 0)
        m_streamOffset += n;
    return n;
}

std::int64_t ByteReader::read(void* into, std::size_t size)
{
    const std::int64_t n = m_bytes->readAt(m_offset, into, size);
    // End of data or an error leaves the place unchanged.
    if (n > 0)
        m_offset += n;
    return n;
}

} // namespace mozarina
