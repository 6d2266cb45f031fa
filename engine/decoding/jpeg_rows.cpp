// A JPEG decoded row by row through libjpeg-turbo, and its pass cost.
#include "jpeg_rows.h"

#include "jpeg_row_starts.h"
#include "jpeg_scans.h"

#include "platform/bands.h"

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <system_error>
#include <thread>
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
    HeldBlocks(int component, JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess)
        : Component(component)
        , m_BlocksPerRow(blocksPerRow)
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

    // Whether another decoder of the same picture asks for the same.
    bool Fits(JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess) const
    {
        return blocksPerRow == m_BlocksPerRow && rows == m_Rows.size() && maxAccess == m_MaxAccess;
    }

    const int Component; // the frame's component, as libjpeg asks for them in turn

private:
    JDIMENSION m_BlocksPerRow;
    JDIMENSION m_MaxAccess;
    std::vector<JBLOCKROW> m_Rows;
    void* m_Memory = MAP_FAILED;
    std::size_t m_Bytes = 0;
};

// Where data is missing or does not decode, libjpeg makes up gray rows or
// leaves coefficients out with a warning; such a picture is damaged, not a
// picture to convert. The other warnings (stray bytes between segments,
// common in camera files; an unknown JFIF revision; a bad colour profile,
// which is not used) leave the pixels whole and are let through.
bool IsDamage(int warning)
{
    switch (warning) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_NOT_SEQUENTIAL:
        return true;
    default:
        return false;
    }
}

std::size_t CoefficientBytes(const jpeg_decompress_struct& info)
{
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

// libjpeg's source over pieces of bytes in memory read one after another,
// then an end marker.
struct PieceSource {
    jpeg_source_mgr Source {}; // first, so that libjpeg's pointer to it leads here
    std::vector<JpegByteRange> Pieces;
    const unsigned char* Data = nullptr;
    std::size_t Next = 0;
    bool Ended = false;

    static PieceSource& Of(j_decompress_ptr info) { return *reinterpret_cast<PieceSource*>(info->src); }
    static void Init(j_decompress_ptr) { }
    static void Term(j_decompress_ptr) { }
    static boolean Fill(j_decompress_ptr info)
    {
        static const JOCTET kEnd[] = { 0xFF, JPEG_EOI };
        PieceSource& s = Of(info);
        while (s.Next < s.Pieces.size()) {
            const JpegByteRange piece = s.Pieces[s.Next++];
            if (piece.End > piece.Begin) {
                s.Source.next_input_byte = s.Data + piece.Begin;
                s.Source.bytes_in_buffer = piece.End - piece.Begin;
                return TRUE;
            }
        }
        // The end marker closes the pieces; asked for more, the data has
        // ended early.
        if (s.Ended)
            WARNMS(info, JWRN_JPEG_EOF);
        s.Ended = true;
        s.Source.next_input_byte = kEnd;
        s.Source.bytes_in_buffer = sizeof kEnd;
        return TRUE;
    }
    static void Skip(j_decompress_ptr info, long count)
    {
        PieceSource& s = Of(info);
        auto left = static_cast<std::size_t>(std::max(count, 0L));
        while (left > s.Source.bytes_in_buffer) {
            left -= s.Source.bytes_in_buffer;
            Fill(info);
        }
        s.Source.next_input_byte += left;
        s.Source.bytes_in_buffer -= left;
    }

    PieceSource(const unsigned char* data, std::vector<JpegByteRange> pieces)
        : Pieces(std::move(pieces))
        , Data(data)
    {
        Source.init_source = Init;
        Source.fill_input_buffer = Fill;
        Source.skip_input_data = Skip;
        Source.resync_to_restart = jpeg_resync_to_restart;
        Source.term_source = Term;
    }
};

// The scans of a progressive picture, each decoded by a decoder of its own
// into the reader's coefficients while the reader goes through the first
// ones, up to the one by which every component has been in a scan (so that
// it takes each component's quantization table where one decoder would).
// A scan passes over a block row only once every earlier scan writing the
// same coefficients has passed over it, so each coefficient is built up in
// the file's order, as by one decoder. An entropy-coded scan is
// sequential, but the scans of different bands and components are not,
// and the refinements follow close behind.
//
// A thread a core, and the reader once through its own scans, take the
// scans longest path first, the path being the bytes of a scan and of the
// longest line of scans waiting on it, so that the last refinement, often
// half the file, starts at once. A scan is taken only once all it waits
// on are taken: the earliest scan not done can then always go on.
class ScanThreads {
public:
    ScanThreads(const unsigned char* data, JpegScanPlan plan)
        : m_Data(data)
        , m_Plan(std::move(plan))
        , m_Done(m_Plan.Scans.size())
        , m_Taken(m_Plan.Scans.size(), false)
        , m_Path(m_Plan.Scans.size(), 0)
    {
        for (std::size_t k = m_Plan.Scans.size(); k-- > 0;) {
            const JpegScan& scan = m_Plan.Scans[k];
            m_Path[k] += scan.Bytes.End - scan.Bytes.Begin;
            for (const int j : scan.After)
                m_Path[std::size_t(j)] = std::max(m_Path[std::size_t(j)], m_Path[k]);
        }
        unsigned seen = 0;
        while (seen != (1u << m_Plan.ComponentCount) - 1)
            seen |= m_Plan.Scans[std::size_t(m_ReaderScans++)].Components;
        std::fill_n(m_Taken.begin(), m_ReaderScans, true);
    }
    ~ScanThreads()
    {
        Fail();
        Finish();
    }
    ScanThreads(const ScanThreads&) = delete;
    ScanThreads& operator=(const ScanThreads&) = delete;

    // Once the reader's coefficients are laid out.
    void Begin(std::vector<HeldBlocks*> blocks)
    {
        m_Blocks = std::move(blocks);
        const int helpers = std::min(UsableCores(), int(m_Plan.Scans.size()) - 1);
        for (int t = 0; t < helpers; ++t) {
            try {
                m_Threads.emplace_back([this] { TakeScans(); });
            } catch (const std::system_error&) {
                break; // the reader takes what is left
            }
        }
    }

    // Scan `scan` has written the first `rows` block rows of `component`.
    void Mark(int scan, int component, JDIMENSION rows)
    {
        {
            std::lock_guard lock(m_Lock);
            JDIMENSION& done = m_Done[std::size_t(scan)][std::size_t(component)];
            done = std::max(done, rows);
        }
        m_Moved.notify_all();
    }
    void MarkAll(int scan)
    {
        for (int c = 0; c < m_Plan.ComponentCount; ++c)
            Mark(scan, c, UINT_MAX);
    }
    // The reader, in its scan `scan`, is at block row `rows` of `component`.
    void ReaderAt(int scan, int component, JDIMENSION rows)
    {
        if (scan >= m_ReaderScans)
            return; // done with its scans: its output pass
        for (; m_ReaderScan < scan; ++m_ReaderScan)
            MarkAll(m_ReaderScan);
        Mark(scan, component, rows);
    }
    void ReaderDone()
    {
        for (; m_ReaderScan < m_ReaderScans; ++m_ReaderScan)
            MarkAll(m_ReaderScan);
    }
    // False once anything failed: the scans are then left unfinished.
    bool WaitFor(int scan, int component, JDIMENSION rows)
    {
        std::unique_lock lock(m_Lock);
        m_Moved.wait(lock, [&] {
            if (m_Failed)
                return true;
            for (const int j : m_Plan.Scans[std::size_t(scan)].After)
                if ((m_Plan.Scans[std::size_t(j)].Components & (1u << component))
                    && m_Done[std::size_t(j)][std::size_t(component)] < rows)
                    return false;
            return true;
        });
        return !m_Failed;
    }
    void Fail()
    {
        {
            std::lock_guard lock(m_Lock);
            m_Failed = true;
        }
        m_Moved.notify_all();
    }
    // Takes scans on the calling thread too until none is left, waits for
    // the others; whether all of them decoded cleanly.
    bool Finish()
    {
        TakeScans();
        for (std::thread& t : m_Threads)
            if (t.joinable())
                t.join();
        std::lock_guard lock(m_Lock);
        return !m_Failed;
    }
    // Where the reader's bytes end: with its last scan.
    std::size_t ReaderEnd() const { return m_Plan.Scans[std::size_t(m_ReaderScans - 1)].Bytes.End; }

private:
    struct Decoder;
    void Decode(int scan);
    void TakeScans()
    {
        for (;;) {
            int best = -1;
            {
                std::lock_guard lock(m_Lock);
                if (m_Failed)
                    return;
                for (std::size_t k = 0; k < m_Plan.Scans.size(); ++k) {
                    if (m_Taken[k] || (best >= 0 && m_Path[k] <= m_Path[std::size_t(best)]))
                        continue;
                    const std::vector<int>& after = m_Plan.Scans[k].After;
                    if (std::all_of(after.begin(), after.end(), [&](int j) { return m_Taken[std::size_t(j)]; }))
                        best = int(k);
                }
                if (best < 0)
                    return;
                m_Taken[std::size_t(best)] = true;
            }
            Decode(best);
        }
    }

    const unsigned char* m_Data;
    JpegScanPlan m_Plan;
    std::vector<HeldBlocks*> m_Blocks;
    std::mutex m_Lock;
    std::condition_variable m_Moved;
    std::vector<std::array<JDIMENSION, 4>> m_Done;
    std::vector<bool> m_Taken;
    std::vector<std::size_t> m_Path; // bytes down the longest line from a scan
    int m_ReaderScans = 0;
    int m_ReaderScan = 0; // the reader's scan, on its thread
    bool m_Failed = false;
    std::vector<std::thread> m_Threads;
};

// One scan's decoder: the header, the tables before the scan, the scan.
// Its coefficient arrays are the reader's.
struct ScanThreads::Decoder {
    jpeg_decompress_struct Info {};
    jpeg_error_mgr Errors {};
    std::jmp_buf Jump {};
    ScanThreads* Owner = nullptr;
    int Scan = 0;
    int Requested = 0;

    static Decoder& Of(j_common_ptr info) { return *static_cast<Decoder*>(info->client_data); }
    [[noreturn]] static void OnError(j_common_ptr info) { std::longjmp(Of(info).Jump, 1); }
    // The decoder sees its scan without the ones before, which libjpeg
    // calls a bogus progression; the plan has checked the real one.
    static void OnMessage(j_common_ptr info, int level)
    {
        if (level < 0 && info->err->msg_code != JWRN_BOGUS_PROGRESSION && IsDamage(info->err->msg_code))
            OnError(info);
    }
    static jvirt_barray_ptr Request(
        j_common_ptr info, int, boolean, JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess)
    {
        Decoder& d = Of(info);
        if (d.Requested >= int(d.Owner->m_Blocks.size())
            || !d.Owner->m_Blocks[std::size_t(d.Requested)]->Fits(blocksPerRow, rows, maxAccess))
            ERREXIT(info, JERR_VIRTUAL_BUG);
        return reinterpret_cast<jvirt_barray_ptr>(d.Owner->m_Blocks[std::size_t(d.Requested++)]);
    }
    static JBLOCKARRAY Access(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean)
    {
        Decoder& d = Of(info);
        auto* blocks = reinterpret_cast<HeldBlocks*>(array);
        d.Owner->Mark(d.Scan, blocks->Component, first);
        if (!d.Owner->WaitFor(d.Scan, blocks->Component, first + count))
            OnError(info);
        JBLOCKARRAY rows = blocks->Rows(first, count);
        if (!rows)
            ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
        return rows;
    }
};

void ScanThreads::Decode(int scan)
{
    const JpegScan& s = m_Plan.Scans[std::size_t(scan)];
    std::vector<JpegByteRange> pieces { { 0, m_Plan.HeaderEnd } };
    pieces.insert(pieces.end(), m_Plan.Tables.begin(), m_Plan.Tables.begin() + std::ptrdiff_t(s.TablesBefore));
    pieces.push_back(s.Bytes);
    PieceSource source(m_Data, std::move(pieces));

    Decoder d;
    d.Owner = this;
    d.Scan = scan;
    d.Info.err = jpeg_std_error(&d.Errors);
    d.Errors.error_exit = Decoder::OnError;
    d.Errors.emit_message = Decoder::OnMessage;
    d.Info.client_data = &d;
    jpeg_create_decompress(&d.Info);
    volatile bool ok = false;
    if (!setjmp(d.Jump)) {
        d.Info.mem->request_virt_barray = Decoder::Request;
        d.Info.mem->access_virt_barray = Decoder::Access;
        d.Info.src = &source.Source;
        jpeg_read_header(&d.Info, TRUE);
        jpeg_read_coefficients(&d.Info);
        ok = true;
    }
    jpeg_destroy_decompress(&d.Info);
    if (ok)
        MarkAll(scan);
    else
        Fail();
}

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
    bool SideBySide = false;
    int MostScans = kMostJpegScans;
    std::vector<Argb> Dropped; // a row decoded only to be passed over
    std::vector<JSAMPLE> CmykRow;
    // The bytes when read through a file rather than taken from memory.
    std::unique_ptr<ByteReader> Reader;
    std::int64_t ReaderStart = 0;
    std::vector<JOCTET> Buffer;
    jpeg_source_mgr Source {};
    // libjpeg's own handling of what HeldBlocks stands in for.
    jpeg_memory_mgr LibjpegMemory {};
    std::vector<std::unique_ptr<HeldBlocks>> Blocks;
    // The bytes when taken from memory, where the scans after the first
    // can be decoded beside this reader.
    const unsigned char* Data = nullptr;
    std::size_t Size = 0;
    ByteVector Whole; // a file's bytes read at once for that
    std::unique_ptr<PieceSource> FirstScan;
    std::unique_ptr<ScanThreads> Scans;
    char Message[JMSG_LENGTH_MAX] = {};
    // Where the readers of one picture find their starts together.
    struct Together {
        std::unique_ptr<JpegRowStarts> Starts;
    };
    std::shared_ptr<const PictureBytes> Bytes;
    std::optional<JpegScanLayout> Layout;
    bool LayoutRead = false;
    bool Within = false;
    int Width = 0;
    int Height = 0;
    std::shared_ptr<Together> Shared;
    // Read before the file's bytes: a band's own start (MakeJpegBandPrefix).
    ByteVector Prefix;
    bool PrefixRead = false;
};

namespace {

JpegRows::State* StateOf(j_common_ptr info) { return static_cast<JpegRows::State*>(info->client_data); }

[[noreturn]] void OnError(j_common_ptr info)
{
    JpegRows::State* s = StateOf(info);
    info->err->format_message(info, s->Message);
    std::longjmp(s->Jump, 1);
}

void OnMessage(j_common_ptr info, int level)
{
    if (level < 0 && IsDamage(info->err->msg_code))
        OnError(info);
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
    blocks.push_back(std::make_unique<HeldBlocks>(int(blocks.size()), blocksPerRow, rows, maxAccess));
    return reinterpret_cast<jvirt_barray_ptr>(blocks.back().get());
}

void RealizeArrays(j_common_ptr info)
{
    JpegRows::State* s = StateOf(info);
    s->LibjpegMemory.realize_virt_arrays(info);
    std::vector<HeldBlocks*> blocks;
    for (auto& b : s->Blocks) {
        if (!b->Realize())
            ERREXIT1(info, JERR_OUT_OF_MEMORY, 4);
        blocks.push_back(b.get());
    }
    if (s->Scans)
        s->Scans->Begin(std::move(blocks));
}

JBLOCKARRAY AccessBlocks(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION first, JDIMENSION count, boolean)
{
    auto* blocks = reinterpret_cast<HeldBlocks*>(array);
    if (JpegRows::State* s = StateOf(info); s->Scans)
        s->Scans->ReaderAt(reinterpret_cast<j_decompress_ptr>(info)->input_scan_number - 1, blocks->Component, first);
    JBLOCKARRAY rows = blocks->Rows(first, count);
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
    if (!s.Height) {
        s.Width = int(s.Info.image_width);
        s.Height = int(s.Info.image_height);
    }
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
    if (!s->Prefix.empty() && !s->PrefixRead) {
        s->PrefixRead = true;
        s->Source.next_input_byte = s->Prefix.data();
        s->Source.bytes_in_buffer = s->Prefix.size();
        return TRUE;
    }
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

void UseReader(JpegRows::State& s, ByteReader reader)
{
    s.Reader = std::make_unique<ByteReader>(std::move(reader));
    s.Buffer.resize(std::size_t(1) << 16);
    s.Source = {};
    s.Source.init_source = InitSource;
    s.Source.fill_input_buffer = FillBuffer;
    s.Source.skip_input_data = SkipData;
    s.Source.resync_to_restart = jpeg_resync_to_restart;
    s.Source.term_source = TermSource;
    s.Info.src = &s.Source;
}

} // namespace

bool JpegRows::OpenReader(ByteReader reader)
{
    m_State->Bytes = reader.Shared();
    m_State->ReaderStart = reader.Offset();
    if (const unsigned char* data = reader.Bytes().Memory()) {
        const std::int64_t size = reader.Bytes().Size();
        const std::int64_t at = std::min(reader.Offset(), size);
        return OpenMemory(data + at, static_cast<std::size_t>(size - at));
    }
    State& s = *m_State;
    UseReader(s, std::move(reader));
    return ReadHeader(s);
}

bool JpegRows::OpenMemory(const unsigned char* data, std::size_t size)
{
    State& s = *m_State;
    {
        MOZARINA_JPEG_GUARD(s)
        jpeg_mem_src(&s.Info, data, static_cast<unsigned long>(size));
    }
    s.Data = data;
    s.Size = size;
    return ReadHeader(s);
}

// As read first: a reader started within the scan decodes a frame of its own.
int JpegRows::Width() const { return m_State->Width; }
int JpegRows::Height() const { return m_State->Height; }
int JpegRows::RowStep() const { return std::max(1, m_State->Info.max_v_samp_factor) * DCTSIZE; }

namespace {

// A picture of more scans than this, far more than encoders write, is left
// to one decoder: each scan side by side has a decoder of its own.
constexpr std::size_t kMostSideBySideScans = 32;

// Starts a progressive picture with its scans decoded side by side: the
// reader goes through the first scans while the others are decoded into
// its coefficients. False, with the reader as it was after its header, when
// the picture is not one for it or anything fails: one decoder from the
// top then gives the picture's own pixels, errors and warnings.
bool StartScansSideBySide(JpegRows::State& s)
{
    jpeg_decompress_struct& info = s.Info;
    if (!info.progressive_mode || UsableCores() < 2
        || std::int64_t(info.image_width) * info.image_height < kPixelsPerThread)
        return false;
    // A file is read whole: every scan is to be found in it, and one
    // decoder would take it all in before its first row anyway.
    const unsigned char* data = s.Data;
    std::size_t size = s.Size;
    std::size_t at = 0;
    if (data) {
        at = std::size_t(info.src->next_input_byte - data);
    } else {
        // No more than the coefficients take: a file of far more bytes than
        // its picture needs is read a buffer at a time.
        const PictureBytes& bytes = s.Reader->Bytes();
        const std::int64_t consumed = s.Reader->Offset() - std::int64_t(info.src->bytes_in_buffer);
        if (s.ReaderStart < 0 || consumed < s.ReaderStart || bytes.Size() < consumed
            || std::size_t(bytes.Size() - s.ReaderStart) > CoefficientBytes(info))
            return false;
        const auto whole = std::size_t(bytes.Size() - s.ReaderStart);
        s.Whole = ReadBytes(bytes, s.ReaderStart, whole);
        if (s.Whole.size() != whole) {
            s.Whole = {};
            return false;
        }
        data = s.Whole.data();
        size = s.Whole.size();
        at = std::size_t(consumed - s.ReaderStart);
    }
    std::optional<JpegScanPlan> plan = PlanJpegScans(data, size, s.MostScans);
    if (!plan || plan->Scans.size() > kMostSideBySideScans || at < plan->HeaderEnd
        || at > plan->Scans.front().Bytes.End) {
        s.Whole = {};
        return false;
    }

    jpeg_source_mgr* own = info.src;
    s.Scans = std::make_unique<ScanThreads>(data, std::move(*plan));
    s.FirstScan = std::make_unique<PieceSource>(data, std::vector<JpegByteRange> { { at, s.Scans->ReaderEnd() } });
    info.src = &s.FirstScan->Source;
    info.src->bytes_in_buffer = 0;
    // Every coefficient is refined to its last bit (the plan's condition),
    // where libjpeg would not smooth: the reader, whose own scan leaves
    // most of them out, must not either.
    info.do_block_smoothing = FALSE;
    volatile bool ok = false;
    if (!setjmp(s.Jump)) {
        jpeg_start_decompress(&info);
        s.Scans->ReaderDone();
        ok = true;
    } else {
        s.Scans->Fail();
    }
    const bool all = s.Scans->Finish() && ok;
    s.Scans.reset();
    s.Whole = {}; // the reader has all it needs of them
    if (all) {
        s.SideBySide = true;
        return true;
    }

    jpeg_abort_decompress(&info);
    info.src = own;
    s.FirstScan.reset();
    s.failed = false;
    s.Message[0] = '\0';
    if (s.Data) {
        jpeg_mem_src(&info, s.Data, static_cast<unsigned long>(s.Size));
    } else {
        auto again = std::make_unique<ByteReader>(s.Reader->Shared());
        again->Skip(s.ReaderStart);
        s.Reader = std::move(again);
        info.src->bytes_in_buffer = 0;
    }
    ReadHeader(s);
    return false;
}

} // namespace

bool JpegRows::Start()
{
    State& s = *m_State;
    if (s.failed)
        return false;
    if (!StartScansSideBySide(s)) {
        MOZARINA_JPEG_GUARD(s)
        jpeg_start_decompress(&s.Info);
    }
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

namespace {

// Starts the decoder `count` rows down, where its band's start was found
// with the other readers' (JpegRowStarts), on a stream of its own: the
// file's headers, a made-up MCU row that sets the DC predictors, then the
// file's data from the MCU row above the band, which gives the rows below
// it the context a decoder from the top has. False, with the decoder as it
// was, where the start is not known; the decoder is then failed only if
// it could not be put back.
bool StartWithinScan(JpegRows::State& s, int count)
{
    if (!s.Shared || !s.Shared->Starts || s.Cmyk)
        return false;
    const JpegScanLayout& layout = s.Shared->Starts->Layout();
    const int step = layout.RowStep;
    if (count < step || count % step != 0 || count >= layout.Height)
        return false;
    const int row = count / step - 1;
    const std::optional<JpegMcuStart> start = s.Shared->Starts->Find(row);
    if (!start)
        return false;
    std::optional<JpegBandPrefix> prefix
        = MakeJpegBandPrefix(layout, *s.Bytes, *start, step + layout.Height - row * step);
    if (!prefix)
        return false;
    jpeg_abort_decompress(&s.Info);
    s.Prefix = std::move(prefix->Bytes);
    s.PrefixRead = false;
    ByteReader reader(s.Bytes);
    reader.Skip(prefix->Resume);
    UseReader(s, std::move(reader));
    volatile bool ok = false;
    if (ReadHeader(s) && !setjmp(s.Jump)) {
        jpeg_start_decompress(&s.Info);
        ok = jpeg_skip_scanlines(&s.Info, JDIMENSION(2 * step)) == JDIMENSION(2 * step)
            && s.Info.output_height - s.Info.output_scanline == JDIMENSION(layout.Height - count);
    }
    if (ok) {
        s.Skipped = true;
        s.Within = true;
        return true;
    }
    // Back to the top of the file.
    jpeg_abort_decompress(&s.Info);
    s.Prefix = {};
    s.failed = false;
    s.Message[0] = '\0';
    ByteReader again(s.Bytes);
    again.Skip(s.ReaderStart);
    UseReader(s, std::move(again));
    if (!ReadHeader(s))
        return false;
    MOZARINA_JPEG_GUARD(s)
    jpeg_start_decompress(&s.Info);
    return false;
}

} // namespace

void JpegRows::Follow(const JpegRows& first)
{
    State& f = *first.m_State;
    if (!f.Shared)
        f.Shared = std::make_shared<State::Together>();
    m_State->Shared = f.Shared;
}

double JpegRows::SharedPassCost() const
{
    State& s = *m_State;
    if (!s.LayoutRead) {
        s.LayoutRead = true;
        // The layout is read from the bytes' start, as the readers are.
        if (s.Bytes && s.ReaderStart == 0 && !s.failed && !s.MultipleScans)
            s.Layout = ReadJpegScanLayout(*s.Bytes);
        if (s.Layout && (s.Layout->Width != Width() || s.Layout->Height != Height()))
            s.Layout.reset();
    }
    if (!s.Layout || s.Cmyk)
        return -1.0;
    return kRowStartsOfPassCost * JpegPassCost(s.Bytes->Size(), std::int64_t(Width()) * Height());
}

void JpegRows::TakeOverAt(const std::vector<int>& starts)
{
    State& s = *m_State;
    if (!s.Shared || !s.Layout || s.Shared->Starts)
        return;
    const auto within
        = std::count_if(starts.begin(), starts.end(), [&](int start) { return start >= s.Layout->RowStep; });
    if (within > 0)
        s.Shared->Starts = std::make_unique<JpegRowStarts>(s.Bytes, *s.Layout, int(within));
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
        if (StartWithinScan(s, count))
            return true;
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

bool JpegRows::StartedWithinScan() const { return m_State->Within; }

bool JpegRows::ScansSideBySide() const { return m_State->SideBySide; }

std::size_t JpegRows::HeldBytes() const
{
    const jpeg_decompress_struct& info = m_State->Info;
    if (m_State->failed || !jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&info)))
        return 0;
    return CoefficientBytes(info);
}

std::string JpegRows::Error() const { return std::string(m_State->Message); }

double JpegPassCost(std::int64_t bytes, std::int64_t pixels)
{
    const double ratio = pixels > 0 ? 6.0 * double(bytes) / double(pixels) : 0.0;
    return ratio / (ratio + 1.0);
}

} // namespace mozarina
