// A picture's bytes, from a file, memory or a stream, and readers of them.
#include "picture_bytes.h"

#include "picture_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mozarina {

std::string CannotBeRead(int error) { return std::string("cannot be read (") + std::strerror(error) + ")"; }

namespace {

std::string OpenFailure(int error)
{
    if (error == ENOENT)
        return "no such file";
    if (error == EACCES || error == EPERM)
        return "cannot be read (permission denied)";
    return CannotBeRead(error);
}

} // namespace

PictureBytes::~PictureBytes()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
}

std::shared_ptr<const PictureBytes> PictureBytes::OpenFile(const std::string& path, std::string& error)
{
    // Opened without waiting, so that no device line hangs the open before
    // it is told what it is; a FIFO then waits for its writer below, as any
    // reader of one does.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = OpenFailure(errno);
        return nullptr;
    }
    std::shared_ptr<PictureBytes> bytes(new PictureBytes);
    bytes->m_Fd = fd;
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        error = CannotBeRead(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a folder, not a file";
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
    bytes->m_Size = S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : 0;
    return bytes;
}

std::shared_ptr<const PictureBytes> PictureBytes::ReadStream(int fd, std::string& error)
{
    // Grown by hand, never beyond the limit and one piece: the vector's own
    // doubling would take up to twice the limit before the input is refused.
    constexpr std::size_t kPiece = 1 << 16;
    constexpr std::size_t kMost = std::size_t(kMaxDecodedBytes) + kPiece;
    ByteVector bytes;
    for (;;) {
        if (bytes.capacity() - bytes.size() < kPiece)
            bytes.reserve(std::min(2 * bytes.capacity() + kPiece, kMost));
        const std::size_t before = bytes.size();
        const std::size_t room = std::min(kPiece, bytes.capacity() - before);
        bytes.resize(before + room);
        ssize_t n;
        do
            n = ::read(fd, bytes.data() + before, room);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = CannotBeRead(errno);
            return nullptr;
        }
        bytes.resize(before + std::size_t(n));
        if (std::int64_t(bytes.size()) > kMaxDecodedBytes) {
            error = "picture too large (more than " + std::to_string(kMaxDecodedBytes >> 20) + " MiB of file)";
            return nullptr;
        }
        if (n == 0)
            break;
    }
    return FromMemory(std::move(bytes));
}

std::shared_ptr<const PictureBytes> PictureBytes::FromMemory(ByteVector bytes)
{
    std::shared_ptr<PictureBytes> held(new PictureBytes);
    held->m_Size = std::int64_t(bytes.size());
    held->m_Bytes = std::move(bytes);
    return held;
}

const unsigned char* PictureBytes::Memory() const { return m_Fd < 0 ? m_Bytes.data() : nullptr; }

std::int64_t PictureBytes::ReadAt(std::int64_t offset, void* into, std::size_t size) const
{
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (m_Fd < 0) {
        if (offset >= m_Size)
            return 0;
        const std::size_t n = std::min<std::size_t>(size, std::size_t(m_Size - offset));
        if (n > 0) // a read of nothing may come with no buffer
            std::memcpy(into, m_Bytes.data() + offset, n);
        return std::int64_t(n);
    }
    ssize_t n;
    do
        n = ::pread(m_Fd, into, size, off_t(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

ByteVector ReadBytes(const PictureBytes& bytes, std::int64_t offset, std::size_t size)
{
    ByteVector read(size);
    const std::int64_t n = bytes.ReadAt(offset, read.data(), size);
    read.resize(n > 0 ? std::size_t(n) : 0);
    return read;
}

std::int64_t ByteReader::Read(void* into, std::size_t size)
{
    const std::int64_t n = m_Bytes->ReadAt(m_Offset, into, size);
    if (n > 0)
        m_Offset += n;
    return n;
}

} // namespace mozarina
