// Checks of BMPs, GIFs and icons that Qt's readers do not make, and run-length BMPs.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

// Checks of the pictures Qt's readers decode, for what those readers do not
// tell (data that ends before the picture does, which image of an icon to
// take), and the run-length BMPs Qt's reader gets wrong. Each reads the
// device from its start and leaves it there.
namespace mozarina {

// Empty when the first image's data is all there; otherwise what is wrong
// ("no image data", "image data cut short"). Qt's GIF reader hands back a
// blank or half-drawn picture for both.
QString CheckGifData(QIODevice& device);

// Whether a BMP's pixels are run-length coded (RLE8 or RLE4).
bool IsBmpRunLengths(QIODevice& device);

// Such a BMP decoded, or what is wrong ("run-length data cut short" when
// the data ends before its end marker or its last row). Pixels the runs
// never set (passed over by a delta, or after an early end marker) are the
// first colour of the palette; Qt's reader leaves them as the memory was.
// The header must have passed CheckBmpHeader.
struct RunLengthPicture {
    QImage image; // RGB32
    QString error;
};
RunLengthPicture DecodeBmpRunLengths(QIODevice& device);

// The image of an icon to show: the largest, among those the one of most
// colour depth, among true equals the first. A PNG image is located so that
// it can be decoded like any PNG.
struct IconChoice {
    int index = 0;
    bool png = false;
    std::int64_t offset = 0; // of a PNG image's bytes in the file
    std::int64_t size = 0;
};
IconChoice ChooseIconImage(QIODevice& device);

// A BMP with the 56-byte header (bit masks, alpha mask included) presented
// to Qt's reader as the same picture with a 108-byte header, which it
// reads; nullptr for any other BMP. The device must outlive the result.
std::unique_ptr<QIODevice> BmpWithLongerHeader(QIODevice& device);

} // namespace mozarina
