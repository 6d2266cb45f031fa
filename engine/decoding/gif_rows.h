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
    bool OpenReader(ByteReader reader);
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    bool Start() { return true; }
    bool ReadRow(Argb* row);
    bool SkipRows(int count);
    bool HoldsAllData() const { return false; }
    std::size_t HeldBytes() const { return 0; }
    std::string Error() const { return m_Error; }

    struct Pass; // one decoder of the frame's data

private:
    bool Fail(const std::string& reason);
    // The frame's pixels decoded to give every row of the screen.
    std::int64_t DecodedFramePixels() const;
    // The frame's row `y` (0 at its top) into m_indices.
    bool FrameRow(int y);

    std::shared_ptr<const PictureBytes> m_Bytes;
    int m_Width = 0, m_Height = 0;
    int m_Left = 0, m_Top = 0, m_FrameWidth = 0, m_FrameHeight = 0;
    bool m_Interlaced = false;
    std::vector<Argb> m_Colours; // by index, transparency made white
    Argb m_Outside = 0; // the screen beyond the frame
    std::vector<std::unique_ptr<Pass>> m_Passes;
    std::vector<unsigned char> m_Indices;
    int m_Next = 0;
    std::string m_Error;
};

// Passing over a GIF's rows decodes their LZW data, all of the cost.
double GifPassCost(std::int64_t, std::int64_t);

} // namespace mozarina
