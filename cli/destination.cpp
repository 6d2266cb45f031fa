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
    : m_Kind(kind)
    , m_Path(std::move(path))
{
}

Destination::~Destination()
{
    if (m_OwnFd)
        ::close(m_Fd);
    if (!m_Temporary.empty())
        ::unlink(m_Temporary.c_str());
}

void Destination::Fail(std::string reason)
{
    if (!m_Error)
        m_Error = std::move(reason);
    if (m_Kind != Kind::StandardOutput)
        m_Failed = true;
}

bool Destination::Open()
{
    m_Begun = true;
    if (m_Kind == Kind::StandardOutput) {
        m_Fd = STDOUT_FILENO;
        return true;
    }
    struct stat st { };
    if (m_Kind == Kind::InFolder) {
        // Never opened: a FIFO would wait for a reader, a device take the
        // art, a link lead anywhere.
        if (::lstat(m_Path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            Fail("is not a regular file");
            return false;
        }
        m_Target = m_Path;
    } else {
        if (const int fd = DescriptorNamed(m_Path); fd >= 0) {
            m_Fd = fd;
            return true;
        }
        const bool exists = ::stat(m_Path.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            // Renaming over a pipe or a device would replace it by a file.
            m_Fd = ::open(m_Path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (m_Fd < 0) {
                Fail(CannotBeWritten());
                return false;
            }
            m_OwnFd = true;
            return true;
        }
        if (exists && S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            Fail(CannotBeWritten());
            return false;
        }
        // Through links to the file they name, which stays a file.
        char resolved[PATH_MAX];
        m_Target = exists && ::realpath(m_Path.c_str(), resolved) ? std::string(resolved) : m_Path;
    }
    m_Fd = CreateBeside(m_Target, m_Temporary);
    if (m_Fd < 0) {
        m_Temporary.clear();
        Fail(CannotBeWritten());
        return false;
    }
    m_OwnFd = true;
    // A file written over keeps who may read it.
    if (m_Kind == Kind::Named && S_ISREG(st.st_mode))
        ::fchmod(m_Fd, st.st_mode & 07777);
    return true;
}

bool Destination::WriteHeld()
{
    if (m_Held.empty() || m_Failed)
        return !m_Failed;
    if ((!m_Begun || m_Fd < 0) && !Open()) {
        m_Held.clear();
        return false;
    }
    const bool ok = WriteAll(m_Fd, m_Held);
    m_Held.clear();
    if (!ok)
        Fail(CannotBeWritten());
    return ok;
}

void Destination::Write(std::string_view bytes)
{
    if (m_Failed || (m_Error && m_Kind == Kind::StandardOutput))
        return;
    m_Held += bytes;
    // Pieces are small (a row); what is held is written in blocks.
    if (m_Held.size() >= (size_t(1) << 16))
        WriteHeld();
}

std::optional<std::string> Destination::Flush()
{
    WriteHeld();
    return std::exchange(m_Error, std::nullopt);
}

std::optional<std::string> Destination::Finish()
{
    if (std::optional<std::string> error = Flush())
        return error;
    if (m_Failed || !m_OwnFd)
        return std::nullopt;
    m_OwnFd = false;
    // On the disk before it takes the name, so that a crash leaves the old
    // file or the whole new one.
    if (!m_Temporary.empty() && ::fdatasync(m_Fd) != 0) {
        const int error = errno;
        ::close(m_Fd);
        errno = error;
        Fail(CannotBeWritten());
        return Flush();
    }
    if (::close(m_Fd) != 0) {
        Fail(CannotBeWritten());
        return Flush();
    }
    if (m_Temporary.empty())
        return std::nullopt;
    if (::rename(m_Temporary.c_str(), m_Target.c_str()) != 0) {
        Fail(CannotBeWritten());
        return Flush();
    }
    m_Temporary.clear();
    return std::nullopt;
}

} // namespace mozarina
