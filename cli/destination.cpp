#include "destination.h"

#include "options.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace mozarina {

namespace {

std::string CannotBeWritten() { return std::string("cannot be written (") + std::strerror(errno) + ")"; }

bool WriteAll(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

// Opening such a name anew would start at the file's beginning and renaming
// over it would replace the file the shell redirected to.
int DescriptorNamed(std::string path)
{
    char process[PATH_MAX], thread[PATH_MAX];
    if (!realpath("/proc/self/fd", process))
        return -1;
    if (!realpath("/proc/thread-self/fd", thread))
        thread[0] = 0;
    for (int hop = 0; hop < 40; ++hop) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        char resolved[PATH_MAX];
        if (leaf.empty() || !realpath(folder.c_str(), resolved))
            return -1;
        if (std::strcmp(resolved, process) == 0 || std::strcmp(resolved, thread) == 0) {
            const std::optional<int> fd = ParseInt(leaf, 0, INT_MAX);
            if (!fd || fcntl(*fd, F_GETFD) < 0)
                return -1;
            return *fd;
        }
        // realpath of the whole name would go on through the descriptor's
        // own link to the file it stands for; the leaf's links are followed
        // one at a time instead.
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0)
            return -1;
        const std::string target(link, size_t(n));
        path = target.front() == '/' ? target : std::string(resolved) + "/" + target;
    }
    return -1;
}

namespace {

// A file beside `path` that no one else has, made as a new file would be.
int CreateBeside(const std::string& path, std::string& made)
{
    static std::atomic<unsigned> count { std::random_device()() };
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", count.fetch_add(0x9E3779B9u));
        made = path + suffix;
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

Destination::Destination(Kind kind, std::string path)
    : m_kind(kind)
    , m_path(std::move(path))
{
}

Destination::~Destination()
{
    if (m_ownFd)
        ::close(m_fd);
    if (!m_temporary.empty())
        ::unlink(m_temporary.c_str());
}

void Destination::fail(std::string reason)
{
    if (!m_error)
        m_error = std::move(reason);
    if (m_kind != Kind::StandardOutput)
        m_failed = true;
}

bool Destination::open()
{
    m_begun = true;
    if (m_kind == Kind::StandardOutput) {
        m_fd = STDOUT_FILENO;
        return true;
    }
    struct stat st { };
    if (m_kind == Kind::InFolder) {
        // Never opened: a FIFO would wait for a reader, a device take the
        // art, a link lead anywhere.
        if (::lstat(m_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            fail("is not a regular file");
            return false;
        }
        m_target = m_path;
    } else {
        if (const int fd = DescriptorNamed(m_path); fd >= 0) {
            m_fd = fd;
            return true;
        }
        const bool exists = ::stat(m_path.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            // Renaming over a pipe or a device would replace it by a file.
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (m_fd < 0) {
                fail(CannotBeWritten());
                return false;
            }
            m_ownFd = true;
            return true;
        }
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            fail(CannotBeWritten());
            return false;
        }
        // Through links to the file they name, which stays a file.
        char resolved[PATH_MAX];
        m_target = exists && ::realpath(m_path.c_str(), resolved) ? std::string(resolved) : m_path;
    }
    m_fd = CreateBeside(m_target, m_temporary);
    if (m_fd < 0) {
        m_temporary.clear();
        fail(CannotBeWritten());
        return false;
    }
    m_ownFd = true;
    // A file written over keeps who may read it.
    if (m_kind == Kind::Named && S_ISREG(st.st_mode))
        ::fchmod(m_fd, st.st_mode & 07777);
    return true;
}

bool Destination::writeHeld()
{
    if (m_held.empty() || m_failed)
        return !m_failed;
    if ((!m_begun || m_fd < 0) && !open()) {
        m_held.clear();
        return false;
    }
    const bool ok = WriteAll(m_fd, m_held);
    m_held.clear();
    if (!ok)
        fail(CannotBeWritten());
    return ok;
}

void Destination::write(std::string_view bytes)
{
    if (m_failed || (m_error && m_kind == Kind::StandardOutput))
        return;
    m_held += bytes;
    // Pieces are small (a row); what is held is written in blocks.
    if (m_held.size() >= (size_t(1) << 16))
        writeHeld();
}

std::optional<std::string> Destination::flush()
{
    writeHeld();
    return std::exchange(m_error, std::nullopt);
}

std::optional<std::string> Destination::finish()
{
    if (std::optional<std::string> error = flush())
        return error;
    if (m_failed || !m_ownFd)
        return std::nullopt;
    m_ownFd = false;
    // On the disk before it takes the name, so that a crash leaves the old
    // file or the whole new one.
    if (!m_temporary.empty() && ::fdatasync(m_fd) != 0) {
        const int error = errno;
        ::close(m_fd);
        errno = error;
        fail(CannotBeWritten());
        return flush();
    }
    if (::close(m_fd) != 0) {
        fail(CannotBeWritten());
        return flush();
    }
    if (m_temporary.empty())
        return std::nullopt;
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        fail(CannotBeWritten());
        return flush();
    }
    m_temporary.clear();
    return std::nullopt;
}

} // namespace mozarina
