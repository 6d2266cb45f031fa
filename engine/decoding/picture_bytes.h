// A picture's bytes, from a file, memory or a stream, and readers of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mozarina {

// A picture's bytes held in memory.
using ByteVector = std::vector<std::uint8_t>;

// The bytes of one picture, shared by every reader of it: a file, read
// with pread at each reader's own offset (never mapped, so a file cut short
// while it is read gives fewer bytes, not a crash), or bytes in memory.
// Any number of readers can read them independently.
// "cannot be read (REASON)", the reason being the system's text for `error`
// (an errno value).
std::string CannotBeRead(int error);

class PictureBytes {
public:
    ~PictureBytes();
    PictureBytes(const PictureBytes&) = delete;
    PictureBytes& operator=(const PictureBytes&) = delete;

    // `path` in UTF-8. nullptr with `error` set ("no such file", "cannot be read (...)", "is
    // a folder, not a file") when the file cannot be opened for reading.
    // A pipe or other stream named by the path is read whole at once, as
    // by ReadStream.
    static std::shared_ptr<const PictureBytes> OpenFile(const std::string& path, std::string& error);
    static std::shared_ptr<const PictureBytes> FromMemory(ByteVector bytes);
    // Everything a stream (e.g. standard input) gives, held in memory;
    // nullptr with `error` set on a read error or as soon as it passes
    // kMaxDecodedBytes ("picture too large (more than 512 MiB of file)"),
    // never holding much more.
    static std::shared_ptr<const PictureBytes> ReadStream(int fd, std::string& error);

    // Up to `size` bytes from `offset` (fewer only at the end of the data, 0
    // there), -1 with errno set on a read error.
    std::int64_t ReadAt(std::int64_t offset, void* into, std::size_t size) const;
    // The bytes when they are all in memory, else nullptr.
    const unsigned char* Memory() const;
    // The length when opened (a file may change afterwards).
    std::int64_t Size() const { return m_Size; }

private:
    PictureBytes() = default;
    int m_Fd = -1;
    std::int64_t m_Size = 0;
    ByteVector m_Bytes;
};

// Up to `size` bytes from `offset`; fewer at the end of the data or on a
// read error.
ByteVector ReadBytes(const PictureBytes& bytes, std::int64_t offset, std::size_t size);

// One reader's place in a picture's bytes.
class ByteReader {
public:
    explicit ByteReader(std::shared_ptr<const PictureBytes> bytes)
        : m_Bytes(std::move(bytes))
    {
    }
    // The next bytes, as PictureBytes::readAt; moves on by what was read.
    std::int64_t Read(void* into, std::size_t size);
    void Skip(std::int64_t count) { m_Offset += count; }
    std::int64_t Offset() const { return m_Offset; }
    const PictureBytes& Bytes() const { return *m_Bytes; }
    const std::shared_ptr<const PictureBytes>& Shared() const { return m_Bytes; }

private:
    std::shared_ptr<const PictureBytes> m_Bytes;
    std::int64_t m_Offset = 0;
};

} // namespace mozarina
