#pragma once

#include "engine/decoding/picture_file.h"
#include "engine/glyph_set.h"
#include "engine/row_count.h"

#include "platform/pixels.h"

#include <memory>
#include <string>

namespace mozarina {

// What a conversion gives: the shrunk picture and its text, or why there
// is none (then `Shrunk` is null and `Text` empty).
struct Conversion {
    // Columns x rows, upright: exactly what the desktop program's stretch
    // copy puts into its resized surface.
    Pixels Shrunk;
    // PictureToText of `Shrunk`: rows joined by CR LF,
    // none after the last, UTF-8.
    std::string Text;
    std::string Error;

    bool Ok() const { return Error.empty(); }
};

// What the picture is shrunk to: one pixel a character cell, or every
// pixel of the cells (columns x cell width by rows x cell height), for
// matching the glyphs' shapes.
enum class ShrinkTo { Cells, CellPixels };

// The conversion of one picture in one call: `picture` (OpenPictureFile,
// OpenPictureBytes or OpenPictureImage) shrunk to `columns` characters in
// cells of cellW x cellH pixels (ResizedSize of the upright picture), and
// its text by the glyphs' lookup. Reasons: the picture's own (its open
// failed, or it turned out damaged), "picture too flat: ...", "picture too
// tall: ...". With ShrinkTo::CellPixels `Shrunk` holds the cells' pixels
// and `Text` stays empty.
Conversion ConvertPicture(OpenedPicture picture, int columns, int cellW, int cellH, const GlyphSet& glyphs,
    ShrinkTo shrink = ShrinkTo::Cells);

// The same in steps, so that the picture is decoded while the caller is
// still finding the cell's size (starting the GUI, measuring the glyphs).
// The rows are streamed from the picture's row source into the shrink and
// never held whole; a big picture is read by as many readers at once as
// the processors this process may use, each taking over part way down
// (ReaderBands) and summing its own rows into the shrunk picture. A
// picture held whole is shrunk in bands on as many threads as are worth
// it, once the cell is known.
class PictureConversion {
public:
    // Starts decoding at once (unless the picture failed to open, or it is
    // shrunk to the cells' pixels, whose width waits for the cell).
    PictureConversion(OpenedPicture picture, int columns, ShrinkTo shrink = ShrinkTo::Cells);
    ~PictureConversion();
    PictureConversion(const PictureConversion&) = delete;
    PictureConversion& operator=(const PictureConversion&) = delete;

    // False with error() set once anything failed.
    bool Ok() const { return m_Error.empty(); }
    std::string Error() const { return m_Error; }
    // The picture's upright size, known from the start.
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }

    // Sizes the shrunk picture for cells of cellW x cellH pixels and lets
    // the shrink run; false with error() when that gives no row or more
    // than kMaxResizedPixels characters (or, shrunk to the cells' pixels,
    // pixels). Once only.
    bool SetCell(int cellW, int cellH);
    // The same for a size worked out otherwise: `columns` x `rows`,
    // upright, in cells of cellW x cellH pixels (which only a shrink to the
    // cells' pixels needs).
    bool SetSize(int columns, int rows, int cellW = 1, int cellH = 1);
    // Waits for every row: the shrunk picture, upright, or null pixels
    // with error() set when the picture turned out damaged.
    Pixels Finish();

    struct Pipeline;

private:
    void StartPipeline(int storedColumns);

    OpenedPicture m_picture;
    int m_Columns;
    ShrinkTo m_Shrink;
    int m_Width = 0;
    int m_Height = 0;
    // The shrunk size in the stored orientation.
    int m_StoredWidth = 0;
    int m_StoredHeight = 0;
    std::string m_Error;
    std::unique_ptr<Pipeline> m_Pipeline; // of a streamed picture
};

} // namespace mozarina
