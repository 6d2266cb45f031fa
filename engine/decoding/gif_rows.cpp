// A GIF's first frame decoded row by row through giflib, and its pass cost.
#include "gif_rows.h"

#include "picture_format.h"

#include <algorithm>
#include <array>
#include <gif_lib.h>

namespace mozarina {

struct GifRows::Pass {
    explicit Pass(std::shared_ptr<const PictureBytes> bytes)
        : reader(std::move(bytes))
    {
    }
    ~Pass()
    {
        if (gif)
            DGifCloseFile(gif, nullptr);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    ByteReader reader;
    GifFileType* gif = nullptr;
    int linesRead = 0; // of the frame, in the order the file holds them
};

namespace {

int ReadBytes(GifFileType* gif, GifByteType* into, int size)
{
    auto* pass = static_cast<GifRows::Pass*>(gif->UserData);
    const std::int64_t n = pass->reader.read(into, std::size_t(std::max(size, 0)));
    return n > 0 ? int(n) : 0;
}

// Interlaced rows go in four passes: from `first`, every `step`th row.
constexpr std::array<int, 4> kPassFirst { 0, 4, 2, 1 };
constexpr std::array<int, 4> kPassStep { 8, 8, 4, 2 };

int RowsInPass(int pass, int height)
{
    return height > kPassFirst[size_t(pass)]
        ? (height - kPassFirst[size_t(pass)] + kPassStep[size_t(pass)] - 1) / kPassStep[size_t(pass)]
        : 0;
}

// The frame's row `y` among the rows in the order the file holds them, and
// the pass it is in.
std::pair<int, int> StoredLine(int y, int height, bool interlaced)
{
    if (!interlaced)
        return { y, 0 };
    int before = 0;
    for (int pass = 0; pass < 4; ++pass) {
        if (y % kPassStep[size_t(pass)] == kPassFirst[size_t(pass)] % kPassStep[size_t(pass)]
            && y >= kPassFirst[size_t(pass)])
            return { before + (y - kPassFirst[size_t(pass)]) / kPassStep[size_t(pass)], pass };
        before += RowsInPass(pass, height);
    }
    return { y, 0 };
}

std::string Reason(int error)
{
    switch (error) {
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_EOF_TOO_SOON:
        return "image data cut short";
    case D_GIF_ERR_IMAGE_DEFECT:
        return "image data does not decode";
    default: {
        const char* text = GifErrorString(error);
        return text ? std::string(text) : "error " + std::to_string(error);
    }
    }
}

// What the screen and the first frame say, read by the first decoder.
struct FrameHeader {
    int transparent = -1;
};

// Opens `pass` and reads up to the first frame's pixel data.
bool OpenAtFrame(GifRows::Pass& pass, FrameHeader& header, std::string& error)
{
    int code = 0;
    pass.gif = DGifOpen(&pass, ReadBytes, &code);
    if (!pass.gif) {
        error = Reason(code);
        return false;
    }
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(pass.gif, &type) != GIF_OK) {
            error = "no image data";
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(pass.gif) != GIF_OK) {
                error = Reason(pass.gif->Error);
                return false;
            }
            return true;
        }
        if (type != EXTENSION_RECORD_TYPE) {
            error = "no image data";
            return false;
        }
        int function = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(pass.gif, &function, &block) != GIF_OK) {
            error = "extension cut short";
            return false;
        }
        // A graphic control block applies to the image after it.
        if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            header.transparent = (block[1] & 1) ? block[4] : -1;
        while (block) {
            if (DGifGetExtensionNext(pass.gif, &block) != GIF_OK) {
                error = "extension cut short";
                return false;
            }
        }
    }
}

} // namespace

GifRows::GifRows() = default;
GifRows::~GifRows() = default;

bool GifRows::fail(const std::string& reason)
{
    if (m_error.empty())
        m_error = reason;
    return false;
}

bool GifRows::openReader(ByteReader reader)
{
    m_bytes = reader.shared();
    auto first = std::make_unique<Pass>(m_bytes);
    first->reader.skip(reader.offset());
    FrameHeader header;
    std::string error;
    if (!OpenAtFrame(*first, header, error))
        return fail(error);
    const GifFileType& gif = *first->gif;
    const GifImageDesc& frame = gif.Image;
    // A screen that declares no width or height is as large as the frame
    // reaches, as Qt's reader takes it.
    m_width = gif.SWidth > 0 ? gif.SWidth : frame.Left + frame.Width;
    m_height = gif.SHeight > 0 ? gif.SHeight : frame.Top + frame.Height;
    m_left = frame.Left;
    m_top = frame.Top;
    m_frameWidth = frame.Width;
    m_frameHeight = frame.Height;
    m_interlaced = frame.Interlace;
    if (m_frameWidth <= 0 || m_frameHeight <= 0)
        return fail("no pixels");
    // Every pixel of a line is decoded, on the screen or not, and an
    // interlaced pass reads the passes before it through: a frame far wider
    // or taller than its screen would take the time of a picture far larger
    // than the largest allowed. Twice that picture's pixels are allowed, as
    // an interlaced frame filling the largest screen decodes 15/8 of them;
    // a screen too large is refused as such by the caller.
    if (FitsDecoded(m_width, m_height) && decodedFramePixels() > kMaxDecodedBytes / 4 * 2)
        return fail("frame far larger than its screen");
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif.SColorMap;
    // Indices past the table are clear, as Qt's reader reads them.
    m_colours.assign(256, MakeArgb(255, 255, 255));
    if (map && map->Colors) {
        for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
            m_colours[size_t(i)] = MakeArgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    }
    if (header.transparent >= 0)
        m_colours[size_t(header.transparent)] = MakeArgb(255, 255, 255);
    // Beyond the frame the screen is clear where the frame has a
    // transparent colour, else the screen's background colour: what Qt's
    // reader shows (it leaves those pixels as the memory was when the frame
    // brings a colour table of its own).
    const int background = gif.SBackGroundColor;
    const ColorMapObject* screen = gif.SColorMap;
    if (header.transparent >= 0)
        m_outside = MakeArgb(255, 255, 255);
    else if (!screen || !screen->Colors)
        m_outside = MakeArgb(0, 0, 0);
    else if (background >= screen->ColorCount)
        m_outside = MakeArgb(255, 255, 255);
    else
        m_outside = MakeArgb(
            screen->Colors[background].Red, screen->Colors[background].Green, screen->Colors[background].Blue);
    m_indices.resize(size_t(m_frameWidth));
    m_passes.resize(m_interlaced ? 4 : 1);
    m_passes[0] = std::move(first);
    return true;
}

std::int64_t GifRows::decodedFramePixels() const
{
    const int rows = std::clamp(m_height - m_top, 0, m_frameHeight);
    std::int64_t lines = rows;
    if (m_interlaced && rows > 0) {
        // Each pass's decoder reads up to the last of its rows on the screen.
        lines = 0;
        for (int pass = 0; pass < 4; ++pass) {
            const int first = kPassFirst[size_t(pass)], step = kPassStep[size_t(pass)];
            if (rows > first)
                lines += StoredLine(first + (rows - 1 - first) / step * step, m_frameHeight, true).first + 1;
        }
    }
    return lines * m_frameWidth;
}

bool GifRows::frameRow(int y)
{
    const auto [line, passIndex] = StoredLine(y, m_frameHeight, m_interlaced);
    std::unique_ptr<Pass>& pass = m_passes[size_t(passIndex)];
    if (!pass) {
        pass = std::make_unique<Pass>(m_bytes);
        FrameHeader ignored;
        std::string error;
        if (!OpenAtFrame(*pass, ignored, error))
            return fail(error);
    }
    // Lines of the passes before this one are read through, as they come.
    while (pass->linesRead <= line) {
        if (DGifGetLine(pass->gif, m_indices.data(), m_frameWidth) != GIF_OK)
            return fail(Reason(pass->gif->Error));
        ++pass->linesRead;
    }
    return true;
}

bool GifRows::readRow(Argb* row)
{
    if (!m_error.empty() || m_next >= m_height)
        return false;
    const int y = m_next++;
    std::fill_n(row, m_width, m_outside);
    const int frameY = y - m_top;
    if (frameY < 0 || frameY >= m_frameHeight)
        return true;
    if (!frameRow(frameY))
        return false;
    for (int x = std::max(0, -m_left); x < m_frameWidth && m_left + x < m_width; ++x)
        row[m_left + x] = m_colours[m_indices[size_t(x)]];
    return true;
}

bool GifRows::skipRows(int count)
{
    std::vector<Argb> dropped(static_cast<size_t>(m_width));
    for (int i = 0; i < count; ++i)
        if (!readRow(dropped.data()))
            return false;
    return true;
}

double GifPassCost(std::int64_t, std::int64_t) { return 1.0; }

} // namespace mozarina
