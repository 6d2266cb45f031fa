// Checks of BMPs, GIFs and icons that Qt's readers do not make, and run-length BMPs.
#include "picture_checks.h"

#include <QtEndian>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace mozarina {

namespace {

// Reads a device through in pieces, a byte at a time for the walks below;
// false once it ends. Leaves the device at its start.
class ByteWalk {
public:
    explicit ByteWalk(QIODevice& device, std::int64_t from = 0)
        : m_device(device)
    {
        m_device.seek(from);
    }
    ~ByteWalk() { m_device.seek(0); }
    ByteWalk(const ByteWalk&) = delete;
    ByteWalk& operator=(const ByteWalk&) = delete;

    bool next(int& byte)
    {
        if (!filled())
            return false;
        byte = quint8(m_buffer[m_at++]);
        return true;
    }
    bool skip(std::int64_t count)
    {
        while (count > 0) {
            if (!filled())
                return false;
            const qsizetype n = qsizetype(std::min<std::int64_t>(count, m_buffer.size() - m_at));
            m_at += n;
            count -= n;
        }
        return true;
    }

private:
    // False at the end of the data.
    bool filled()
    {
        if (m_at < m_buffer.size())
            return true;
        m_buffer = m_device.read(1 << 16);
        m_at = 0;
        return !m_buffer.isEmpty();
    }

    QIODevice& m_device;
    QByteArray m_buffer;
    qsizetype m_at = 0;
};

} // namespace

QString CheckGifData(QIODevice& device)
{
    ByteWalk walk(device);
    // Header and logical screen: 13 bytes, then the global colour table.
    if (!walk.skip(10))
        return QStringLiteral("header cut short");
    int flags, ignored;
    if (!walk.next(flags) || !walk.skip(2))
        return QStringLiteral("header cut short");
    if ((flags & 0x80) && !walk.skip(3 << ((flags & 7) + 1)))
        return QStringLiteral("colour table cut short");
    // Extensions (each a chain of sub-blocks) until the first image.
    auto subBlocks = [&] {
        for (int length; walk.next(length);) {
            if (length == 0)
                return true;
            if (!walk.skip(length))
                return false;
        }
        return false;
    };
    for (int introducer; walk.next(introducer);) {
        if (introducer == 0x21) {
            if (!walk.next(ignored) || !subBlocks())
                return QStringLiteral("extension cut short");
        } else if (introducer == 0x2C) {
            int imageFlags;
            if (!walk.skip(8) || !walk.next(imageFlags))
                return QStringLiteral("image data cut short");
            if ((imageFlags & 0x80) && !walk.skip(3 << ((imageFlags & 7) + 1)))
                return QStringLiteral("image data cut short");
            // The LZW code size, then the data up to its empty sub-block.
            if (!walk.next(ignored) || !subBlocks())
                return QStringLiteral("image data cut short");
            return {};
        } else {
            break; // the trailer, or bytes that are no block
        }
    }
    return QStringLiteral("no image data");
}

bool IsBmpRunLengths(QIODevice& device)
{
    const QByteArray head = device.peek(34);
    if (head.size() < 34 || qFromLittleEndian<quint32>(head.constData() + 14) < 40)
        return false;
    const quint32 compression = qFromLittleEndian<quint32>(head.constData() + 30);
    const int bits = qFromLittleEndian<quint16>(head.constData() + 28);
    return (compression == 1 && bits == 8) || (compression == 2 && bits == 4);
}

RunLengthPicture DecodeBmpRunLengths(QIODevice& device)
{
    const QByteArray head = device.peek(54);
    if (head.size() < 54)
        return { {}, QStringLiteral("header cut short") };
    const std::int64_t pixelsAt = qFromLittleEndian<quint32>(head.constData() + 10);
    const std::int64_t infoSize = qFromLittleEndian<quint32>(head.constData() + 14);
    const int width = qFromLittleEndian<qint32>(head.constData() + 18);
    const qint32 declaredHeight = qFromLittleEndian<qint32>(head.constData() + 22);
    const int height = declaredHeight < 0 ? -declaredHeight : declaredHeight;
    const int bits = qFromLittleEndian<quint16>(head.constData() + 28);
    const quint32 used = qFromLittleEndian<quint32>(head.constData() + 46);
    const int colours = used > 0 && used < (1u << bits) ? int(used) : 1 << bits;

    // Indices past the palette are black, as in Qt's reading of such a file.
    std::vector<QRgb> palette(256, qRgb(0, 0, 0));
    {
        ByteWalk walk(device, 14 + infoSize);
        for (int i = 0; i < colours; ++i) {
            int b, g, r, ignored;
            if (!walk.next(b) || !walk.next(g) || !walk.next(r) || !walk.next(ignored))
                return { {}, QStringLiteral("colour table cut short") };
            palette[size_t(i)] = qRgb(r, g, b);
        }
    }
    // What the runs never reach is the first colour, as bitmaps are drawn.
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull())
        return { {}, QStringLiteral("no memory for the picture") };
    image.fill(palette[0]);
    // Rows are stored bottom up unless the height is negative; x and row
    // may run past the picture, where pixels are dropped.
    std::int64_t x = 0, row = 0;
    auto put = [&](int index) {
        if (x < width && row < height) {
            const int y = declaredHeight < 0 ? int(row) : height - 1 - int(row);
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] = palette[size_t(index)];
        }
        ++x;
    };
    ByteWalk walk(device, pixelsAt);
    for (int count, code; row < height;) {
        if (!walk.next(count) || !walk.next(code))
            return { {}, QStringLiteral("run-length data cut short") };
        if (count > 0) {
            // A run of one index (RLE8) or two alternating ones (RLE4).
            for (int i = 0; i < count && x < width; ++i)
                put(bits == 8 ? code : (i % 2 ? code & 15 : code >> 4));
        } else if (code == 0) {
            x = 0;
            ++row;
        } else if (code == 1) {
            break; // the end of the picture: what is left stays the first colour
        } else if (code == 2) {
            int dx, dy;
            if (!walk.next(dx) || !walk.next(dy))
                return { {}, QStringLiteral("run-length data cut short") };
            x += dx;
            row += dy;
        } else {
            // `code` indices as they are, padded to a whole 16-bit word.
            const int bytes = bits == 8 ? code : (code + 1) / 2;
            for (int i = 0, byte = 0; i < (bytes + 1) / 2 * 2; ++i) {
                if (!walk.next(byte))
                    return { {}, QStringLiteral("run-length data cut short") };
                if (bits == 8 && i < code)
                    put(byte);
                else if (bits == 4 && i < bytes) {
                    put(byte >> 4);
                    if (2 * i + 1 < code)
                        put(byte & 15);
                }
            }
        }
    }
    return { image, {} };
}

IconChoice ChooseIconImage(QIODevice& device)
{
    IconChoice best;
    device.seek(0);
    const QByteArray directory = device.read(6);
    if (directory.size() < 6) {
        device.seek(0);
        return best;
    }
    const int count = qFromLittleEndian<quint16>(directory.constData() + 4);
    const QByteArray entries = device.read(qint64(count) * 16);
    std::int64_t bestArea = -1;
    int bestDepth = -1;
    for (int i = 0; i < count && (i + 1) * 16 <= entries.size(); ++i) {
        const char* entry = entries.constData() + i * 16;
        const std::int64_t size = qFromLittleEndian<quint32>(entry + 8);
        const std::int64_t offset = qFromLittleEndian<quint32>(entry + 12);
        if (!device.seek(offset))
            continue;
        const QByteArray head = device.read(40);
        std::int64_t width, height;
        int depth;
        const bool png = head.startsWith("\x89PNG\r\n\x1A\n");
        if (png && head.size() >= 26) {
            width = qFromBigEndian<quint32>(head.constData() + 16);
            height = qFromBigEndian<quint32>(head.constData() + 20);
            static constexpr int kChannels[] = { 1, 0, 3, 1, 2, 0, 4 };
            const int type = quint8(head[25]);
            depth = quint8(head[24]) * (type < 7 ? kChannels[type] : 0);
        } else if (!png && head.size() >= 16) {
            width = qFromLittleEndian<qint32>(head.constData() + 4);
            height = qFromLittleEndian<qint32>(head.constData() + 8) / 2; // colour and mask
            depth = qFromLittleEndian<quint16>(head.constData() + 14);
        } else {
            continue;
        }
        // A PNG's sizes are held below 2^31, so that the product fits.
        constexpr std::int64_t kMostSide = 0x7FFFFFFF;
        const std::int64_t area
            = width > 0 && height > 0 ? std::min(width, kMostSide) * std::min(height, kMostSide) : 0;
        if (area > bestArea || (area == bestArea && depth > bestDepth)) {
            bestArea = area;
            bestDepth = depth;
            best = { i, png, offset, size };
        }
    }
    device.seek(0);
    return best;
}

namespace {

// Serves a patched copy of a file's first bytes, then the rest of the file
// shifted by what the patch adds.
class PatchedStart : public QIODevice {
public:
    PatchedStart(QIODevice& device, QByteArray start, qint64 replaced)
        : m_device(device)
        , m_start(std::move(start))
        , m_replaced(replaced)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_device.size() - m_replaced + m_start.size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        if (at < m_start.size()) {
            const qint64 n = std::min(maxSize, m_start.size() - at);
            std::copy_n(m_start.constData() + at, n, data);
            return n;
        }
        if (!m_device.seek(at - m_start.size() + m_replaced))
            return -1;
        const qint64 n = m_device.read(data, maxSize);
        return n == 0 && maxSize > 0 ? -1 : n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice& m_device;
    const QByteArray m_start;
    const qint64 m_replaced;
};

} // namespace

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

} // namespace mozarina
