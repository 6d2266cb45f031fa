// A GIF's first frame decoded row by row through giflib, and its pass cost.
#pragma once

#include "picture_bytes.h"

#include "platform/pixels.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mozarina {

// The first frame of a GIF, decoded by giflib one row of its logical
// screen at a time: the frame placed where it says on the screen, its
// transparent pixels white, the rest of the screen as Qt's reader showed
// it (see openReader). Only a row is held; an
// interlaced frame is read by one decoder per pass, each going through the
// data from the start, so that its rows still come top to bottom.
//
// Data that ends or breaks off before the frame's last pixel, an LZW chain
// that is empty or cut among them, leaves the reader failed: every later
// call returns false and error() tells why.
class GifRows {
public:
    GifRows();
    ~GifRows();
    GifRows(const GifRows&) = delete;
    GifRows& operator=(const GifRows&) = delete;

    // Reads the screen and the first frame's description.
    bool openReader(ByteReader reader);
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool start() { return true; }
    bool readRow(Argb* row);
    bool skipRows(int count);
    bool holdsAllData() const { return false; }
    std::size_t heldBytes() const { return 0; }
    std::string error() const { return m_error; }

    struct Pass; // one decoder of the frame's data

private:
    bool fail(const std::string& reason);
    // The frame's pixels decoded to give every row of the screen.
    std::int64_t decodedFramePixels() const;
    // The frame's row `y` (0 at its top) into m_indices.
    bool frameRow(int y);

    std::shared_ptr<const PictureBytes> m_bytes;
    int m_width = 0, m_height = 0;
    int m_left = 0, m_top = 0, m_frameWidth = 0, m_frameHeight = 0;
    bool m_interlaced = false;
    std::vector<Argb> m_colours; // by index, transparency made white
    Argb m_outside = 0; // the screen beyond the frame
    std::vector<std::unique_ptr<Pass>> m_passes;
    std::vector<unsigned char> m_indices;
    int m_next = 0;
    std::string m_error;
};

// Passing over a GIF's rows decodes their LZW data, all of the cost.
double GifPassCost(std::int64_t, std::int64_t);

} // namespace mozarina
