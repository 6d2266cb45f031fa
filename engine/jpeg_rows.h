#pragma once

#include "picture_bytes.h"

#include <QString>
#include <QtGui/qrgb.h>
#include <cstddef>
#include <memory>

namespace mozarina {

// A JPEG decoded one row at a time through libjpeg-turbo with fixed
// settings, so that decoding a whole picture and streaming its rows give
// the same pixels. Grayscale and CMYK pictures come out as RGB.
//
// Any failure (not a JPEG, damaged data, a file that ends early) leaves the
// reader failed: every later call returns false and error() tells why.
class JpegRows {
public:
    JpegRows();
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // Reads the header from the reader's place in a picture's bytes (in
    // memory they are taken where they lie). Data that ends early, also
    // because the file shrank while it was read, is damage.
    bool openReader(ByteReader reader);
    bool openMemory(const unsigned char* data, std::size_t size);

    int width() const;
    int height() const;

    // Starts decoding; then readRow() once per row, top to bottom, each
    // filling width() pixels 0xFFRRGGBB.
    bool start();
    bool readRow(QRgb* row);
    // Passes over the next `count` rows: their data is read through (it
    // must be, to find the rows after) but not turned into pixels. The rows
    // that follow are exactly those a reader going row by row would give.
    bool skipRows(int count);
    // Whether all of the data is taken in by start() (a progressive
    // picture), so that a second reader would hold it all once more.
    bool holdsAllData() const;

    QString error() const;

    struct State; // libjpeg's state, kept out of this header

private:
    std::unique_ptr<State> m_state;
};

} // namespace mozarina
