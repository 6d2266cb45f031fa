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
        : m_BlocksPerRow(blocksPerRow)
        , m_MaxAccess(maxAccess)
        , m_Rows(rows)
    {
    }
    ~HeldBlocks()
    {
        if (m_Memory != MAP_FAILED)
            munmap(m_Memory, m_Bytes);
    }
    HeldBlocks(const HeldBlocks&) = delete;
    HeldBlocks& operator=(const HeldBlocks&) = delete;

    bool Realize()
    {
        if (m_Memory != MAP_FAILED)
            return true;
        m_Bytes = std::max<std::size_t>(1, std::size_t(m_BlocksPerRow) * m_Rows.size() * sizeof(JBLOCK));
        m_Memory = mmap(nullptr, m_Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_Memory == MAP_FAILED)
            return false;
        madvise(m_Memory, m_Bytes, MADV_HUGEPAGE);
        for (std::size_t y = 0; y < m_Rows.size(); ++y)
            m_Rows[y] = static_cast<JBLOCKROW>(m_Memory) + y * m_BlocksPerRow;
        return true;
    }
    JBLOCKARRAY Rows(JDIMENSION first, JDIMENSION count)
    {
        if (m_Memory == MAP_FAILED || count > m_MaxAccess || std::size_t(first) + count > m_Rows.size())
            return nullptr;
        return m_Rows.data() + first;
    }

private:
    JDIMENSION m_BlocksPerRow;
    JDIMENSION m_MaxAccess;
    std::vector<JBLOCKROW> m_Rows;
    void* m_Memory = MAP_FAILED;
    std::size_t m_Bytes = 0;
};

} // namespace

struct JpegRows::State {
    jpeg_decompress_struct Info {};
    jpeg_error_mgr Errors {};
    jpeg_progress_mgr Progress {};
    std::jmp_buf Jump {};
    bool Created = false;
    bool failed = false;
    bool Cmyk = false;
    bool InvertedCmyk = false;
    bool MultipleScans = false;
    bool Skipped = false;
    int MostScans = kMostJpegScans;
    std::vector<Argb> Dropped; // a row decoded only to be passed over
    std::vector<JSAMPLE> CmykRow;
    // The bytes when read through a file rather than taken from memory.
    std::unique_ptr<ByteReader> Reader;
    std::vector<JOCTET> Buffer;
    jpeg_source_mgr Source {};
    // libjpeg's own handling of what HeldBlocks stands in for.
    jpeg_memory_mgr LibjpegMemory {};
    std::vector<std::unique_ptr<HeldBlocks>> Blocks;
    char Message[JMSG_LENGTH_MAX] = {};
};

namespace {

JpegRows::State* StateOf(j_common_ptr info) { return static_cast<JpegRows::State*>(info->client_data); }

[[noreturn]] void OnError(j_common_ptr info)
{
    JpegRows::State* s = StateOf(info);
    info->err->format_message(info, s->Message);
    std::longjmp(s->Jump, 1);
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
    if (d->input_scan_number > s->MostScans) {
        std::snprintf(s->Message, sizeof s->Message, "more than %d scans", s->MostScans);
        std::longjmp(s->Jump, 1);
    }
}

jvirt_barray_ptr RequestBlocks(
    j_common_ptr info, int pool, boolean, JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess)
{
    // libjpeg asks for them for one picture only, freed with it.
    if (pool != JPOOL_IMAGE)
        ERREXIT1(info, JERR_BAD_POOL_ID, pool);
    auto& blocks = StateOf(info)->Blocks;
    blocks.push_back(std::make_unique<HeldBlocks>(blocksPerRow, rows, maxAccess));
    return reinterpret_cast<jvirt_barray_ptr>(blocks.back().get());
}

void RealizeArrays(j_common_ptr info)
{
    JpegRows::State* s = StateOf(info);
    s->LibjpegMemory.realize_virt_arrays(info);
    for (auto& b : s->Blocks)
        if (!b->Realize())
            ERREXIT1(info, JERR_OUT_OF_MEMORY, 4);
}

JBLOCKARRAY AccessBlocks(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean)
{
    JBLOCKARRAY rows = reinterpret_cast<HeldBlocks*>(array)->Rows(first, count);
    if (!rows)
        ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    return rows;
}

void FreePool(j_common_ptr info, int pool)
{
    JpegRows::State* s = StateOf(info);
    if (pool == JPOOL_IMAGE)
        s->Blocks.clear();
    s->LibjpegMemory.free_pool(info, pool);
}

void Destroy(j_common_ptr info)
{
    JpegRows::State* s = StateOf(info);
    s->Blocks.clear();
    s->LibjpegMemory.self_destruct(info);
}

} // namespace

int MostJpegScans(std::int64_t blocks)
{
    const std::int64_t most = blocks > 0 ? kMostJpegScanBlocks / blocks : kMostJpegScans;
    return int(std::clamp<std::int64_t>(most, kJpegScansAlwaysAllowed, kMostJpegScans));
}

JpegRows::JpegRows()
    : m_State(std::make_unique<State>())
{
    State& s = *m_State;
    s.Info.err = jpeg_std_error(&s.Errors);
    s.Errors.error_exit = OnError;
    s.Errors.emit_message = OnMessage;
    s.Info.client_data = &s;
    jpeg_create_decompress(&s.Info);
    s.Created = true;
    s.LibjpegMemory = *s.Info.mem;
    s.Info.mem->request_virt_barray = RequestBlocks;
    s.Info.mem->realize_virt_arrays = RealizeArrays;
    s.Info.mem->access_virt_barray = AccessBlocks;
    s.Info.mem->free_pool = FreePool;
    s.Info.mem->self_destruct = Destroy;
    // Set after creating, which clears it.
    s.Progress.progress_monitor = OnProgress;
    s.Info.progress = &s.Progress;
}

JpegRows::~JpegRows()
{
    if (m_State->Created)
        jpeg_destroy_decompress(&m_State->Info);
}

// Each entry into libjpeg sets the jump target first; an error jumps back
// here with nothing on the stack to unwind.
#define MOZARINA_JPEG_GUARD(s)                                                                                         \
    if ((s).failed)                                                                                                    \
        return false;                                                                                                  \
    if (setjmp((s).Jump)) {                                                                                            \
        (s).failed = true;                                                                                             \
        return false;                                                                                                  \
    }

namespace {

bool ReadHeader(JpegRows::State& s)
{
    MOZARINA_JPEG_GUARD(s)
    jpeg_read_header(&s.Info, TRUE);
    s.Cmyk = s.Info.jpeg_color_space == JCS_CMYK || s.Info.jpeg_color_space == JCS_YCCK;
    // Adobe writes CMYK inverted (0 = full ink).
    s.InvertedCmyk = s.Cmyk && s.Info.saw_Adobe_marker;
    if (s.Cmyk) {
        s.Info.out_color_space = JCS_CMYK;
    } else {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        s.Info.out_color_space = JCS_EXT_BGRA;
#else
        s.info.out_color_space = JCS_EXT_ARGB;
#endif
    }
    s.Info.dct_method = JDCT_ISLOW;
    s.Info.do_fancy_upsampling = TRUE;
    s.Info.scale_num = 1;
    s.Info.scale_denom = 1;
    std::int64_t blocks = 0;
    for (int c = 0; c < s.Info.num_components; ++c)
        blocks += std::int64_t(s.Info.comp_info[c].width_in_blocks) * s.Info.comp_info[c].height_in_blocks;
    s.MostScans = MostJpegScans(blocks);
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
    const std::int64_t n = s->Reader->Read(s->Buffer.data(), s->Buffer.size());
    if (n <= 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        s->Buffer[0] = 0xFF;
        s->Buffer[1] = JPEG_EOI;
        s->Source.bytes_in_buffer = 2;
    } else {
        s->Source.bytes_in_buffer = static_cast<size_t>(n);
    }
    s->Source.next_input_byte = s->Buffer.data();
    return TRUE;
}

void SkipData(j_decompress_ptr info, long count)
{
    JpegRows::State* s = StateOf(reinterpret_cast<j_common_ptr>(info));
    if (count <= 0)
        return;
    const size_t n = static_cast<size_t>(count);
    if (n <= s->Source.bytes_in_buffer) {
        s->Source.next_input_byte += n;
        s->Source.bytes_in_buffer -= n;
        return;
    }
    s->Reader->Skip(static_cast<std::int64_t>(n - s->Source.bytes_in_buffer));
    s->Source.bytes_in_buffer = 0;
}

void TermSource(j_decompress_ptr) { }

} // namespace

bool JpegRows::OpenReader(ByteReader reader)
{
    if (const unsigned char* data = reader.Bytes().Memory()) {
        const std::int64_t size = reader.Bytes().Size();
        const std::int64_t at = std::min(reader.Offset(), size);
        return OpenMemory(data + at, static_cast<std::size_t>(size - at));
    }
    State& s = *m_State;
    s.Reader = std::make_unique<ByteReader>(std::move(reader));
    s.Buffer.resize(std::size_t(1) << 16);
    s.Source.init_source = InitSource;
    s.Source.fill_input_buffer = FillBuffer;
    s.Source.skip_input_data = SkipData;
    s.Source.resync_to_restart = jpeg_resync_to_restart;
    s.Source.term_source = TermSource;
    s.Info.src = &s.Source;
    return ReadHeader(s);
}

bool JpegRows::OpenMemory(const unsigned char* data, std::size_t size)
{
    State& s = *m_State;
    {
        MOZARINA_JPEG_GUARD(s)
        jpeg_mem_src(&s.Info, data, static_cast<unsigned long>(size));
    }
    return ReadHeader(s);
}

int JpegRows::Width() const { return static_cast<int>(m_State->Info.image_width); }
int JpegRows::Height() const { return static_cast<int>(m_State->Info.image_height); }
int JpegRows::RowStep() const { return std::max(1, m_State->Info.max_v_samp_factor) * DCTSIZE; }

bool JpegRows::Start()
{
    State& s = *m_State;
    MOZARINA_JPEG_GUARD(s)
    jpeg_start_decompress(&s.Info);
    s.MultipleScans = jpeg_has_multiple_scans(&s.Info);
    if (s.Cmyk)
        s.CmykRow.resize(static_cast<size_t>(s.Info.output_width) * 4);
    return true;
}

bool JpegRows::ReadRow(Argb* row)
{
    State& s = *m_State;
    MOZARINA_JPEG_GUARD(s)
    if (s.Info.output_scanline >= s.Info.output_height)
        return false;
    JSAMPROW target = s.Cmyk ? s.CmykRow.data() : reinterpret_cast<JSAMPROW>(row);
    jpeg_read_scanlines(&s.Info, &target, 1);
    if (s.Cmyk) {
        const JSAMPLE* p = s.CmykRow.data();
        for (JDIMENSION x = 0; x < s.Info.output_width; ++x, p += 4) {
            int c = p[0], m = p[1], y = p[2], k = p[3];
            if (!s.InvertedCmyk) {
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

bool JpegRows::SkipRows(int count)
{
    State& s = *m_State;
    if (count <= 0)
        return !s.failed;
    if (s.failed || s.Info.output_scanline + JDIMENSION(count) > s.Info.output_height)
        return false;
    // libjpeg-turbo (2.1) gives wrong rows after a second skip within one
    // picture, while one skip from the top is exact: later rows to pass
    // over are decoded and dropped.
    if (s.Info.output_scanline == 0 && !s.Skipped) {
        MOZARINA_JPEG_GUARD(s)
        s.Skipped = true;
        return jpeg_skip_scanlines(&s.Info, JDIMENSION(count)) == JDIMENSION(count);
    }
    s.Dropped.resize(s.Info.output_width);
    for (int i = 0; i < count; ++i)
        if (!ReadRow(s.Dropped.data()))
            return false;
    return true;
}

bool JpegRows::HoldsAllData() const { return m_State->MultipleScans; }

std::size_t JpegRows::HeldBytes() const
{
    const jpeg_decompress_struct& info = m_State->Info;
    if (m_State->failed || !jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info)))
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

std::string JpegRows::Error() const { return std::string(m_State->Message); }

double JpegPassCost(std::int64_t bytes, std::int64_t pixels)
{
    const double ratio = pixels > 0 ? 6.0 * double(bytes) / double(pixels) : 0.0;
    return ratio / (ratio + 1.0);
}

} // namespace mozarina
