// A GIF's first frame decoded row by row through giflib, and its pass cost.
#include "gif_rows.h"

#include "picture_format.h"

#include <algorithm>
#include <array>
#include <gif_lib.h>

namespace mozarina {

struct GifRows::Pass {
    explicit Pass(std::shared_ptr<const PictureBytes> bytes)
        : Reader(std::move(bytes))
    {
    }
    ~Pass()
    {
        if (Gif)
            DGifCloseFile(Gif, nullptr);
    }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    ByteReader Reader;
    GifFileType* Gif = nullptr;
    int LinesRead = 0; // of the frame, in the order the file holds them
};

namespace {

int ReadBytes(GifFileType* gif, GifByteType* into, int size)
{
    auto* pass = static_cast<GifRows::Pass*>(gif->UserData);
    const std::int64_t n = pass->Reader.Read(into, std::size_t(std::max(size, 0)));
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
    int Transparent = -1;
};

// Opens `pass` and reads up to the first frame's pixel data.
bool OpenAtFrame(GifRows::Pass& pass, FrameHeader& header, std::string& error)
{
    int code = 0;
    pass.Gif = DGifOpen(&pass, ReadBytes, &code);
    if (!pass.Gif) {
        error = Reason(code);
        return false;
    }
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(pass.Gif, &type) != GIF_OK) {
            error = "no image data";
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(pass.Gif) != GIF_OK) {
                error = Reason(pass.Gif->Error);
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
        if (DGifGetExtension(pass.Gif, &function, &block) != GIF_OK) {
            error = "extension cut short";
            return false;
        }
        // A graphic control block applies to the image after it.
        if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            header.Transparent = (block[1] & 1) ? block[4] : -1;
        while (block) {
            if (DGifGetExtensionNext(pass.Gif, &block) != GIF_OK) {
                error = "extension cut short";
                return false;
            }
        }
    }
}

} // namespace

GifRows::GifRows() = default;
GifRows::~GifRows() = default;

bool GifRows::Fail(const std::string& reason)
{
    if (m_Error.empty())
        m_Error = reason;
    return false;
}

bool GifRows::OpenReader(ByteReader reader)
{
    m_Bytes = reader.Shared();
    auto first = std::make_unique<Pass>(m_Bytes);
    first->Reader.Skip(reader.Offset());
    FrameHeader header;
    std::string error;
    if (!OpenAtFrame(*first, header, error))
        return Fail(error);
    const GifFileType& gif = *first->Gif;
    const GifImageDesc& frame = gif.Image;
    // A screen that declares no width or height is as large as the frame
    // reaches, as Qt's reader takes it.
    m_Width = gif.SWidth > 0 ? gif.SWidth : frame.Left + frame.Width;
    m_Height = gif.SHeight > 0 ? gif.SHeight : frame.Top + frame.Height;
    m_Left = frame.Left;
    m_Top = frame.Top;
    m_FrameWidth = frame.Width;
    m_FrameHeight = frame.Height;
    m_Interlaced = frame.Interlace;
    if (m_FrameWidth <= 0 || m_FrameHeight <= 0)
        return Fail("no pixels");
    // Every pixel of a line is decoded, on the screen or not, and an
    // interlaced pass reads the passes before it through: a frame far wider
    // or taller than its screen would take the time of a picture far larger
    // than the largest allowed. Twice that picture's pixels are allowed, as
    // an interlaced frame filling the largest screen decodes 15/8 of them;
    // a screen too large is refused as such by the caller.
    if (FitsDecoded(m_Width, m_Height) && DecodedFramePixels() > kMaxDecodedBytes / 4 * 2)
        return Fail("frame far larger than its screen");
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif.SColorMap;
    // Indices past the table are clear, as Qt's reader reads them.
    m_Colours.assign(256, MakeArgb(255, 255, 255));
    if (map && map->Colors) {
        for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
            m_Colours[size_t(i)] = MakeArgb(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    }
    if (header.Transparent >= 0)
        m_Colours[size_t(header.Transparent)] = MakeArgb(255, 255, 255);
    // Beyond the frame the screen is clear where the frame has a
    // transparent colour, else the screen's background colour: what Qt's
    // reader shows (it leaves those pixels as the memory was when the frame
    // brings a colour table of its own).
    const int background = gif.SBackGroundColor;
    const ColorMapObject* screen = gif.SColorMap;
    if (header.Transparent >= 0)
        m_Outside = MakeArgb(255, 255, 255);
    else if (!screen || !screen->Colors)
        m_Outside = MakeArgb(0, 0, 0);
    else if (background >= screen->ColorCount)
        m_Outside = MakeArgb(255, 255, 255);
    else
        m_Outside = MakeArgb(
            screen->Colors[background].Red, screen->Colors[background].Green, screen->Colors[background].Blue);
    m_Indices.resize(size_t(m_FrameWidth));
    m_Passes.resize(m_Interlaced ? 4 : 1);
    m_Passes[0] = std::move(first);
    return true;
}

std::int64_t GifRows::DecodedFramePixels() const
{
    const int rows = std::clamp(m_Height - m_Top, 0, m_FrameHeight);
    std::int64_t lines = rows;
    if (m_Interlaced && rows > 0) {
        // Each pass's decoder reads up to the last of its rows on the screen.
        lines = 0;
        for (int pass = 0; pass < 4; ++pass) {
            const int first = kPassFirst[size_t(pass)], step = kPassStep[size_t(pass)];
            if (rows > first)
                lines += StoredLine(first + (rows - 1 - first) / step * step, m_FrameHeight, true).first + 1;
        }
    }
    return lines * m_FrameWidth;
}

bool GifRows::FrameRow(int y)
{
    const auto [line, passIndex] = StoredLine(y, m_FrameHeight, m_Interlaced);
    std::unique_ptr<Pass>& pass = m_Passes[size_t(passIndex)];
    if (!pass) {
        pass = std::make_unique<Pass>(m_Bytes);
        FrameHeader ignored;
        std::string error;
        if (!OpenAtFrame(*pass, ignored, error))
            return Fail(error);
    }
    // Lines of the passes before this one are read through, as they come.
    while (pass->LinesRead <= line) {
        if (DGifGetLine(pass->Gif, m_Indices.data(), m_FrameWidth) != GIF_OK)
            return Fail(Reason(pass->Gif->Error));
        ++pass->LinesRead;
    }
    return true;
}

bool GifRows::ReadRow(Argb* row)
{
    if (!m_Error.empty() || m_Next >= m_Height)
        return false;
    const int y = m_Next++;
    std::fill_n(row, m_Width, m_Outside);
    const int frameY = y - m_Top;
    if (frameY < 0 || frameY >= m_FrameHeight)
        return true;
    if (!FrameRow(frameY))
        return false;
    for (int x = std::max(0, -m_Left); x < m_FrameWidth && m_Left + x < m_Width; ++x)
        row[m_Left + x] = m_Colours[m_Indices[size_t(x)]];
    return true;
}

bool GifRows::SkipRows(int count)
{
    std::vector<Argb> dropped(static_cast<size_t>(m_Width));
    for (int i = 0; i < count; ++i)
        if (!ReadRow(dropped.data()))
            return false;
    return true;
}

double GifPassCost(std::int64_t, std::int64_t) { return 1.0; }

} // namespace mozarina
