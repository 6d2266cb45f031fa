// A PNG decoded row by row through libpng, and its pass cost.
#include "png_rows.h"

#include "alpha.h"
#include "png_inflate.h"

#include "platform/bands.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <png.h>
#include <vector>

namespace mozarina {

struct PngRows::State {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    bool failed = false;
    bool Started = false;
    bool Ended = false;
    int Width = 0;
    int Height = 0;
    int NextRow = 0;
    bool Interlaced = false;
    bool Opaque = false; // no alpha channel and no tRNS: every pixel comes out opaque
    bool Rgb = false; // opaque 8-bit RGB, read as it is stored
    std::vector<png_byte> Row; // one row as libpng gives it
    std::vector<png_byte> Whole; // every row of an interlaced picture
    std::vector<png_bytep> RowStarts; // into `Whole`
    std::unique_ptr<ByteReader> Reader;
    // libpng asks for a few bytes at a time (a chunk's length, its data in
    // 8 KiB, its CRC): a file is read ahead in bigger pieces (bytes in
    // memory are taken straight).
    std::vector<png_byte> Buffer;
    std::size_t BufferAt = 0;
    std::size_t BufferEnd = 0;
    // The first stage of two, and the bytes before its data, read here.
    std::unique_ptr<PngInflate> Inflate;
    std::int64_t RealLeft = 0;
    std::int64_t StartOffset = 0;
    std::optional<std::string> OneStageError; // the reason a failure of two stages is given
    char Message[160] = {};
};

namespace {

PngRows::State* StateOf(png_structp png) { return static_cast<PngRows::State*>(png_get_error_ptr(png)); }

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    PngRows::State* s = StateOf(png);
    std::strncpy(s->Message, message, sizeof s->Message - 1);
    png_longjmp(png, 1);
}

// libpng would write its warnings (a bad ancillary chunk, which it drops)
// to standard error; they leave the pixels as they are.
void OnWarning(png_structp, png_const_charp) { }

// Some of the next `count` bytes into `to`; none is damage.
std::size_t ReadSome(png_structp png, ByteReader& reader, png_bytep to, std::size_t count)
{
    const std::int64_t n = reader.Read(to, count);
    if (n <= 0)
        png_error(png, n < 0 ? "read error" : "file ends early");
    return std::size_t(n);
}

void ReadData(png_structp png, png_bytep to, png_size_t count)
{
    PngRows::State& s = *static_cast<PngRows::State*>(png_get_io_ptr(png));
    // A stream may give fewer bytes at a time.
    while (count > 0) {
        std::size_t n;
        const std::size_t want = s.Inflate ? std::min<std::size_t>(count, std::size_t(s.RealLeft)) : count;
        if (s.Inflate && want == 0) {
            // The first stage's data; it tells what cut it short.
            n = s.Inflate->Read(to, count);
            if (n == 0)
                png_error(png, "picture data cut short");
        } else if (s.Buffer.empty()) {
            n = ReadSome(png, *s.Reader, to, want);
        } else {
            if (s.BufferAt == s.BufferEnd) {
                s.BufferEnd = ReadSome(png, *s.Reader, s.Buffer.data(), s.Buffer.size());
                s.BufferAt = 0;
            }
            n = std::min(want, s.BufferEnd - s.BufferAt);
            std::memcpy(to, s.Buffer.data() + s.BufferAt, n);
            s.BufferAt += n;
        }
        if (s.Inflate && s.RealLeft > 0)
            s.RealLeft -= std::int64_t(std::min(n, want));
        to += n;
        count -= n;
    }
}

} // namespace

PngRows::PngRows()
    : m_State(std::make_unique<State>())
{
    State& s = *m_State;
    s.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.Png)
        s.Info = png_create_info_struct(s.Png);
    if (!s.Png || !s.Info) {
        s.failed = true;
        std::strcpy(s.Message, "out of memory");
    }
}

PngRows::~PngRows()
{
    State& s = *m_State;
    if (s.Png)
        png_destroy_read_struct(&s.Png, s.Info ? &s.Info : nullptr, nullptr);
}

// Each entry into libpng sets the jump target first; an error jumps back
// here with nothing on the stack to unwind.
#define MOZARINA_PNG_GUARD(s)                                                                                          \
    if ((s).failed)                                                                                                    \
        return false;                                                                                                  \
    if (setjmp(png_jmpbuf((s).Png))) {                                                                                 \
        (s).failed = true;                                                                                             \
        return false;                                                                                                  \
    }

namespace {

bool ReadHeader(PngRows::State& s)
{
    MOZARINA_PNG_GUARD(s)
    png_read_info(s.Png, s.Info);
    s.Width = static_cast<int>(png_get_image_width(s.Png, s.Info));
    s.Height = static_cast<int>(png_get_image_height(s.Png, s.Info));
    s.Interlaced = png_get_interlace_type(s.Png, s.Info) != PNG_INTERLACE_NONE;
    s.Opaque = (png_get_color_type(s.Png, s.Info) & PNG_COLOR_MASK_ALPHA) == 0
        && png_get_valid(s.Png, s.Info, PNG_INFO_tRNS) == 0;
    return true;
}

} // namespace

bool PngRows::OpenReader(ByteReader reader, PngStages stages)
{
    State& s = *m_State;
    s.StartOffset = reader.Offset();
    PngInflate::Layout layout;
    if (stages != PngStages::One && PngInflate::Find(reader.Bytes(), reader.Offset(), layout)
        && (stages == PngStages::Two || std::int64_t(layout.Width) * layout.Height >= kPixelsPerThread)) {
        s.Inflate = std::make_unique<PngInflate>(reader.Shared(), layout);
        s.RealLeft = layout.FirstData - reader.Offset();
    }
    s.Reader = std::make_unique<ByteReader>(std::move(reader));
    if (!s.Reader->Bytes().Memory())
        s.Buffer.resize(std::size_t(1) << 16);
    {
        MOZARINA_PNG_GUARD(s)
        png_set_read_fn(s.Png, &s, ReadData);
        // Every chunk's CRC already covers the compressed bytes; zlib's own
        // sum over the inflated ones would cost a tenth of the decoding.
        png_set_option(s.Png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    }
    return ReadHeader(s);
}

bool PngRows::TwoStages() const { return m_State->Inflate != nullptr; }

int PngRows::Width() const { return m_State->Width; }
int PngRows::Height() const { return m_State->Height; }

bool PngRows::HoldsAllData() const { return m_State->Interlaced; }

std::size_t PngRows::HeldBytes() const
{
    return m_State->Interlaced ? std::size_t(m_State->Width) * std::size_t(m_State->Height) * 4 : 0;
}

bool PngRows::Start()
{
    State& s = *m_State;
    MOZARINA_PNG_GUARD(s)
    // Whatever the colour type, 8-bit BGRA: Argb's bytes on a
    // little-endian processor. Opaque 8-bit RGB comes as it is stored.
    s.Rgb = s.Opaque && !s.Interlaced && png_get_color_type(s.Png, s.Info) == PNG_COLOR_TYPE_RGB
        && png_get_bit_depth(s.Png, s.Info) == 8;
    png_set_expand(s.Png);
    png_set_scale_16(s.Png);
    png_set_gray_to_rgb(s.Png);
    if (!s.Rgb) {
        png_set_bgr(s.Png);
        png_set_add_alpha(s.Png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(s.Png);
    png_read_update_info(s.Png, s.Info);
    const std::size_t rowBytes = std::size_t(s.Width) * (s.Rgb ? 3 : 4);
    if (png_get_rowbytes(s.Png, s.Info) != rowBytes)
        png_error(s.Png, "unexpected row layout");
    if (s.Interlaced) {
        s.Whole.resize(rowBytes * std::size_t(s.Height));
        s.RowStarts.resize(std::size_t(s.Height));
        for (std::size_t y = 0; y < s.RowStarts.size(); ++y)
            s.RowStarts[y] = s.Whole.data() + y * rowBytes;
        png_read_image(s.Png, s.RowStarts.data());
        png_read_end(s.Png, nullptr);
        s.Ended = true;
    } else {
        s.Row.resize(rowBytes);
    }
    if (s.Inflate) {
        // The first stage checks the CRCs of the picture data and of the
        // critical chunks after it; what it hands on carries none.
        png_set_crc_action(s.Png, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
        // On one processor the second stage inflates each piece as it
        // needs it: ISA-L is faster than libpng's zlib there too.
        if (UsableCores() >= 2)
            s.Inflate->Start();
    }
    s.Started = true;
    return true;
}

namespace {

// The next row's pixels, decoded into `into` unless the picture is held
// whole; the end of the file is read with the last row, so that data cut
// short or a bad CRC after it shows as damage too.
const png_byte* NextRow(PngRows::State& s, png_bytep into)
{
    const int y = s.NextRow++;
    if (s.Interlaced)
        return s.Whole.data() + std::size_t(y) * std::size_t(s.Width) * 4;
    png_read_row(s.Png, into, nullptr);
    if (s.NextRow == s.Height && !s.Ended) {
        s.Ended = true;
        png_read_end(s.Png, nullptr);
    }
    return into;
}

} // namespace

bool PngRows::ReadRow(Argb* row)
{
    State& s = *m_State;
    if (!s.Started || s.NextRow >= s.Height)
        return false;
    MOZARINA_PNG_GUARD(s)
    // The commonest kind in one pass of our own rather than libpng's two.
    if (s.Rgb) {
        const png_byte* p = NextRow(s, s.Row.data());
        for (int x = 0; x < s.Width; ++x, p += 3)
            row[x] = MakeArgb(p[0], p[1], p[2]);
        return true;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Without alpha the row is decoded in place: there is nothing to compose.
    if (s.Opaque && !s.Interlaced) {
        NextRow(s, reinterpret_cast<png_bytep>(row));
        return true;
    }
    const png_byte* bgra = NextRow(s, s.Row.data());
    std::memcpy(row, bgra, std::size_t(s.Width) * 4);
    for (int x = 0; x < s.Width; ++x) {
        const Argb p = row[x];
        if (ArgbAlpha(p) != 255)
            row[x] = OverWhite(ArgbRed(p), ArgbGreen(p), ArgbBlue(p), ArgbAlpha(p));
    }
#else
    const png_byte* bgra = NextRow(s, s.row.data());
    for (int x = 0; x < s.width; ++x, bgra += 4)
        row[x] = OverWhite(bgra[2], bgra[1], bgra[0], bgra[3]);
#endif
    return true;
}

bool PngRows::SkipRows(int count)
{
    State& s = *m_State;
    if (count <= 0)
        return !s.failed;
    if (!s.Started || count > s.Height - s.NextRow)
        return false;
    MOZARINA_PNG_GUARD(s)
    for (int i = 0; i < count; ++i)
        NextRow(s, s.Row.data());
    return true;
}

std::string PngRows::Error() const
{
    State& s = *m_State;
    if (!s.Inflate || !s.failed)
        return std::string(s.Message);
    // Two stages fail where one does, but not always first with the same
    // complaint: the reason is one stage's.
    if (!s.OneStageError) {
        PngRows one;
        ByteReader reader(s.Reader->Shared());
        reader.Skip(s.StartOffset);
        const bool read
            = one.OpenReader(std::move(reader), PngStages::One) && one.Start() && one.SkipRows(one.Height());
        s.OneStageError = read ? std::string(s.Message) : one.Error();
    }
    return *s.OneStageError;
}

double PngPassCost(std::int64_t, std::int64_t) { return 1.0; }

} // namespace mozarina
