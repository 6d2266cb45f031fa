// Qt's image readers for BMP and ICO, over a Qt device on a picture's bytes.
#pragma once

#include "picture_bytes.h"
#include "picture_file.h"
#include "picture_format.h"

#include <QIODevice>
#include <cstdint>
#include <memory>

namespace mozarina {

// Qt's readers over a picture's bytes, so that a file is read the same way
// for every format (never mapped).
class ByteDevice final : public QIODevice {
public:
    explicit ByteDevice(std::shared_ptr<const PictureBytes> bytes)
        : m_reader(std::move(bytes))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return m_reader.bytes().size(); }
    bool seek(qint64 pos) override
    {
        if (!QIODevice::seek(pos))
            return false;
        m_reader.skip(pos - m_reader.offset());
        return true;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        return m_reader.read(data, static_cast<std::size_t>(maxSize));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    ByteReader m_reader;
};

// BMP and ICO through Qt's readers, with what those do not check: a
// BMP's header and run lengths, a GIF's data to the end of its first image,
// which icon image to take. A PNG image of an icon is read as any PNG. The
// `held` bytes of a file in memory (from a pipe) count with the picture.
OpenedPicture DecodeWithQt(QIODevice& given, PictureKind kind, std::int64_t held);

} // namespace mozarina
