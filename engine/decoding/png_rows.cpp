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
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool failed = false;
    bool started = false;
    bool ended = false;
    int width = 0;
    int height = 0;
    int nextRow = 0;
    bool interlaced = false;
    bool opaque = false; // no alpha channel and no tRNS: every pixel comes out opaque
    bool rgb = false; // opaque 8-bit RGB, read as it is stored
    std::vector<png_byte> row; // one row as libpng gives it
    std::vector<png_byte> whole; // every row of an interlaced picture
    std::vector<png_bytep> rowStarts; // into `whole`
    std::unique_ptr<ByteReader> reader;
    // libpng asks for a few bytes at a time (a chunk's length, its data in
    // 8 KiB, its CRC): a file is read ahead in bigger pieces (bytes in
    // memory are taken straight).
    std::vector<png_byte> buffer;
    std::size_t bufferAt = 0;
    std::size_t bufferEnd = 0;
    // The first stage of two, and the bytes before its data, read here.
    std::unique_ptr<PngInflate> inflate;
    std::int64_t realLeft = 0;
    std::int64_t startOffset = 0;
    std::optional<std::string> oneStageError; // the reason a failure of two stages is given
    char message[160] = {};
};

namespace {

PngRows::State* StateOf(png_structp png) { return static_cast<PngRows::State*>(png_get_error_ptr(png)); }

[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
    PngRows::State* s = StateOf(png);
    std::strncpy(s->message, message, sizeof s->message - 1);
    png_longjmp(png, 1);
}

// libpng would write its warnings (a bad ancillary chunk, which it drops)
// to standard error; they leave the pixels as they are.
void OnWarning(png_structp, png_const_charp) { }

// Some of the next `count` bytes into `to`; none is damage.
std::size_t ReadSome(png_structp png, ByteReader& reader, png_bytep to, std::size_t count)
{
    const std::int64_t n = reader.read(to, count);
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
        const std::size_t want = s.inflate ? std::min<std::size_t>(count, std::size_t(s.realLeft)) : count;
        if (s.inflate && want == 0) {
            // The first stage's data; it tells what cut it short.
            n = s.inflate->read(to, count);
            if (n == 0)
                png_error(png, "picture data cut short");
        } else if (s.buffer.empty()) {
            n = ReadSome(png, *s.reader, to, want);
        } else {
            if (s.bufferAt == s.bufferEnd) {
                s.bufferEnd = ReadSome(png, *s.reader, s.buffer.data(), s.buffer.size());
                s.bufferAt = 0;
            }
            n = std::min(want, s.bufferEnd - s.bufferAt);
            std::memcpy(to, s.buffer.data() + s.bufferAt, n);
            s.bufferAt += n;
        }
        if (s.inflate && s.realLeft > 0)
            s.realLeft -= std::int64_t(std::min(n, want));
        to += n;
        count -= n;
    }
}

} // namespace

PngRows::PngRows()
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.png)
        s.info = png_create_info_struct(s.png);
    if (!s.png || !s.info) {
        s.failed = true;
        std::strcpy(s.message, "out of memory");
    }
}

PngRows::~PngRows()
{
    State& s = *m_state;
    if (s.png)
        png_destroy_read_struct(&s.png, s.info ? &s.info : nullptr, nullptr);
}

// Each entry into libpng sets the jump target first; an error jumps back
// here with nothing on the stack to unwind.
#define MOZARINA_PNG_GUARD(s)                                                                                          \
    if ((s).failed)                                                                                                    \
        return false;                                                                                                  \
    if (setjmp(png_jmpbuf((s).png))) {                                                                                 \
        (s).failed = true;                                                                                             \
        return false;                                                                                                  \
    }

namespace {

bool ReadHeader(PngRows::State& s)
{
    MOZARINA_PNG_GUARD(s)
    png_read_info(s.png, s.info);
    s.width = static_cast<int>(png_get_image_width(s.png, s.info));
    s.height = static_cast<int>(png_get_image_height(s.png, s.info));
    s.interlaced = png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE;
    s.opaque = (png_get_color_type(s.png, s.info) & PNG_COLOR_MASK_ALPHA) == 0
        && png_get_valid(s.png, s.info, PNG_INFO_tRNS) == 0;
    return true;
}

} // namespace

bool PngRows::openReader(ByteReader reader, PngStages stages)
{
    State& s = *m_state;
    s.startOffset = reader.offset();
    PngInflate::Layout layout;
    if (stages != PngStages::One && PngInflate::Find(reader.bytes(), reader.offset(), layout)
        && (stages == PngStages::Two
            || (std::int64_t(layout.width) * layout.height >= kPixelsPerThread && UsableCores() >= 2))) {
        s.inflate = std::make_unique<PngInflate>(reader.shared(), layout);
        s.realLeft = layout.firstData - reader.offset();
    }
    s.reader = std::make_unique<ByteReader>(std::move(reader));
    if (!s.reader->bytes().memory())
        s.buffer.resize(std::size_t(1) << 16);
    {
        MOZARINA_PNG_GUARD(s)
        png_set_read_fn(s.png, &s, ReadData);
        // Every chunk's CRC already covers the compressed bytes; zlib's own
        // sum over the inflated ones would cost a tenth of the decoding.
        png_set_option(s.png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    }
    return ReadHeader(s);
}

bool PngRows::twoStages() const { return m_state->inflate != nullptr; }

int PngRows::width() const { return m_state->width; }
int PngRows::height() const { return m_state->height; }

bool PngRows::holdsAllData() const { return m_state->interlaced; }

std::size_t PngRows::heldBytes() const
{
    return m_state->interlaced ? std::size_t(m_state->width) * std::size_t(m_state->height) * 4 : 0;
}

bool PngRows::start()
{
    State& s = *m_state;
    MOZARINA_PNG_GUARD(s)
    // Whatever the colour type, 8-bit BGRA: Argb's bytes on a
    // little-endian processor. Opaque 8-bit RGB comes as it is stored.
    s.rgb = s.opaque && !s.interlaced && png_get_color_type(s.png, s.info) == PNG_COLOR_TYPE_RGB
        && png_get_bit_depth(s.png, s.info) == 8;
    png_set_expand(s.png);
    png_set_scale_16(s.png);
    png_set_gray_to_rgb(s.png);
    if (!s.rgb) {
        png_set_bgr(s.png);
        png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(s.png);
    png_read_update_info(s.png, s.info);
    const std::size_t rowBytes = std::size_t(s.width) * (s.rgb ? 3 : 4);
    if (png_get_rowbytes(s.png, s.info) != rowBytes)
        png_error(s.png, "unexpected row layout");
    if (s.interlaced) {
        s.whole.resize(rowBytes * std::size_t(s.height));
        s.rowStarts.resize(std::size_t(s.height));
        for (std::size_t y = 0; y < s.rowStarts.size(); ++y)
            s.rowStarts[y] = s.whole.data() + y * rowBytes;
        png_read_image(s.png, s.rowStarts.data());
        png_read_end(s.png, nullptr);
        s.ended = true;
    } else {
        s.row.resize(rowBytes);
    }
    if (s.inflate) {
        // The first stage checks the CRCs of the picture data and of the
        // critical chunks after it; what it hands on carries none.
        png_set_crc_action(s.png, PNG_CRC_QUIET_USE, PNG_CRC_NO_CHANGE);
        s.inflate->start();
    }
    s.started = true;
    return true;
}

namespace {

// The next row's pixels, decoded into `into` unless the picture is held
// whole; the end of the file is read with the last row, so that data cut
// short or a bad CRC after it shows as damage too.
const png_byte* NextRow(PngRows::State& s, png_bytep into)
{
    const int y = s.nextRow++;
    if (s.interlaced)
        return s.whole.data() + std::size_t(y) * std::size_t(s.width) * 4;
    png_read_row(s.png, into, nullptr);
    if (s.nextRow == s.height && !s.ended) {
        s.ended = true;
        png_read_end(s.png, nullptr);
    }
    return into;
}

} // namespace

bool PngRows::readRow(Argb* row)
{
    State& s = *m_state;
    if (!s.started || s.nextRow >= s.height)
        return false;
    MOZARINA_PNG_GUARD(s)
    // The commonest kind in one pass of our own rather than libpng's two.
    if (s.rgb) {
        const png_byte* p = NextRow(s, s.row.data());
        for (int x = 0; x < s.width; ++x, p += 3)
            row[x] = MakeArgb(p[0], p[1], p[2]);
        return true;
    }
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Without alpha the row is decoded in place: there is nothing to compose.
    if (s.opaque && !s.interlaced) {
        NextRow(s, reinterpret_cast<png_bytep>(row));
        return true;
    }
    const png_byte* bgra = NextRow(s, s.row.data());
    std::memcpy(row, bgra, std::size_t(s.width) * 4);
    for (int x = 0; x < s.width; ++x) {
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

bool PngRows::skipRows(int count)
{
    State& s = *m_state;
    if (count <= 0)
        return !s.failed;
    if (!s.started || count > s.height - s.nextRow)
        return false;
    MOZARINA_PNG_GUARD(s)
    for (int i = 0; i < count; ++i)
        NextRow(s, s.row.data());
    return true;
}

std::string PngRows::error() const
{
    State& s = *m_state;
    if (!s.inflate || !s.failed)
        return std::string(s.message);
    // Two stages fail where one does, but not always first with the same
    // complaint: the reason is one stage's.
    if (!s.oneStageError) {
        PngRows one;
        ByteReader reader(s.reader->shared());
        reader.skip(s.startOffset);
        const bool read
            = one.openReader(std::move(reader), PngStages::One) && one.start() && one.skipRows(one.height());
        s.oneStageError = read ? std::string(s.message) : one.error();
    }
    return *s.oneStageError;
}

double PngPassCost(std::int64_t, std::int64_t) { return 1.0; }

} // namespace mozarina
