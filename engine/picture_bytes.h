#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mozarina {

// The bytes of one picture, shared by every reader of it: a file, read
// with pread at each reader's own offset (never mapped, so a file cut short
// while it is read gives fewer bytes, not a crash), or bytes in memory.
class PictureBytes {
public:
    ~PictureBytes();
    PictureBytes(const PictureBytes&) = delete;
    PictureBytes& operator=(const PictureBytes&) = delete;

    // nullptr with `error` set ("no such file", "cannot be read (...)", "is
    // a folder, not a file") when the file cannot be opened for reading.
    static std::shared_ptr<const PictureBytes> OpenFile(const QString& path, QString& error);
    static std::shared_ptr<const PictureBytes> FromMemory(QByteArray bytes);

    // Up to `size` bytes from `offset` (a stream may give fewer at a time),
    // 0 at the end of the data, -1 with errno set on a read error.
    std::int64_t readAt(std::int64_t offset, void* into, std::size_t size) const;
    // The bytes when they are all in memory, else nullptr.
    const unsigned char* memory() const;
    // The length when opened (a file may change afterwards).
    std::int64_t size() const { return m_size; }
    // Whether more than one reader can read these bytes independently: a
    // pipe or other stream cannot be read again from its start.
    bool rereadable() const { return m_fd < 0 || m_seekable; }

private:
    PictureBytes() = default;
    int m_fd = -1;
    bool m_seekable = false;
    mutable std::int64_t m_streamOffset = 0; // of a stream, read in order only
    std::int64_t m_size = 0;
    QByteArray m_bytes;
};

// One reader's place in a picture's bytes.
class ByteReader {
public:
    explicit ByteReader(std::shared_ptr<const PictureBytes> bytes)
        : m_bytes(std::move(bytes))
    {
    }
    // The next bytes, as PictureBytes::readAt; moves on by what was read.
    std::int64_t read(void* into, std::size_t size);
    void skip(std::int64_t count) { m_offset += count; }
    std::int64_t offset() const { return m_offset; }
    const PictureBytes& bytes() const { return *m_bytes; }
    const std::shared_ptr<const PictureBytes>& shared() const { return m_bytes; }

private:
    std::shared_ptr<const PictureBytes> m_bytes;
    std::int64_t m_offset = 0;
};

} // namespace mozarina
