#pragma once

#include <unistd.h>

namespace mozarina {

// An open file descriptor, closed with its holder.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_Fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_Fd; }

private:
    int m_Fd;
};

} // namespace mozarina
