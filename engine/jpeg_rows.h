#pragma once

#include <QString>
#include <QtGui/qrgb.h>
#include <cstddef>
#include <cstdio>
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

    // Reads the header from an open file (kept open by the caller) or from
    // bytes that must outlive the reader.
    bool openFile(std::FILE* file);
    bool openMemory(const unsigned char* data, std::size_t size);

    int width() const;
    int height() const;

    // Starts decoding; then readRow() once per row, top to bottom, each
    // filling width() pixels 0xFFRRGGBB.
    bool start();
    bool readRow(QRgb* row);

    QString error() const;

    struct State; // libjpeg's state, kept out of this header

private:
    std::unique_ptr<State> m_state;
};

} // namespace mozarina
