// A PNG decoded row by row through libpng, and its pass cost.
#pragma once

#include "picture_bytes.h"

#include "platform/pixels.h"

#include <cstddef>
#include <memory>
#include <string>

namespace mozarina {

// A PNG decoded one row at a time through libpng, so that decoding a whole
// picture and streaming its rows give the same pixels. Every colour type
// comes out as opaque 0xFFRRGGBB: 16-bit samples are scaled to 8 bits by
// libpng's exact rounding, (v * 255 + 32767) / 65535; palette and gray are
// expanded; a tRNS colour and alpha are composed over white like every other
// format's alpha. An interlaced picture is decoded whole by start(), since
// its first row needs every pass.
//
// A big picture that is not interlaced is decoded in two stages
// (PngInflate: inflating, by ISA-L where it can, then unfiltering and
// converting), on two threads when two processors may be used, with the
// same rows and the same reason for a failure.
//
// Any failure (not a PNG, damaged data or a CRC error, a file that ends
// early) leaves the reader failed: every later call returns false and
// error() tells why.
enum class PngStages { One, Two, AsWorthIt };

class PngRows {
public:
    PngRows();
    ~PngRows();
    PngRows(const PngRows&) = delete;
    PngRows& operator=(const PngRows&) = delete;

    // Reads the header from the reader's place in a picture's bytes. Data
    // that ends early, also because the file shrank while it was read, is
    // damage.
    // AsWorthIt takes two stages for a picture of kPixelsPerThread pixels
    // or more.
    bool OpenReader(ByteReader reader, PngStages stages = PngStages::AsWorthIt);
    // Whether the rows come through two stages.
    bool TwoStages() const;

    int Width() const;
    int Height() const;
    // Whether start() takes in the whole picture (an interlaced one), and
    // the bytes it holds then; 0 when its rows are streamed.
    bool HoldsAllData() const;
    std::size_t HeldBytes() const;

    // Starts decoding; then readRow() once per row, top to bottom.
    bool Start();
    bool ReadRow(Argb* row);
    // Passes over the next `count` rows: their data must be inflated to
    // find the rows after, but they are not composed.
    bool SkipRows(int count);

    std::string Error() const;

    struct State; // libpng's state, kept out of this header

private:
    std::unique_ptr<State> m_State;
};

// Passing over a PNG's rows inflates and unfilters them, all but the whole
// cost of reading them: a second reader would gain nothing.
double PngPassCost(std::int64_t, std::int64_t);

} // namespace mozarina
