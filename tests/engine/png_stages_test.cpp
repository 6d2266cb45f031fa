#include "engine/decoding/picture_bytes.h"
#include "engine/decoding/png_rows.h"
#include "support/deflate_streams.h"
#include "support/noisy_picture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace mozarina {
namespace {

// What a PngRows gives for a PNG: its rows, or why it has none.
struct Outcome {
    bool TwoStages = false;
    bool Complete = false;
    std::vector<QRgb> Pixels;
    std::string Error;
};

Outcome Decode(std::shared_ptr<const PictureBytes> bytes, PngStages stages)
{
    PngRows rows;
    Outcome o;
    const bool opened = rows.OpenReader(ByteReader(std::move(bytes)), stages);
    o.TwoStages = rows.TwoStages();
    if (opened && rows.Start()) {
        std::vector<QRgb> line(size_t(rows.Width()));
        int y = 0;
        for (; y < rows.Height() && rows.ReadRow(line.data()); ++y)
            o.Pixels.insert(o.Pixels.end(), line.begin(), line.end());
        o.Complete = y == rows.Height();
    }
    o.Error = rows.Error();
    return o;
}

Outcome Decode(const QByteArray& bytes, PngStages stages)
{
    return Decode(PictureBytes::FromMemory(ByteVector(bytes.begin(), bytes.end())), stages);
}

void ExpectSameOutcome(const Outcome& one, const Outcome& two)
{
    EXPECT_FALSE(one.TwoStages);
    EXPECT_EQ(two.Complete, one.Complete);
    EXPECT_EQ(two.Error, one.Error);
    if (one.Complete && two.Complete) {
        EXPECT_TRUE(two.Pixels == one.Pixels) << "rows differ";
    }
}

std::uint32_t Crc(const char* data, qsizetype size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i) {
        crc ^= std::uint8_t(data[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of several IDAT chunks and more rows than the first stage hands on
// at once.
QByteArray NoisyPng(int width, int height, QImage::Format format)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(NoisyPicture(width, height).convertToFormat(format));
    return png;
}

// The offset of the first IDAT chunk's data.
qsizetype FirstData(const QByteArray& png) { return png.indexOf("IDAT") + 4; }

TEST(PngInTwoStages, GivesTheRowsAndReasonsOfOneStage)
{
    const QDir folder(QStringLiteral(MOZARINA_TEST_DATA));
    for (const QString& name : folder.entryList({ QStringLiteral("*.png") }, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        std::string error;
        const auto bytes = PictureBytes::OpenFile(folder.filePath(name).toStdString(), error);
        ASSERT_TRUE(bytes) << error;
        const Outcome one = Decode(bytes, PngStages::One);
        const Outcome two = Decode(bytes, PngStages::Two);
        if (name == QLatin1String("interlaced.png")) {
            EXPECT_FALSE(two.TwoStages) << "interlaced pictures are read in one stage";
        }
        ExpectSameOutcome(one, two);
    }

    const QImage::Format formats[]
        = { QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Grayscale8, QImage::Format_RGBX64 };
    for (const QImage::Format format : formats) {
        const QByteArray png = NoisyPng(700, 300, format);
        SCOPED_TRACE("noisy, format " + std::to_string(int(format)) + ", " + std::to_string(png.size()) + " bytes");
        const Outcome one = Decode(png, PngStages::One);
        ASSERT_TRUE(one.Complete) << one.Error;
        const Outcome two = Decode(png, PngStages::Two);
        EXPECT_TRUE(two.TwoStages);
        ExpectSameOutcome(one, two);

        // Cut anywhere in the data, mostly in the middle of a row.
        for (const double kept : { 0.0, 0.1, 0.5, 0.9, 0.999 }) {
            const qsizetype at = FirstData(png) + qsizetype(double(png.size() - FirstData(png)) * kept);
            SCOPED_TRACE("cut at " + std::to_string(at));
            const Outcome cut = Decode(png.left(at), PngStages::Two);
            EXPECT_FALSE(cut.Complete);
            ExpectSameOutcome(Decode(png.left(at), PngStages::One), cut);
        }
        // A CRC error; data that does not inflate (a zlib header that does
        // not check, a window libpng refuses), its CRC made right; the end
        // of the file missing.
        const qsizetype data = FirstData(png);
        QByteArray crc = png;
        crc[data + 100] = char(crc[data + 100] ^ 0x40);
        const qsizetype length
            = qsizetype(QByteArray::fromRawData(png.constData() + data - 8, 4).toHex().toUInt(nullptr, 16));
        auto withData = [&](char first) {
            QByteArray changed = png;
            changed[data] = first;
            const std::uint32_t fixed = Crc(changed.constData() + data - 4, length + 4);
            for (int k = 0; k < 4; ++k)
                changed[data + length + k] = char(fixed >> (24 - 8 * k));
            return changed;
        };
        const QByteArray badHeader = withData(char(png[data] ^ 0x40));
        const QByteArray bigWindow = withData(char(0x88));
        for (const QByteArray& damaged : { crc, badHeader, bigWindow, png.left(png.size() - 6) }) {
            const Outcome broken = Decode(damaged, PngStages::Two);
            EXPECT_FALSE(broken.Complete);
            ExpectSameOutcome(Decode(damaged, PngStages::One), broken);
        }
    }
}

void AppendBig32(QByteArray& out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.append(char(v >> (24 - 8 * k)));
}

void AppendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    const QByteArray chunk = QByteArray(type, 4) + data;
    AppendBig32(png, std::uint32_t(data.size()));
    png.append(chunk);
    AppendBig32(png, Crc(chunk.constData(), chunk.size()));
}

// An 8-bit gray PNG of one IDAT chunk of `data`.
QByteArray GrayPng(int width, int height, const QByteArray& data)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    AppendBig32(header, std::uint32_t(width));
    AppendBig32(header, std::uint32_t(height));
    header.append(QByteArray("\x08\x00\x00\x00\x00", 5));
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", data);
    AppendChunk(png, "IEND", QByteArray());
    return png;
}

TEST(PngInTwoStages, RowsWiderThanAStoredBlockReachAsFarBack)
{
    // Gray rows of 70000 pixels, each a random run repeated 300 bytes back
    // and compressed on its own, under a header that declares a window of
    // 256 bytes: zlib then finds those distances only in what one call to
    // it gives out, so a row must come of calls of its own in both stages.
    const int width = 70000, height = 2;
    std::mt19937 random(5);
    QByteArray raw;
    for (int y = 0; y < height; ++y) {
        raw.append('\0');
        for (int x = 0; x < width; ++x)
            raw.append(x < 300 ? char(random()) : raw[raw.size() - 300]);
    }
    z_stream z {};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    QByteArray data(int(deflateBound(&z, uLong(raw.size())) + 64 * height), '\0');
    z.next_out = reinterpret_cast<Bytef*>(data.data());
    z.avail_out = uInt(data.size());
    for (int y = 0; y < height; ++y) {
        z.next_in = reinterpret_cast<Bytef*>(raw.data() + y * (width + 1));
        z.avail_in = uInt(width + 1);
        ASSERT_EQ(deflate(&z, y + 1 < height ? Z_FULL_FLUSH : Z_FINISH), y + 1 < height ? Z_OK : Z_STREAM_END);
    }
    data.truncate(int(z.total_out));
    deflateEnd(&z);
    ASSERT_LT(data.size(), 8192) << "read by libpng in one piece";
    data[0] = char(0x08); // a window of 256 bytes
    data[1] = char(0x1D); // the header's check
    const QByteArray png = GrayPng(width, height, data);
    const Outcome one = Decode(png, PngStages::One);
    ASSERT_TRUE(one.Complete) << one.Error;
    ExpectSameOutcome(one, Decode(png, PngStages::Two));
}

TEST(PngInTwoStages, ACodeZlibRefusesFailsAsInOneStage)
{
    // Rows of literals under a code with one of its codes unused, which
    // zlib refuses and ISA-L on its own would read; and the same code
    // complete, which both read.
    const int width = 3000, height = 40;
    std::mt19937 random(9);
    std::vector<unsigned char> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x)
            raw.push_back(static_cast<unsigned char>(random()));
    }
    for (const bool complete : { false, true }) {
        SCOPED_TRACE(complete ? "complete" : "incomplete");
        const std::vector<unsigned char> stream = LiteralStream(raw, NineBitLiterals(complete), { 1, 1 });
        const QByteArray png = GrayPng(
            width, height, QByteArray(reinterpret_cast<const char*>(stream.data()), qsizetype(stream.size())));
        const Outcome one = Decode(png, PngStages::One);
        EXPECT_EQ(one.Complete, complete) << one.Error;
        const Outcome two = Decode(png, PngStages::Two);
        EXPECT_TRUE(two.TwoStages);
        ExpectSameOutcome(one, two);
    }
}

TEST(PngInTwoStages, DamagedBytesFailAsInOneStage)
{
    // Bytes overwritten, cut or both, deterministically: two stages succeed
    // or fail exactly where one does.
    std::vector<QByteArray> pictures = { NoisyPng(300, 120, QImage::Format_RGB32) };
    for (const char* name : { "picture.png", "gray16-ramp.png", "rgb8-trns.png", "half-transparent.png" }) {
        QFile file(QStringLiteral(MOZARINA_TEST_DATA "/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        pictures.push_back(file.readAll());
    }
    std::mt19937 random(23);
    for (size_t p = 0; p < pictures.size(); ++p) {
        const QByteArray& original = pictures[p];
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("picture " + std::to_string(p) + " round " + std::to_string(round));
            QByteArray bytes = original;
            const int flips = 1 + int(random() % 4);
            for (int k = 0; k < flips; ++k)
                bytes[int(random() % unsigned(bytes.size()))] = char(random());
            if (round % 3 == 0)
                bytes.truncate(int(random() % unsigned(bytes.size())) + 1);
            ExpectSameOutcome(Decode(bytes, PngStages::One), Decode(bytes, PngStages::Two));
        }
    }
}

} // namespace
} // namespace mozarina
