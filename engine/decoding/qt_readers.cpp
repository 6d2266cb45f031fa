// Qt's image readers for BMP and ICO, over a Qt device on a picture's bytes.
#include "qt_readers.h"

#include "alpha.h"

#include "engine/qt_pixels.h"

#include <QIODevice>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <memory>
#include <mutex>

namespace mozarina {

namespace {

// Qt's readers over a picture's bytes, so that a file is read the same way
// for every format.
class ByteDevice final : public QIODevice {
public:
    explicit ByteDevice(const PictureBytes& bytes)
        : m_Bytes(bytes)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 size() const override { return m_Bytes.Size(); }
    bool seek(qint64 pos) override
    {
        if (!QIODevice::seek(pos))
            return false;
        m_Offset = pos;
        return true;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const std::int64_t n = m_Bytes.ReadAt(m_Offset, data, static_cast<std::size_t>(maxSize));
        if (n > 0)
            m_Offset += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const PictureBytes& m_Bytes;
    std::int64_t m_Offset = 0;
};

// Serves a patched copy of a file's first bytes, then the rest of the file
// shifted by what the patch adds.
class PatchedStart : public QIODevice {
public:
    PatchedStart(QIODevice& device, QByteArray start, qint64 replaced)
        : m_Device(device)
        , m_Start(std::move(start))
        , m_Replaced(replaced)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_Device.size() - m_Replaced + m_Start.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        if (at < m_Start.size()) {
            const qint64 n = std::min(maxSize, m_Start.size() - at);
            std::copy_n(m_Start.constData() + at, n, data);
            return n;
        }
        if (!m_Device.seek(at - m_Start.size() + m_Replaced))
            return -1;
        const qint64 n = m_Device.read(data, maxSize);
        return n == 0 && maxSize > 0 ? -1 : n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& m_Device;
    const QByteArray m_Start;
    const qint64 m_Replaced;
};

// A BMP with the 56-byte header (bit masks, alpha mask included) presented
// to Qt's reader as the same picture with a 108-byte header, which it
// reads; nullptr for any other BMP. The device must outlive the result.
std::unique_ptr<QIODevice> BmpWithLongerHeader(QIODevice& device)
{
    constexpr int kFileHeader = 14, kV3 = 56, kV4 = 108;
    QByteArray start = device.peek(kFileHeader + kV3);
    if (start.size() < kFileHeader + kV3 || qFromLittleEndian<quint32>(start.constData() + 14) != kV3)
        return nullptr;
    // The same fields, then a colour space of zeros and the V4 size; the
    // palette and pixels move down by as much.
    start.append(QByteArray(kV4 - kV3, '\0'));
    qToLittleEndian<quint32>(kV4, start.data() + 14);
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(start.constData() + 2) + (kV4 - kV3), start.data() + 2);
    qToLittleEndian<quint32>(qFromLittleEndian<quint32>(start.constData() + 10) + (kV4 - kV3), start.data() + 10);
    return std::make_unique<PatchedStart>(device, std::move(start), kFileHeader + kV3);
}

const char* QtFormatOf(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Bmp:
        return "bmp";
    case PictureKind::Ico:
        return "ico";
    default:
        return nullptr;
    }
}

// Opaque RGB32; a picture with alpha is composed over white in its own
// memory, so that no second copy of it is made.
QImage Opaque(QImage picture)
{
    if (!picture.hasAlphaChannel())
        return std::move(picture).convertToFormat(QImage::Format_RGB32);
    picture = std::move(picture).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = OverWhite(ArgbRed(line[x]), ArgbGreen(line[x]), ArgbBlue(line[x]), ArgbAlpha(line[x]));
    }
    picture.reinterpretAsFormat(QImage::Format_RGB32);
    return picture;
}

ForeignPicture Refused(std::string reason) { return { Pixels(), std::move(reason) }; }

} // namespace

ForeignPicture DecodeWithQt(const PictureBytes& bytes, PictureKind kind, int image, std::int64_t held)
{
    // One at a time: Qt sets up its readers' shared state on first use,
    // which two threads' first pictures would race for.
    static std::mutex oneAtATime;
    const std::lock_guard lock(oneAtATime);
    ByteDevice given(bytes);
    const std::unique_ptr<QIODevice> patched = kind == PictureKind::Bmp ? BmpWithLongerHeader(given) : nullptr;
    QIODevice& device = patched ? *patched : given;
    // Our own size limit is the one that counts; Qt's default one is lower.
    // Set once: the limit is a global, and pictures decode on many threads.
    static std::once_flag limitSet;
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(int(kMaxDecodedBytes >> 20)); });
    QImageReader reader(&device, QtFormatOf(kind));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    if (image > 0 && !reader.jumpToImage(image))
        return Refused(Damaged(reader.errorString().toStdString()));
    const QSize size = reader.size();
    if (size.isValid() && !FitsDecoded(size.width(), size.height(), 4, held))
        return Refused(TooLarge(size.width(), size.height()));
    QImage decoded = reader.read();
    if (decoded.isNull())
        return Refused(Damaged(reader.errorString().toStdString()));
    if (!FitsDecoded(decoded.width(), decoded.height()))
        return Refused(TooLarge(decoded.width(), decoded.height()));
    return { ViewOf(Opaque(std::move(decoded))), std::string() };
}

} // namespace mozarina
