// A JPEG decoded row by row through libjpeg-turbo, and its pass cost.
#include "jpeg_rows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <sys/mman.h>
#include <vector>
// jpeglib.h needs size_t and FILE declared first; jerror.h needs
// jpeglib.h's configuration to name the arithmetic decoder's messages.
#include <jpeglib.h>

#include <jerror.h>

namespace mozarina {

namespace {

// The coefficients of a picture of several scans, held for the whole
// decoding in place of libjpeg's own arrays: mapped, so they come zeroed,
// and on huge pages where the system gives them, which spares most of the
// page faults of the tens of megabytes a big picture touches (a tenth of
// its decoding time).
class HeldBlocks {
public:
    HeldBlocks(JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess)
        : m_blocksPerRow(blocksPerRow)
        , m_maxAccess(maxAccess)
        , m_rows(rows)
    {
    }
    ~HeldBlocks()
    {
        if (m_memory != MAP_FAILED)
            munmap(m_memory, m_bytes);
    }
    HeldBlocks(const HeldBlocks&) = delete;
    HeldBlocks& operator=(const HeldBlocks&) = delete;

    bool realize()
    {
        if (m_memory != MAP_FAILED)
            return true;
        m_bytes = std::max<std::size_t>(1, std::size_t(m_blocksPerRow) * m_rows.size() * sizeof(JBLOCK));
        m_memory = mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_memory == MAP_FAILED)
            return false;
        madvise(m_memory, m_bytes, MADV_HUGEPAGE);
        for (std::size_t y = 0; y < m_rows.size(); ++y)
            m_rows[y] = static_cast<JBLOCKROW>(m_memory) + y * m_blocksPerRow;
        return true;
    }
    JBLOCKARRAY rows(JDIMENSION first, JDIMENSION count)
    {
        if (m_memory == MAP_FAILED || count > m_maxAccess || std::size_t(first) + count > m_rows.size())
            return nullptr;
        return m_rows.data() + first;
    }

private:
    JDIMENSION m_blocksPerRow;
    JDIMENSION m_maxAccess;
    std::vector<JBLOCKROW> m_rows;
    void* m_memory = MAP_FAILED;
    std::size_t m_bytes = 0;
};

} // namespace

struct JpegRows::State {
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    jpeg_progress_mgr progress {};
    std::jmp_buf jump {};
    bool created = false;
    bool failed = false;
    bool cmyk = false;
    bool invertedCmyk = false;
    bool multipleScans = false;
    bool skipped = false;
    int mostScans = kMostJpegScans;
    std::vector<Argb> dropped; // a row decoded only to be passed over
    std::vector<JSAMPLE> cmykRow;
    // The bytes when read through a file rather than taken from memory.
    std::unique_ptr<ByteReader> reader;
    std::vector<JOCTET> buffer;
    jpeg_source_mgr source {};
    // libjpeg's own handling of what HeldBlocks stands in for.
    jpeg_memory_mgr libjpegMemory {};
    std::vector<std::unique_ptr<HeldBlocks>> blocks;
    char message[JMSG_LENGTH_MAX] = {};
};

namespace {

JpegRows::State* StateOf(j_common_ptr info) { return static_cast<JpegRows::State*>(info->client_data); }

[[noreturn]] void OnError(j_common_ptr info)
{
    JpegRows::State* s = StateOf(info);
    info->err->format_message(info, s->message);
    std::longjmp(s->jump, 1);
}

// Where data is missing or does not decode, libjpeg makes up gray rows or
// leaves coefficients out with a warning; such a picture is damaged, not a
// picture to convert. The other warnings (stray bytes between segments,
// common in camera files; an unknown JFIF revision; a bad colour profile,
// which is not used) leave the pixels whole and are let through.
void OnMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return;
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        OnError(info);
    default:
        return;
    }
}

// Every scan passes over the whole picture, so the cost of a picture of
// many scans follows a count chosen by whoever made the file, not its
// pixels. Real encoders write about ten; a file with far more is refused
// as soon as its scans are counted.
void OnProgress(j_common_ptr info)
{
    const auto* d = reinterpret_cast<j_decompress_ptr>(info);
    JpegRows::State* s = StateOf(info);
    if (d->input_scan_number > s->mostScans) {
        std::snprintf(s->message, sizeof s->message, "more than %d scans", s->mostScans);
        std::longjmp(s->jump, 1);
    }
}

jvirt_barray_ptr RequestBlocks(
    j_common_ptr info, int pool, boolean, JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess)
{
    // libjpeg asks for them for one picture only, freed with it.
    if (pool != JPOOL_IMAGE)
        ERREXIT1(info, JERR_BAD_POOL_ID, pool);
    auto& blocks = StateOf(info)->blocks;
    blocks.push_back(std::make_unique<HeldBlocks>(blocksPerRow, rows, maxAccess));
    return reinterpret_cast<jvirt_barray_ptr>(blocks.back().get());
}

void RealizeArrays(j_common_ptr info)
{
    JpegRows::State* s = StateOf(info);
    s->libjpegMemory.realize_virt_arrays(info);
    for (auto& b : s->blocks)
        if (!b->realize())
            ERREXIT1(info, JERR_OUT_OF_MEMORY, 4);
}

JBLOCKARRAY AccessBlocks(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean)
{
    JBLOCKARRAY rows = reinterpret_cast<HeldBlocks*>(array)->rows(first, count);
    if (!rows)
        ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    return rows;
}

void FreePool(j_common_ptr info, int pool)
{
    JpegRows::State* s = StateOf(info);
    if (pool == JPOOL_IMAGE)
        s->blocks.clear();
    s->libjpegMemory.free_pool(info, pool);
}

void Destroy(j_common_ptr info)
{
    JpegRows::State* s = StateOf(info);
    s->blocks.clear();
    s->libjpegMemory.self_destruct(info);
}

} // namespace

int MostJpegScans(std::int64_t blocks)
{
    const std::int64_t most = blocks > 0 ? kMostJpegScanBlocks / blocks : kMostJpegScans;
    return int(std::clamp<std::int64_t>(most, kJpegScansAlwaysAllowed, kMostJpegScans));
}

JpegRows::JpegRows()
    : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    s.info.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = OnError;
    s.errors.emit_message = OnMessage;
    s.info.client_data = &s;
    jpeg_create_decompress(&s.info);
    s.created = true;
    s.libjpegMemory = *s.info.mem;
    s.info.mem->request_virt_barray = RequestBlocks;
    s.info.mem->realize_virt_arrays = RealizeArrays;
    s.info.mem->access_virt_barray = AccessBlocks;
    s.info.mem->free_pool = FreePool;
    s.info.mem->self_destruct = Destroy;
    // Set after creating, which clears it.
    s.progress.progress_monitor = OnProgress;
    s.info.progress = &s.progress;
}

JpegRows::~JpegRows()
{
    if (m_state->created)
        jpeg_destroy_decompress(&m_state->info);
}

// Each entry into libjpeg sets the jump target first; an error jumps back
// here with nothing on the stack to unwind.
#define MOZARINA_JPEG_GUARD(s)                                                                                         \
    if ((s).failed)                                                                                                    \
        return false;                                                                                                  \
    if (setjmp((s).jump)) {                                                                                            \
        (s).failed = true;                                                                                             \
        return false;                                                                                                  \
    }

namespace {

bool ReadHeader(JpegRows::State& s)
{
    MOZARINA_JPEG_GUARD(s)
    jpeg_read_header(&s.info, TRUE);
    s.cmyk = s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK;
    // Adobe writes CMYK inverted (0 = full ink).
    s.invertedCmyk = s.cmyk && s.info.saw_Adobe_marker;
    if (s.cmyk) {
        s.info.out_color_space = JCS_CMYK;
    } else {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        s.info.out_color_space = JCS_EXT_BGRA;
#else
        s.info.out_color_space = JCS_EXT_ARGB;
#endif
    }
    s.info.dct_method = JDCT_ISLOW;
    s.info.do_fancy_upsampling = TRUE;
    s.info.scale_num = 1;
    s.info.scale_denom = 1;
    std::int64_t blocks = 0;
    for (int c = 0; c < s.info.num_components; ++c)
        blocks += std::int64_t(s.info.comp_info[c].width_in_blocks) * s.info.comp_info[c].height_in_blocks;
    s.mostScans = MostJpegScans(blocks);
    return true;
}

} // namespace

namespace {

// libjpeg's source over a ByteReader, a buffer at a time. The end of the
// data, or a read error, gives libjpeg an end marker and its own warning
// of data that ended early, which OnMessage turns into damage.
void InitSource(j_decompress_ptr) { }

boolean FillBuffer(j_decompress_ptr info)
{
    JpegRows::State* s = StateOf(reinterpret_cast<j_common_ptr>(info));
    const std::int64_t n = s->reader->read(s->buffer.data(), s->buffer.size());
    if (n <= 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        s->source.bytes_in_buffer = 2;
    } else {
        s->source.bytes_in_buffer = static_cast<size_t>(n);
    }
    s->source.next_input_byte = s->buffer.data();
    return TRUE;
}

void SkipData(j_decompress_ptr info, long count)
{
    JpegRows::State* s = StateOf(reinterpret_cast<j_common_ptr>(info));
    if (count <= 0)
        return;
    const size_t n = static_cast<size_t>(count);
    if (n <= s->source.bytes_in_buffer) {
        s->source.next_input_byte += n;
        s->source.bytes_in_buffer -= n;
        return;
    }
    s->reader->skip(static_cast<std::int64_t>(n - s->source.bytes_in_buffer));
    s->source.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) { }

} // namespace

bool JpegRows::openReader(ByteReader reader)
{
    if (const unsigned char* data = reader.bytes().memory()) {
        const std::int64_t size = reader.bytes().size();
        const std::int64_t at = std::min(reader.offset(), size);
        return openMemory(data + at, static_cast<std::size_t>(size - at));
    }
    State& s = *m_state;
    s.reader = std::make_unique<ByteReader>(std::move(reader));
    s.buffer.resize(std::size_t(1) << 16);
    s.source.init_source = InitSource;
    s.source.fill_input_buffer = FillBuffer;
    s.source.skip_input_data = SkipData;
    s.source.resync_to_restart = jpeg_resync_to_restart;
    s.source.term_source = TermSource;
    s.info.src = &s.source;
    return ReadHeader(s);
}

bool JpegRows::openMemory(const unsigned char* data, std::size_t size)
{
    State& s = *m_state;
    {
        MOZARINA_JPEG_GUARD(s)
        jpeg_mem_src(&s.info, data, static_cast<unsigned long>(size));
    }
    return ReadHeader(s);
}

int JpegRows::width() const { return static_cast<int>(m_state->info.image_width); }
int JpegRows::height() const { return static_cast<int>(m_state->info.image_height); }
int JpegRows::rowStep() const { return std::max(1, m_state->info.max_v_samp_factor) * DCTSIZE; }

bool JpegRows::start()
{
    State& s = *m_state;
    MOZARINA_JPEG_GUARD(s)
    jpeg_start_decompress(&s.info);
    s.multipleScans = jpeg_has_multiple_scans(&s.info);
    if (s.cmyk)
        s.cmykRow.resize(static_cast<size_t>(s.info.output_width) * 4);
    return true;
}

bool JpegRows::readRow(Argb* row)
{
    State& s = *m_state;
    MOZARINA_JPEG_GUARD(s)
    if (s.info.output_scanline >= s.info.output_height)
        return false;
    JSAMPROW target = s.cmyk ? s.cmykRow.data() : reinterpret_cast<JSAMPROW>(row);
    jpeg_read_scanlines(&s.info, &target, 1);
    if (s.cmyk) {
        const JSAMPLE* p = s.cmykRow.data();
        for (JDIMENSION x = 0; x < s.info.output_width; ++x, p += 4) {
            int c = p[0], m = p[1], y = p[2], k = p[3];
            if (!s.invertedCmyk) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            row[x] = MakeArgb(unsigned(c * k + 127) / 255, unsigned(m * k + 127) / 255, unsigned(y * k + 127) / 255);
        }
    }
    return true;
}

bool JpegRows::skipRows(int count)
{
    State& s = *m_state;
    if (count <= 0)
        return !s.failed;
    if (s.failed || s.info.output_scanline + JDIMENSION(count) > s.info.output_height)
        return false;
    // libjpeg-turbo (2.1) gives wrong rows after a second skip within one
    // picture, while one skip from the top is exact: later rows to pass
    // over are decoded and dropped.
    if (s.info.output_scanline == 0 && !s.skipped) {
        MOZARINA_JPEG_GUARD(s)
        s.skipped = true;
        return jpeg_skip_scanlines(&s.info, JDIMENSION(count)) == JDIMENSION(count);
    }
    s.dropped.resize(s.info.output_width);
    for (int i = 0; i < count; ++i)
        if (!readRow(s.dropped.data()))
            return false;
    return true;
}

bool JpegRows::holdsAllData() const { return m_state->multipleScans; }

std::size_t JpegRows::heldBytes() const
{
    const jpeg_decompress_struct& info = m_state->info;
    if (m_state->failed || !jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info)))
        return 0;
    // As libjpeg sizes its coefficient buffer: whole sampling units of
    // blocks for each component.
    std::size_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        auto roundUp = [](JDIMENSION n, int unit) {
            return (std::size_t(n) + std::size_t(unit) - 1) / std::size_t(unit) * std::size_t(unit);
        };
        bytes += roundUp(component.width_in_blocks, component.h_samp_factor)
            * roundUp(component.height_in_blocks, component.v_samp_factor) * sizeof(JBLOCK);
    }
    return bytes;
}

std::string JpegRows::error() const { return std::string(m_state->message); }

double JpegPassCost(std::int64_t bytes, std::int64_t pixels)
{
    const double ratio = pixels > 0 ? 6.0 * double(bytes) / double(pixels) : 0.0;
    return ratio / (ratio + 1.0);
}

} // namespace mozarina
