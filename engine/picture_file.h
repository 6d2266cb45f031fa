#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace mozarina {

// A decoded picture, or why there is none. On success `image` is
// QImage::Format_RGB32 (an alpha channel composed over white) and `error`
// is empty; on failure `image` is null and `error` is a short English
// reason such as "no such file" or "not a picture".
struct DecodedPicture {
    QImage image;
    QString error;

    bool ok() const { return !image.isNull(); }
};

// A picture whose declared size needs more than this many bytes decoded
// (4 bytes a pixel) is refused before any pixel is decoded.
inline constexpr std::int64_t kMaxDecodedBytes = std::int64_t(512) << 20;

// Reads BMP, JPEG, GIF (first frame), ICO (its largest image) and PNG,
// whatever the file name's extension; JPEG goes through libjpeg-turbo, the
// other formats through Qt's readers, no other format is tried. The desktop
// program and the command line both decode through here, so that they see
// the same pixels.
DecodedPicture LoadPictureFile(const QString& path);
// The same for a picture held in memory (e.g. read from standard input).
DecodedPicture LoadPictureBytes(const QByteArray& bytes);

// More readers of one picture than this gain little: each passes over all
// of the data above its part.
inline constexpr int kMostReaders = 3;

// The same pictures, handed out row by row, top to bottom: a JPEG is
// decoded as its rows are asked for and never held whole, any other format
// is decoded through LoadPictureFile's path and its rows handed out. The
// pixels are exactly those LoadPictureFile gives.
class PictureRows {
public:
    PictureRows();
    ~PictureRows();
    PictureRows(const PictureRows&) = delete;
    PictureRows& operator=(const PictureRows&) = delete;

    // False with error() set when the picture cannot be opened; the bytes
    // must outlive the reader.
    bool openFile(const QString& path);
    bool openBytes(const QByteArray& bytes);

    // Fixed once opened, so they may be read while another thread reads
    // the rows.
    int width() const;
    int height() const;
    // Fills width() pixels 0xFFRRGGBB with the next row; false with error()
    // set when the picture turns out damaged.
    bool readRow(QRgb* row);
    // Passes over the next `count` rows, as if read; a JPEG's data is read
    // through but not turned into pixels, which costs a good part of
    // decoding them (the rows after are exactly the same either way).
    bool skipRows(int count);

    // Where each further reader (another(), skipping to its row) should
    // take over so that `readers` of them finish together: readers - 1 rows
    // going down, or none when the picture is too small to be worth more
    // threads or cannot be read twice.
    std::vector<int> splitRows(int readers) const;
    // Another reader of the same picture from its first row, to run on
    // another thread; it must not outlive this one. nullptr when the
    // picture cannot be read twice: a JPEG streamed from a pipe, or one
    // whose data is all held at once (progressive) and would be held twice.
    std::unique_ptr<PictureRows> another() const;

    QString error() const;

    struct State;

private:
    friend DecodedPicture LoadPictureFile(const QString& path);
    friend DecodedPicture LoadPictureBytes(const QByteArray& bytes);
    // The whole picture; a big JPEG is decoded by several readers at once.
    DecodedPicture decodeAll();

    std::unique_ptr<State> m_state;
};

} // namespace mozarina
