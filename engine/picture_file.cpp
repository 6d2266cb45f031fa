#include "picture_file.h"

#include "alpha.h"
#include "jpeg_rows.h"
#include "picture_checks.h"
#include "png_rows.h"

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
bool FitsDecoded(std::int64_t width, std::int64_t height, int bytesPerPixel = 4)
{
    return width <= 0 || height <= 0 || width <= kMaxDecodedBytes / bytesPerPixel / height;
}

QString TooLarge(std::int64_t width, std::int64_t height)
{
    return QStringLiteral("picture too large (%1 x %2 pixels needs more than %3 MiB)")
        .arg(width)
        .arg(height)
        .arg(kMaxDecodedBytes >> 20);
}

// libpng refuses a size beyond its own limits as an error of its own; the
// size the header declares is what is refused. The bytes a pixel counts are
// the most of what libpng inflates (16-bit samples are 8 bytes a pixel of
// RGBA, which also bounds the time a small file of many pixels takes) and
// what is made of it; an interlaced picture is held whole while it is
// decoded, beside the picture made of it.
QString CheckPngHeader(const QByteArray& head)
{
    if (head.size() < 29 || head.mid(12, 4) != "IHDR")
        return {};
    auto u32 = [&](int at) { return std::int64_t(qFromBigEndian<quint32>(head.constData() + at)); };
    static constexpr int kChannels[] = { 1, 0, 3, 1, 2, 0, 4 };
    const int depth = quint8(head[24]), colour = quint8(head[25]);
    const int stored = (colour < 7 ? kChannels[colour] : 4) * depth / 8;
    const int bytesPerPixel = std::max(4, stored) + (head[28] != 0 ? 4 : 0);
    if (!FitsDecoded(u32(16), u32(20), bytesPerPixel))
        return TooLarge(u32(16), u32(20));
    return {};
}

DecodedPicture Failed(const QString& reason) { return { QImage(), reason }; }

QString Damaged(const QString& detail) { return QStringLiteral("damaged picture (%1)").arg(detail); }

// Qt's BMP reader neither reports the size of a picture too large for it
// nor notices pixel data cut short (it hands back whatever memory held), so
// the header is checked here: the declared size against the limit and, for
// uncompressed pixels, the file's length against what the header promises,
// for run lengths their walk to the end. Up to 8 bits a pixel, Qt decodes
// to one byte a pixel, then made four.
QString CheckBmp(QIODevice& device)
{
    const QByteArray head = device.peek(64);
    const std::int64_t fileSize = device.size();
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
    if (!FitsDecoded(width, height, bits <= 8 ? 5 : 4))
        return TooLarge(width, height);
    const bool uncompressed = compression == 0 || compression == 3;
    const std::int64_t rowBytes = (width * bits + 31) / 32 * 4;
    if (uncompressed && bits > 0 && offset + rowBytes * height > fileSize)
        return Damaged(QStringLiteral("pixel data cut short"));
    if (const QString problem = CheckBmpRunLengths(device, offset, height, int(compression)); !problem.isEmpty())
        return Damaged(problem);
    return {};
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
            line[x] = OverWhite(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x]));
    }
    picture.reinterpretAsFormat(QImage::Format_RGB32);
    return picture;
}

DecodedPicture DecodeWithQt(QIODevice& given, Kind kind, int iconImage = 0)
{
    std::unique_ptr<QIODevice> patched = kind == Kind::Bmp ? BmpWithLongerHeader(given) : nullptr;
    QIODevice& device = patched ? *patched : given;
    if (kind == Kind::Bmp) {
        if (const QString problem = CheckBmp(device); !problem.isEmpty())
            return Failed(problem);
    }
    if (kind == Kind::Gif) {
        if (const QString problem = CheckGifData(device); !problem.isEmpty())
            return Failed(Damaged(problem));
    }
    // Our own size limit is the one that counts; Qt's default one is lower.
    QImageReader::setAllocationLimit(int((kMaxDecodedBytes >> 20) * 2));
    QImageReader reader(&device, QtFormatOf(kind));
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(false);
    if (iconImage > 0 && !reader.jumpToImage(iconImage))
        return Failed(Damaged(reader.errorString()));
    const QSize size = reader.size();
    if (size.isValid() && !FitsDecoded(size.width(), size.height()))
        return Failed(TooLarge(size.width(), size.height()));
    QImage image = reader.read();
    if (image.isNull())
        return Failed(Damaged(reader.errorString()));
    if (!FitsDecoded(image.width(), image.height()))
        return Failed(TooLarge(image.width(), image.height()));
    return { Opaque(std::move(image)), QString() };
}

QString CannotRead() { return QStringLiteral("cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))); }

QString NotAPicture() { return QStringLiteral("not a picture (BMP, JPEG, GIF, ICO or PNG)"); }

// Where a picture's rows come from: a JPEG or PNG streamed from a file or
// from memory, or a picture decoded whole.
struct Source {
    std::FILE* file = nullptr;
    std::unique_ptr<QFile> mapped; // a JPEG file read through its memory map
    std::unique_ptr<JpegRows> jpeg;
    std::unique_ptr<PngRows> png;
    // A streamed picture's bytes when they are all in memory, so a second
    // reader can take them too.
    const unsigned char* bytes = nullptr;
    std::size_t byteCount = 0;
    QByteArray owned; // bytes read for the picture: a PNG image of an icon, a picture from a pipe
    QImage image;
    QString error;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
        jpeg.reset();
        png.reset();
        mapped.reset();
        if (file)
            std::fclose(file);
    }

    bool fail(const QString& reason)
    {
        error = reason;
        jpeg.reset();
        png.reset();
        image = QImage();
        return false;
    }

    template <class Rows> bool startStream(Rows& rows, bool opened)
    {
        if (!opened)
            return fail(Damaged(rows.error()));
        // Held data counts with the whole picture a caller may make of it.
        if (!FitsDecoded(rows.width(), rows.height())
            || std::int64_t(rows.heldBytes()) > kMaxDecodedBytes - std::int64_t(rows.width()) * rows.height() * 4)
            return fail(TooLarge(rows.width(), rows.height()));
        if (!rows.start())
            return fail(Damaged(rows.error()));
        return true;
    }
    bool startJpeg(bool opened) { return startStream(*jpeg, opened); }

    bool streamed() const { return jpeg || png; }
    // `act` on whichever reader streams the picture.
    template <class Act> auto withStream(Act act) const { return jpeg ? act(*jpeg) : act(*png); }

    bool openPng(const unsigned char* data, std::size_t size)
    {
        bytes = data;
        byteCount = size;
        png = std::make_unique<PngRows>();
        return startStream(*png, png->openMemory(data, size));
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
        if (kind != Kind::Jpeg && kind != Kind::Png) {
            // The checks read the file twice: a pipe is read into memory.
            if (!qfile.isSequential())
                return openWithQt(qfile, kind);
            owned = qfile.read(kMaxDecodedBytes + 1);
            if (owned.size() > kMaxDecodedBytes)
                return fail(QStringLiteral("picture too large (more than %1 MiB of file)").arg(kMaxDecodedBytes >> 20));
            return openBytes(owned);
        }
        if (kind == Kind::Png) {
            if (const QString problem = CheckPngHeader(qfile.peek(29)); !problem.isEmpty())
                return fail(problem);
            qfile.close();
            if (!(file = std::fopen(QFile::encodeName(path).constData(), "rb")))
                return fail(CannotRead());
            png = std::make_unique<PngRows>();
            return startStream(*png, png->openFile(file));
        }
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
            return fail(CannotRead());
        jpeg = std::make_unique<JpegRows>();
        return startJpeg(jpeg->openFile(file));
    }

    bool openBytes(const QByteArray& bytes)
    {
        if (bytes.isEmpty())
            return fail(QStringLiteral("empty file"));
        const Kind kind = KindOf(bytes.left(8));
        if (kind == Kind::None)
            return fail(NotAPicture());
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        if (kind == Kind::Jpeg)
            return openJpeg(data, size_t(bytes.size()));
        if (kind == Kind::Png)
            return openCheckedPng(bytes);
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        return openWithQt(buffer, kind);
    }

    bool openCheckedPng(const QByteArray& png)
    {
        if (const QString problem = CheckPngHeader(png.left(29)); !problem.isEmpty())
            return fail(problem);
        return openPng(reinterpret_cast<const unsigned char*>(png.constData()), size_t(png.size()));
    }

    // GIF, BMP and ICO through Qt's readers; a PNG image of an icon is
    // decoded as any PNG.
    bool openWithQt(QIODevice& device, Kind kind)
    {
        if (kind != Kind::Ico)
            return takeDecoded(DecodeWithQt(device, kind));
        const IconChoice icon = ChooseIconImage(device);
        if (!icon.png)
            return takeDecoded(DecodeWithQt(device, kind, icon.index));
        if (icon.size > device.size() || !device.seek(icon.offset))
            return fail(Damaged(QStringLiteral("image data cut short")));
        QByteArray png = device.read(icon.size);
        if (png.size() != icon.size)
            return fail(Damaged(QStringLiteral("image data cut short")));
        owned = std::move(png);
        return openCheckedPng(owned);
    }

    int width() const
    {
        return streamed() ? withStream([](auto& rows) { return rows.width(); }) : image.width();
    }
    int height() const
    {
        return streamed() ? withStream([](auto& rows) { return rows.height(); }) : image.height();
    }

    // Whether a second reader can start on the same data: a picture
    // streamed from a file, or one whose data must all be held (a
    // progressive JPEG, an interlaced PNG), cannot.
    bool shareable() const
    {
        if (!error.isEmpty())
            return false;
        if (jpeg)
            return bytes && !jpeg->holdsAllData();
        if (png)
            return bytes && png->heldBytes() == 0;
        return true;
    }

    bool readRow(QRgb* row)
    {
        if (withStream([row](auto& rows) { return rows.readRow(row); }))
            return true;
        error = Damaged(withStream([](auto& rows) { return rows.error(); }));
        return false;
    }
    bool skipRows(int count)
    {
        if (withStream([count](auto& rows) { return rows.skipRows(count); }))
            return true;
        error = Damaged(withStream([](auto& rows) { return rows.error(); }));
        return false;
    }

    // The whole picture, from whichever source.
    DecodedPicture decodeAll()
    {
        if (!streamed())
            return { image, error };
        QImage whole(width(), height(), QImage::Format_RGB32);
        if (whole.isNull())
            return { QImage(), TooLarge(width(), height()) };
        for (int y = 0; y < whole.height(); ++y)
            if (!readRow(reinterpret_cast<QRgb*>(whole.scanLine(y))))
                return { QImage(), error };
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
    if (s.source.streamed() && !s.source.skipRows(count))
        return false;
    s.nextRow += count;
    return true;
}

std::vector<int> PictureRows::splitRows(int readers) const
{
    const State& s = *m_state;
    const std::int64_t pixels = std::int64_t(s.width) * s.height;
    // Passing over a PNG's rows inflates and unfilters them, nearly all of
    // the cost of decoding them: a second reader would gain nothing.
    if (readers < 2 || pixels < kPixelsPerThread || !s.source.shareable() || s.source.png)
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
    const bool ok = from.jpeg ? to.openJpeg(from.bytes, from.byteCount)
        : from.png            ? to.openPng(from.bytes, from.byteCount)
                              : to.takeDecoded({ from.image, QString() });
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
    if (s.source.streamed())
        return s.source.readRow(row);
    std::copy_n(reinterpret_cast<const QRgb*>(s.source.image.constScanLine(y)), s.width, row);
    return true;
}

} // namespace mozarina
