#include "picture_file.h"

#include "jpeg_rows.h"

#include "platform/stretch_copy.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace mozarina {

namespace {

enum class Kind { None, Bmp, Jpeg, Gif, Ico, Png };

// The format by the first bytes, whatever the file is called.
Kind KindOf(const QByteArray& head)
{
    auto starts = [&](const char* magic, int n) {
        return head.size() >= n && std::memcmp(head.constData(), magic, size_t(n)) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3))
        return Kind::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return Kind::Png;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return Kind::Gif;
    if (starts("BM", 2))
        return Kind::Bmp;
    if (starts("\0\0\1\0", 4))
        return Kind::Ico;
    return Kind::None;
}

const char* QtFormatOf(Kind kind)
{
    switch (kind) {
    case Kind::Bmp:
        return "bmp";
    case Kind::Gif:
        return "gif";
    case Kind::Ico:
        return "ico";
    case Kind::Png:
        return "png";
    default:
        return nullptr;
    }
}

// Divided rather than multiplied: two declared sizes near 2^31 would
// overflow the product.
bool FitsDecoded(std::int64_t width, std::int64_t height)
{
    return width <= 0 || height <= 0 || width <= kMaxDecodedBytes / 4 / height;
}

QString TooLarge(std::int64_t width, std::int64_t height)
{
    return QStringLiteral("picture too large (%1 x %2 pixels needs more than %3 MiB)")
        .arg(width)
        .arg(height)
        .arg(kMaxDecodedBytes >> 20);
}

DecodedPicture Failed(const QString& reason) { return { QImage(), reason }; }

QString Damaged(const QString& detail) { return QStringLiteral("damaged picture (%1)").arg(detail); }

// Qt's BMP reader neither reports the size of a picture too large for it
// nor notices pixel data cut short (it hands back whatever memory held), so
// the header is checked here: the declared size against the limit and, for
// uncompressed pixels, the file's length against what the header promises.
QString CheckBmpHeader(const QByteArray& head, std::int64_t fileSize)
{
    auto u16 = [&](int at) { return std::int64_t(quint8(head[at])) | std::int64_t(quint8(head[at + 1])) << 8; };
    auto u32 = [&](int at) { return u16(at) | u16(at + 2) << 16; };
    if (head.size() < 26)
        return Damaged(QStringLiteral("header cut short"));
    const std::int64_t offset = u32(10);
    const std::int64_t infoSize = u32(14);
    std::int64_t width, height, bits, compression = 0;
    if (infoSize == 12) {
        width = u16(18);
        height = u16(20);
        bits = u16(24);
    } else {
        if (infoSize < 40 || head.size() < 34)
            return Damaged(QStringLiteral("unknown header"));
        width = std::int32_t(quint32(u32(18)));
        height = std::int32_t(quint32(u32(22)));
        bits = u16(28);
        compression = u32(30);
        if (height < 0)
            height = -height;
    }
    if (width <= 0 || height <= 0)
        return Damaged(QStringLiteral("no pixels"));
    if (!FitsDecoded(width, height))
        return TooLarge(width, height);
    const bool uncompressed = compression == 0 || compression == 3;
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    if (uncompressed && bits > 0 && offset + rowBytes * height > fileSize)
        return Damaged(QStringLiteral("pixel data cut short"));
    return {};
}

// Opaque RGB32; a picture with alpha is composed over white, exactly in
// integers so that every caller sees the same pixels.
QImage OverWhite(const QImage& picture)
{
    if (!picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_RGB32);
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* from = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QRgb* to = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            const int a = qAlpha(from[x]);
            auto mix = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            to[x] = qRgb(mix(qRed(from[x])), mix(qGreen(from[x])), mix(qBlue(from[x])));
        }
    }
    return out;
}

DecodedPicture DecodeWithQt(QIODevice& device, Kind kind)
{
    if (kind == Kind::Bmp) {
        const QString problem = CheckBmpHeader(device.peek(64), device.size());
        if (!problem.isEmpty())
            return Failed(problem);
    }
    // Qt's PNG reader reports no size for a header beyond its own limits;
    // the size the header declares is what is refused.
    if (kind == Kind::Png) {
        const QByteArray head = device.peek(24);
        if (head.size() == 24 && head.mid(12, 4) == "IHDR") {
            auto u32 = [&](int at) { return std::int64_t(qFromBigEndian<quint32>(head.constData() + at)); };
            if (!FitsDecoded(u32(16), u32(20)))
                return Failed(TooLarge(u32(16), u32(20)));
        }
    }
    // Our own size limit is the one that counts; Qt's default one is lower.
    QImageReader::setAllocationLimit(int((kMaxDecodedBytes >> 20) * 2));
    QImageReader reader(&device, QtFormatOf(kind));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    int chosen = 0;
    if (kind == Kind::Ico) {
        // The largest image of the icon; among equals, the first.
        std::int64_t bestArea = -1;
        const int count = reader.imageCount();
        for (int i = 0; i < count; ++i) {
            if (!reader.jumpToImage(i))
                break;
            const QSize s = reader.size();
            const std::int64_t area = std::int64_t(s.width()) * s.height();
            if (area > bestArea) {
                bestArea = area;
                chosen = i;
            }
        }
        reader.jumpToImage(chosen);
    }
    const QSize size = reader.size();
    if (size.isValid() && !FitsDecoded(size.width(), size.height()))
        return Failed(TooLarge(size.width(), size.height()));
    QImage image = reader.read();
    if (image.isNull())
        return Failed(Damaged(reader.errorString()));
    if (!FitsDecoded(image.width(), image.height()))
        return Failed(TooLarge(image.width(), image.height()));
    return { OverWhite(image), QString() };
}

QString NotAPicture() { return QStringLiteral("not a picture (BMP, JPEG, GIF, ICO or PNG)"); }

// Where a picture's rows come from: a JPEG streamed from a file or from
// memory, or a picture decoded whole.
struct Source {
    std::FILE* file = nullptr;
    std::unique_ptr<QFile> mapped; // a JPEG file read through its memory map
    std::unique_ptr<JpegRows> jpeg;
    // A JPEG's bytes when they are all in memory, so a second reader can
    // take them too.
    const unsigned char* bytes = nullptr;
    std::size_t byteCount = 0;
    QImage image;
    QString error;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
        jpeg.reset();
        mapped.reset();
        if (file)
            std::fclose(file);
    }

    bool fail(const QString& reason)
    {
        error = reason;
        jpeg.reset();
        image = QImage();
        return false;
    }

    bool startJpeg(bool opened)
    {
        if (!opened)
            return fail(Damaged(jpeg->error()));
        if (!FitsDecoded(jpeg->width(), jpeg->height()))
            return fail(TooLarge(jpeg->width(), jpeg->height()));
        if (!jpeg->start())
            return fail(Damaged(jpeg->error()));
        return true;
    }

    bool openJpeg(const unsigned char* data, std::size_t size)
    {
        bytes = data;
        byteCount = size;
        jpeg = std::make_unique<JpegRows>();
        return startJpeg(jpeg->openMemory(data, size));
    }

    bool takeDecoded(DecodedPicture decoded)
    {
        if (!decoded.ok())
            return fail(decoded.error);
        image = std::move(decoded.image);
        return true;
    }

    bool openFile(const QString& path)
    {
        const QFileInfo info(path);
        if (!info.exists())
            return fail(QStringLiteral("no such file"));
        if (info.isDir())
            return fail(QStringLiteral("is a folder, not a file"));
        QFile qfile(path);
        if (!qfile.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot be read (%1)").arg(qfile.errorString()));
        const QByteArray head = qfile.peek(8);
        if (head.isEmpty()) {
            if (qfile.error() != QFileDevice::NoError)
                return fail(QStringLiteral("cannot be read (%1)").arg(qfile.errorString()));
            return fail(QStringLiteral("empty file"));
        }
        const Kind kind = KindOf(head);
        if (kind == Kind::None)
            return fail(NotAPicture());
        if (kind != Kind::Jpeg)
            return takeDecoded(DecodeWithQt(qfile, kind));
        // Mapped, the file is read without a system call per buffer; what
        // cannot be mapped (a pipe, a special file) is read as a stream.
        if (const qint64 length = qfile.size(); length > 0) {
            auto whole = std::make_unique<QFile>(path);
            if (whole->open(QIODevice::ReadOnly)) {
                if (const uchar* data = whole->map(0, length)) {
                    mapped = std::move(whole);
                    return openJpeg(data, size_t(length));
                }
            }
        }
        qfile.close();
        file = std::fopen(QFile::encodeName(path).constData(), "rb");
        if (!file)
            return fail(QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        jpeg = std::make_unique<JpegRows>();
        return startJpeg(jpeg->openFile(file));
    }

    bool openBytes(const QByteArray& contents)
    {
        if (contents.isEmpty())
            return fail(QStringLiteral("empty file"));
        const Kind kind = KindOf(contents.left(8));
        if (kind == Kind::None)
            return fail(NotAPicture());
        if (kind == Kind::Jpeg)
            return openJpeg(reinterpret_cast<const unsigned char*>(contents.constData()), size_t(contents.size()));
        QBuffer buffer;
        buffer.setData(contents);
        buffer.open(QIODevice::ReadOnly);
        return takeDecoded(DecodeWithQt(buffer, kind));
    }

    int width() const { return jpeg ? jpeg->width() : image.width(); }
    int height() const { return jpeg ? jpeg->height() : image.height(); }

    // Whether a second reader can start on the same data: a JPEG streamed
    // from a file, or one whose scans must all be held, cannot.
    bool shareable() const { return error.isEmpty() && (!jpeg || (bytes && !jpeg->holdsAllData())); }

    // The whole picture, from whichever source.
    DecodedPicture decodeAll()
    {
        if (!jpeg)
            return { image, error };
        QImage whole(jpeg->width(), jpeg->height(), QImage::Format_RGB32);
        if (whole.isNull())
            return { QImage(), TooLarge(jpeg->width(), jpeg->height()) };
        for (int y = 0; y < whole.height(); ++y)
            if (!jpeg->readRow(reinterpret_cast<QRgb*>(whole.scanLine(y))))
                return { QImage(), Damaged(jpeg->error()) };
        return { whole, QString() };
    }
};

} // namespace

struct PictureRows::State {
    Source source;
    // Fixed once open: a failure while streaming keeps the size.
    int width = 0;
    int height = 0;
    int nextRow = 0;

    bool opened(bool ok)
    {
        width = ok ? source.width() : 0;
        height = ok ? source.height() : 0;
        return ok;
    }
};

PictureRows::PictureRows()
    : m_state(std::make_unique<State>())
{
}

PictureRows::~PictureRows() = default;

bool PictureRows::openFile(const QString& path) { return m_state->opened(m_state->source.openFile(path)); }
bool PictureRows::openBytes(const QByteArray& bytes) { return m_state->opened(m_state->source.openBytes(bytes)); }
int PictureRows::width() const { return m_state->width; }
int PictureRows::height() const { return m_state->height; }
QString PictureRows::error() const { return m_state->source.error; }

bool PictureRows::skipRows(int count)
{
    State& s = *m_state;
    if (count < 0 || count > s.height - s.nextRow || !s.source.error.isEmpty())
        return false;
    if (s.source.jpeg && !s.source.jpeg->skipRows(count)) {
        s.source.error = Damaged(s.source.jpeg->error());
        return false;
    }
    s.nextRow += count;
    return true;
}

std::vector<int> PictureRows::splitRows(int readers) const
{
    const State& s = *m_state;
    const std::int64_t pixels = std::int64_t(s.width) * s.height;
    if (readers < 2 || pixels < kPixelsPerThread || !s.source.shareable())
        return {};
    // Reader j passes over the rows above its start k_j, reading their data
    // through at a share `pass` of the cost of decoding a row, then decodes
    // down to k_(j+1); all take the same time T (in rows decoded). So k_1 = T
    // and k_(j+1) = k_j + T - pass k_j; the last one's time fixes T.
    // Measured with libjpeg-turbo: reading through costs about 6 x the
    // file's bytes per pixel times the rest of decoding; a picture held
    // whole costs nothing to pass over.
    const double ratio = s.source.jpeg ? 6.0 * double(s.source.byteCount) / double(pixels) : 0.0;
    const double pass = ratio / (ratio + 1.0);
    std::vector<double> starts { 1.0 }; // for T = 1
    while (int(starts.size()) < readers - 1)
        starts.push_back(starts.back() * (1.0 - pass) + 1.0);
    const double time = double(s.height) / (1.0 + (1.0 - pass) * starts.back());
    std::vector<int> rows;
    for (const double start : starts)
        rows.push_back(std::clamp(static_cast<int>(start * time), 1, s.height - 1));
    return rows;
}

std::unique_ptr<PictureRows> PictureRows::another() const
{
    const Source& from = m_state->source;
    if (!from.shareable())
        return nullptr;
    auto second = std::make_unique<PictureRows>();
    Source& to = second->m_state->source;
    const bool ok = from.jpeg ? to.openJpeg(from.bytes, from.byteCount) : to.takeDecoded({ from.image, QString() });
    if (!second->m_state->opened(ok) || second->width() != width() || second->height() != height())
        return nullptr;
    return second;
}

DecodedPicture PictureRows::decodeAll()
{
    Source& source = m_state->source;
    const std::vector<int> splits = source.jpeg ? splitRows(std::min(UsableCores(), kMostReaders)) : std::vector<int>();
    std::vector<std::unique_ptr<PictureRows>> others;
    for (size_t i = 0; i < splits.size(); ++i)
        if (auto reader = another())
            others.push_back(std::move(reader));
    if (others.empty() || others.size() < splits.size())
        return source.decodeAll();
    QImage whole(width(), height(), QImage::Format_RGB32);
    if (whole.isNull())
        return Failed(TooLarge(width(), height()));
    uchar* const bits = whole.bits();
    const qsizetype stride = whole.bytesPerLine();
    // Damage found by any reader stops the others.
    std::atomic<bool> stop = false;
    auto decode = [&](PictureRows& reader, int first, int end) {
        bool ok = reader.skipRows(first);
        for (int y = first; ok && y < end && !stop.load(std::memory_order_relaxed); ++y)
            ok = reader.readRow(reinterpret_cast<QRgb*>(bits + y * stride));
        if (!ok)
            stop = true;
        return ok;
    };
    std::vector<char> ok(others.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < others.size(); ++i) {
        const int first = splits[i];
        const int end = i + 1 < splits.size() ? splits[i + 1] : height();
        try {
            threads.emplace_back([&, i, first, end] { ok[i] = decode(*others[i], first, end); });
        } catch (const std::system_error&) {
            ok[i] = decode(*others[i], first, end); // no thread to be had: this one does the part
        }
    }
    const bool topOk = decode(*this, 0, splits.front());
    for (std::thread& t : threads)
        t.join();
    if (!topOk)
        return Failed(error());
    for (size_t i = 0; i < others.size(); ++i)
        if (!ok[i])
            return Failed(others[i]->error());
    return { whole, QString() };
}

DecodedPicture LoadPictureFile(const QString& path)
{
    PictureRows rows;
    if (!rows.openFile(path))
        return Failed(rows.error());
    return rows.decodeAll();
}

DecodedPicture LoadPictureBytes(const QByteArray& bytes)
{
    PictureRows rows;
    if (!rows.openBytes(bytes))
        return Failed(rows.error());
    return rows.decodeAll();
}

bool PictureRows::readRow(QRgb* row)
{
    State& s = *m_state;
    if (s.nextRow >= s.height || !s.source.error.isEmpty())
        return false;
    const int y = s.nextRow++;
    if (s.source.jpeg) {
        if (!s.source.jpeg->readRow(row)) {
            s.source.error = Damaged(s.source.jpeg->error());
            return false;
        }
        return true;
    }
    std::copy_n(reinterpret_cast<const QRgb*>(s.source.image.constScanLine(y)), s.width, row);
    return true;
}

} // namespace mozarina
