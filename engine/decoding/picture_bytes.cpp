// A picture's bytes, from a file, memory or a stream, and readers of them.
#include "picture_bytes.h"

#include "picture_format.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mozarina {

QString CannotBeRead(int error)
{
    return QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
}

namespace {

QString OpenFailure(int error)
{
    if (error == ENOENT)
        return QStringLiteral("no such file");
    if (error == EACCES || error == EPERM)
        return QStringLiteral("cannot be read (permission denied)");
    return CannotBeRead(error);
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
    // Opened without waiting, so that no device line hangs the open before
    // it is told what it is; a FIFO then waits for its writer below, as any
    // reader of one does.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = OpenFailure(errno);
        return nullptr;
    }
    std::shared_ptr<PictureBytes> bytes(new PictureBytes);
    bytes->m_fd = fd;
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        error = CannotBeRead(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = QStringLiteral("is a folder, not a file");
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (S_ISFIFO(info.st_mode)) {
        // Before its first writer a FIFO reads as ended; it is ready once
        // one has written or come and gone.
        pollfd ready { fd, POLLIN, 0 };
        while (::poll(&ready, 1, -1) < 0 && errno == EINTR) { }
    }
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode))
        return ReadStream(fd, error);
    bytes->m_size = S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : 0;
    return bytes;
}

std::shared_ptr<const PictureBytes> PictureBytes::ReadStream(int fd, QString& error)
{
    // Grown by hand, never beyond the limit and one piece: the array's own
    // doubling would take up to twice the limit before the input is refused.
    constexpr qsizetype kPiece = 1 << 16;
    QByteArray bytes;
    for (;;) {
        if (bytes.capacity() - bytes.size() < kPiece)
            bytes.reserve(std::min<qsizetype>(2 * bytes.capacity() + kPiece, kMaxDecodedBytes + kPiece));
        const qsizetype before = bytes.size();
        const qsizetype room = std::min<qsizetype>(kPiece, bytes.capacity() - before);
        bytes.resize(before + room);
        ssize_t n;
        do
            n = ::read(fd, bytes.data() + before, size_t(room));
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = CannotBeRead(errno);
            return nullptr;
        }
        bytes.resize(before + qsizetype(n));
        if (bytes.size() > kMaxDecodedBytes) {
            error = QStringLiteral("picture too large (more than %1 MiB of file)").arg(kMaxDecodedBytes >> 20);
            return nullptr;
        }
        if (n == 0)
            break;
    }
    return FromMemory(std::move(bytes));
}

std::shared_ptr<const PictureBytes> PictureBytes::FromMemory(QByteArray bytes)
{
    std::shared_ptr<PictureBytes> held(new PictureBytes);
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
        const std::size_t n = std::min<std::size_t>(size, std::size_t(m_size - offset));
        if (n > 0) // a read of nothing may come with no buffer
            std::memcpy(into, m_bytes.constData() + offset, n);
        return std::int64_t(n);
    }
    ssize_t n;
    do
        n = ::pread(m_fd, into, size, off_t(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

std::int64_t ByteReader::read(void* into, std::size_t size)
{
    const std::int64_t n = m_bytes->readAt(m_offset, into, size);
    if (n > 0)
        m_offset += n;
    return n;
}

} // namespace mozarina
