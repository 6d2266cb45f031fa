#include "destination.h"

#include "options.h"

#include <QSaveFile>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mozarina {

namespace {

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool WriteAll(int fd, const std::string& bytes)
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

// The descriptor of this process that `path` names, through /dev/stdout,
// /dev/fd/N, /proc/self/fd/N or links to them; -1 for any other path.
// Opening such a name anew would start at the file's beginning and
// renaming over it would replace the file the shell redirected to.
int OpenDescriptorNamed(std::string path)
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

std::optional<QString> WriteDescriptor(int fd, const std::string& bytes)
{
    if (!WriteAll(fd, bytes))
        return QStringLiteral("cannot be written (%1)").arg(SystemError());
    return std::nullopt;
}

} // namespace

std::optional<QString> WriteDestination(const std::string& path, const std::string& bytes)
{
    if (const int fd = OpenDescriptorNamed(path); fd >= 0)
        return WriteDescriptor(fd, bytes);
    struct stat st { };
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Renaming over a pipe or a device would replace it by a file.
        const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return QStringLiteral("cannot be written (%1)").arg(SystemError());
        const bool ok = WriteAll(fd, bytes);
        const QString reason = SystemError();
        if (close(fd) != 0 || !ok)
            return QStringLiteral("cannot be written (%1)").arg(ok ? SystemError() : reason);
        return std::nullopt;
    }
    QSaveFile file(QString::fromLocal8Bit(path.c_str()));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size())
        || !file.commit())
        return QStringLiteral("cannot be written (%1)").arg(file.errorString());
    return std::nullopt;
}

std::optional<QString> WriteStandardOutput(const std::string& bytes)
{
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
        return SystemError();
    return std::nullopt;
}

} // namespace mozarina
