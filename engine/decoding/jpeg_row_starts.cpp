// Where the entropy-coded data of a baseline JPEG's MCU rows begins, found
// by several threads side by side, and streams that start a decoder there.
#include "jpeg_row_starts.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mozarina {

namespace {

constexpr std::size_t kMostHeaderBytes = std::size_t(1) << 20;

int Be16(const ByteVector& b, std::size_t at) { return b[at] << 8 | b[at + 1]; }

// As libjpeg derives a table: false where it would refuse it.
bool MakeTable(const std::uint8_t* counts, const std::uint8_t* values, int total, bool dc, JpegHuffmanTable& t)
{
    t = JpegHuffmanTable();
    std::array<std::uint8_t, 257> sizes {};
    std::array<std::uint32_t, 257> codes {};
    int p = 0;
    for (int l = 1; l <= 16; ++l)
        for (int i = 0; i < counts[l - 1]; ++i)
            sizes[std::size_t(p++)] = std::uint8_t(l);
    std::uint32_t code = 0;
    int size = sizes[0];
    p = 0;
    while (sizes[std::size_t(p)]) {
        while (sizes[std::size_t(p)] == size) {
            codes[std::size_t(p++)] = code++;
        }
        if (code >= (1u << size))
            return false;
        code <<= 1;
        ++size;
    }
    p = 0;
    for (int l = 1; l <= 16; ++l) {
        if (counts[l - 1]) {
            t.ValueOffset[std::size_t(l)] = p - std::int32_t(codes[std::size_t(p)]);
            p += counts[l - 1];
            t.MaxCode[std::size_t(l)] = std::int32_t(codes[std::size_t(p - 1)]);
        } else {
            t.MaxCode[std::size_t(l)] = -1;
        }
    }
    t.MaxCode[17] = std::numeric_limits<std::int32_t>::max();
    for (int i = 0; i < total; ++i) {
        const std::uint8_t v = values[i];
        if (dc && v > 15)
            return false;
        t.Values[std::size_t(i)] = v;
        const int l = sizes[std::size_t(i)];
        if (!t.Length[v]) {
            t.Length[v] = std::uint8_t(l);
            t.Code[v] = std::uint16_t(codes[std::size_t(i)]);
        }
        if (l <= 9) {
            const std::uint32_t first = codes[std::size_t(i)] << (9 - l);
            for (std::uint32_t k = 0; k < (1u << (9 - l)); ++k)
                t.Fast[first + k] = std::uint16_t(l << 8 | v);
        }
        // As libjpeg's loop over the coefficients takes the symbol.
        const int run = v >> 4, extra = v & 15;
        const int taken = l + extra;
        if (!dc && taken <= 11) {
            const int skip = extra ? taken | (run + 1) << 5 : run == 15 ? l | 16 << 5 : l | 1 << 10;
            const std::uint32_t first = codes[std::size_t(i)] << (11 - l);
            for (std::uint32_t k = 0; k < (1u << (11 - l)); ++k)
                t.Skip[first + k] = std::uint16_t(skip);
        }
    }
    return true;
}

// The entropy-coded bytes of a stretch without their stuffing, and where
// each byte dropped lay, so that a bit can be found in the file again.
struct Unstuffed {
    ByteVector Data; // padded with zeros for the bit reader
    std::size_t Length = 0;
    std::vector<std::uint32_t> Dropped; // bytes kept before each byte dropped
    bool Marker = false; // the data ends at Length with a marker
    std::int64_t MarkerAt = 0; // the file's byte of its 0xFF
    std::int64_t Begin = 0; // the file's byte of Data[0]

    static constexpr std::size_t kPadding = 512; // more than a block's codes

    Unstuffed(const PictureBytes& bytes, std::int64_t begin, std::size_t size)
        : Begin(begin)
    {
        // Unstuffed where it lies: a byte kept is never ahead of its own.
        Data = ReadBytes(bytes, begin, size);
        const std::size_t n = Data.size();
        Data.resize(n + kPadding);
        std::size_t out = 0;
        for (std::size_t i = 0; i < n;) {
            const void* ff = std::memchr(Data.data() + i, 0xFF, n - i);
            const std::size_t at = ff ? std::size_t(static_cast<const std::uint8_t*>(ff) - Data.data()) : n;
            std::memmove(Data.data() + out, Data.data() + i, at - i);
            out += at - i;
            if (at == n)
                break;
            // As libjpeg reads it: fill bytes, then 0 for a data byte 0xFF
            // or else a marker.
            std::size_t j = at + 1;
            while (j < n && Data[j] == 0xFF)
                ++j;
            if (j >= n)
                break; // unknown until more is read: ends here
            if (Data[j] != 0) {
                Marker = true;
                MarkerAt = begin + std::int64_t(at);
                break;
            }
            Data[out++] = 0xFF;
            for (std::size_t k = at + 1; k <= j; ++k)
                Dropped.push_back(std::uint32_t(out));
            i = j + 1;
        }
        Length = out;
        std::fill(Data.begin() + std::ptrdiff_t(out), Data.end(), 0);
    }
    // The file's byte of kept byte `at`.
    std::int64_t FileByte(std::size_t at) const
    {
        const auto before = std::upper_bound(Dropped.begin(), Dropped.end(), std::uint32_t(at)) - Dropped.begin();
        return Begin + std::int64_t(at) + before;
    }
};

// Huffman codes read as libjpeg reads them, without the coefficients.
struct BlockReader {
    const JpegScanLayout& Layout;
    const std::uint8_t* Data;
    std::size_t Next = 0;
    std::uint64_t Bits = 0; // the next bits, from the top
    int Count = 0;
    int Block = 0; // within the MCU
    std::uint32_t Mcu = 0;
    std::array<std::int32_t, 4> Dc {};

    BlockReader(const JpegScanLayout& layout, const Unstuffed& data, std::int64_t bit)
        : Layout(layout)
        , Data(data.Data.data())
        , Next(std::size_t(bit / 8))
    {
        Refill();
        Consume(int(bit % 8));
    }
    std::int64_t Position() const { return std::int64_t(Next) * 8 - Count; }
    void Refill()
    {
        std::uint64_t w;
        std::memcpy(&w, Data + Next, 8);
        Bits |= __builtin_bswap64(w) >> Count;
        Next += std::size_t(63 - Count) >> 3;
        Count |= 56;
    }
    void Consume(int n)
    {
        Bits <<= n;
        Count -= n;
    }
    std::uint32_t Take(int n)
    {
        const auto v = std::uint32_t(Bits >> (64 - n));
        Consume(n);
        return v;
    }
    // A symbol; false for a code the table lacks (libjpeg warns and
    // reads 0).
    bool Symbol(const JpegHuffmanTable& t, int& symbol)
    {
        const std::uint16_t fast = t.Fast[Bits >> 55];
        if (fast) {
            Consume(fast >> 8);
            symbol = fast & 0xFF;
            return true;
        }
        int l = 10;
        auto code = std::int32_t(Bits >> 54);
        while (code > t.MaxCode[std::size_t(l)]) {
            ++l;
            code = std::int32_t(Bits >> (64 - l));
        }
        if (l > 16) {
            Consume(16);
            symbol = 0;
            return false;
        }
        Consume(l);
        symbol = t.Values[std::size_t((code + t.ValueOffset[std::size_t(l)]) & 0xFF)];
        return true;
    }
    // One block; false where a code was invalid.
    bool ReadBlock()
    {
        const int c = Layout.BlockComponent[std::size_t(Block)];
        bool ok = true;
        int s;
        Refill();
        ok &= Symbol(Layout.Dc[std::size_t(Layout.DcTable[std::size_t(c)])], s);
        if (s) {
            const auto r = std::int32_t(Take(s));
            // Wrapping: a decoding out of step may sum anything.
            const std::int32_t diff = r < (1 << (s - 1)) ? r - (1 << s) + 1 : r;
            Dc[std::size_t(c)] = std::int32_t(std::uint32_t(Dc[std::size_t(c)]) + std::uint32_t(diff));
        }
        const JpegHuffmanTable& ac = Layout.Ac[std::size_t(Layout.AcTable[std::size_t(c)])];
        for (int k = 1; k < 64;) {
            Refill();
            if (const std::uint16_t skip = ac.Skip[Bits >> 53]) {
                Consume(skip & 31);
                if (skip & 1 << 10)
                    break;
                k += (skip >> 5) & 31;
                continue;
            }
            ok &= Symbol(ac, s);
            const int run = s >> 4;
            s &= 15;
            if (s) {
                k += run + 1;
                Consume(s);
            } else {
                if (run != 15)
                    break;
                k += 16;
            }
        }
        if (++Block == Layout.BlocksPerMcu) {
            Block = 0;
            ++Mcu;
        }
        return ok;
    }
};

// A block start as one decoding of the codes saw it.
struct Record {
    std::int64_t Position;
    std::uint32_t Mcu;
    int Block;
    std::array<std::int32_t, 4> Dc;
};

struct Checkpoint {
    std::uint32_t Mcu; // local until resolved
    std::int64_t Position; // local bits
    JpegMcuStart Start; // Predictors local until resolved
};

constexpr std::size_t kRecords = 1024; // block starts kept to meet in (they meet within about 100)
constexpr std::size_t kTailBytes = std::size_t(32) << 10;
constexpr std::uint32_t kCheckpointMcus = 64;
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();

} // namespace

struct JpegRowStarts::Piece {
    std::vector<Record> Head; // the first block starts, in this piece's bits
    std::vector<Record> Tail; // past its end, in the next piece's bits
    std::vector<Checkpoint> Checks;
    std::int64_t LastInvalid = -1; // in its own bytes
    std::int64_t FirstInvalidPastEnd = kNone;
    bool Ends = false; // the data ends within its bytes
    // Resolved:
    bool True = false;
    std::int64_t Synced = 0; // from here its decoding is the true one
    std::uint32_t McuOffset = 0;
    std::array<std::int32_t, 4> DcOffset {};
};

namespace {

// The layout from the first bytes `head`; `cut` set where they end within
// the headers.
std::optional<JpegScanLayout> ReadLayout(const ByteVector& head, bool& cut)
{
    cut = false;
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8)
        return std::nullopt;
    JpegScanLayout l;
    struct Component {
        int Id, H, V;
    };
    std::vector<Component> frame;
    std::array<bool, 4> dcDefined {}, acDefined {};
    std::size_t at = 2;
    for (;;) {
        if (at + 4 > head.size() || head[at] != 0xFF) {
            cut = at + 4 > head.size();
            return std::nullopt;
        }
        const int marker = head[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        const std::size_t length = std::size_t(Be16(head, at + 2));
        const std::size_t segment = at + 4;
        const std::size_t end = at + 2 + length;
        if (length < 2 || end > head.size()) {
            cut = length >= 2;
            return std::nullopt;
        }
        if (marker == 0xC0 || marker == 0xC1) {
            if (length < 8 || head[segment] != 8 || !frame.empty())
                return std::nullopt;
            l.HeightField = std::int64_t(segment + 1);
            l.Height = Be16(head, segment + 1);
            l.Width = Be16(head, segment + 3);
            const int n = head[segment + 5];
            if (n < 1 || n > 4 || length != std::size_t(8 + 3 * n) || l.Width == 0 || l.Height == 0)
                return std::nullopt;
            for (int i = 0; i < n; ++i) {
                const std::size_t c = segment + 6 + std::size_t(3 * i);
                const int h = head[c + 1] >> 4, v = head[c + 1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return std::nullopt;
                frame.push_back({ head[c], h, v });
            }
        } else if (marker == 0xC4) {
            std::size_t p = segment;
            while (p < end) {
                if (p + 17 > end)
                    return std::nullopt;
                const int kind = head[p] >> 4, id = head[p] & 15;
                int total = 0;
                for (int i = 0; i < 16; ++i)
                    total += head[p + 1 + std::size_t(i)];
                if (kind > 1 || id > 3 || total > 256 || p + 17 + std::size_t(total) > end)
                    return std::nullopt;
                JpegHuffmanTable& t = kind ? l.Ac[std::size_t(id)] : l.Dc[std::size_t(id)];
                if (!MakeTable(&head[p + 1], &head[p + 17], total, kind == 0, t))
                    return std::nullopt;
                (kind ? acDefined : dcDefined)[std::size_t(id)] = true;
                p += 17 + std::size_t(total);
            }
        } else if (marker == 0xDD) {
            if (length != 4 || Be16(head, segment) != 0)
                return std::nullopt;
        } else if (marker == 0xDA) {
            const int n = head[segment];
            if (frame.empty() || n != int(frame.size()) || length != std::size_t(6 + 2 * n))
                return std::nullopt;
            const std::size_t spectral = segment + 1 + std::size_t(2 * n);
            if (head[spectral] != 0 || head[spectral + 1] != 63 || head[spectral + 2] != 0)
                return std::nullopt;
            int hMax = 1, vMax = 1;
            for (const Component& c : frame) {
                hMax = std::max(hMax, c.H);
                vMax = std::max(vMax, c.V);
            }
            std::vector<bool> seen(frame.size());
            for (int i = 0; i < n; ++i) {
                const std::size_t s = segment + 1 + std::size_t(2 * i);
                const auto f
                    = std::find_if(frame.begin(), frame.end(), [&](const Component& c) { return c.Id == head[s]; });
                const int dc = head[s + 1] >> 4, ac = head[s + 1] & 15;
                if (f == frame.end() || seen[std::size_t(f - frame.begin())] || dc > 3 || ac > 3
                    || !dcDefined[std::size_t(dc)] || !acDefined[std::size_t(ac)])
                    return std::nullopt;
                seen[std::size_t(f - frame.begin())] = true;
                l.DcTable[std::size_t(i)] = dc;
                l.AcTable[std::size_t(i)] = ac;
                // One component alone is a scan of single blocks.
                const int blocks = n == 1 ? 1 : f->H * f->V;
                if (n == 1 && (f->H != 1 || f->V != 1))
                    return std::nullopt;
                for (int b = 0; b < blocks; ++b) {
                    if (l.BlocksPerMcu == 10)
                        return std::nullopt;
                    l.BlockComponent[std::size_t(l.BlocksPerMcu++)] = std::uint8_t(i);
                }
            }
            l.ComponentCount = n;
            l.RowStep = 8 * vMax;
            l.McusPerRow = (l.Width + 8 * hMax - 1) / (8 * hMax);
            l.McuRows = (l.Height + 8 * vMax - 1) / (8 * vMax);
            l.DataStart = std::int64_t(end);
            l.Header.assign(head.begin(), head.begin() + std::ptrdiff_t(end));
            return l;
        } else if ((marker >= 0xC2 && marker <= 0xCF) || (marker >= 0xD0 && marker <= 0xD9) || marker < 0xC0) {
            return std::nullopt; // other frames, arithmetic coding, markers without segments
        }
        at = end;
    }
}

} // namespace

std::optional<JpegScanLayout> ReadJpegScanLayout(const PictureBytes& bytes)
{
    // Most headers fit the first read; a file's own profile or thumbnail
    // may take more.
    for (const std::size_t most : { std::size_t(64) << 10, kMostHeaderBytes }) {
        const ByteVector head
            = ReadBytes(bytes, 0, std::size_t(std::min<std::int64_t>(bytes.Size(), std::int64_t(most))));
        bool cut = false;
        std::optional<JpegScanLayout> layout = ReadLayout(head, cut);
        if (layout || !cut || head.size() < most)
            return layout;
    }
    return std::nullopt;
}

JpegRowStarts::JpegRowStarts(std::shared_ptr<const PictureBytes> bytes, JpegScanLayout layout, int helpers)
    : m_Bytes(std::move(bytes))
    , m_Layout(std::move(layout))
    , m_Helpers(std::max(1, helpers))
{
    m_Bounds.push_back(m_Layout.DataStart);
    AddPieces(6 * m_Helpers);
}

void JpegRowStarts::AddPieces(int count)
{
    const std::int64_t size = m_Bytes->Size();
    const std::int64_t begin = m_Bounds.back();
    const std::int64_t end = size;
    const std::int64_t pieces = std::clamp<std::int64_t>((end - begin) / (64 << 10), 1, count);
    for (std::int64_t k = 1; k <= pieces; ++k) {
        std::int64_t b = begin + (end - begin) * k / pieces;
        // A piece begins at a byte of its own, not within a byte's stuffing.
        std::uint8_t before[16];
        for (;;) {
            const std::int64_t n = m_Bytes->ReadAt(b - 1, before, sizeof before);
            std::int64_t i = 0;
            while (i < n && before[i] == 0xFF)
                ++i;
            b += i;
            if (i < n || n <= 0)
                break;
        }
        b = std::min(b, size);
        if (b <= m_Bounds.back())
            continue;
        m_Bounds.push_back(b);
        m_Pieces.push_back(std::make_unique<Piece>());
    }
}

JpegRowStarts::~JpegRowStarts() = default;

namespace {

// The piece's codes from its first byte, guessing a block starts there, or
// from the true block start `from` (the piece's bits, the MCU count and DC
// sums of the piece before).
void DecodePiece(const JpegScanLayout& layout, const PictureBytes& bytes, std::int64_t begin, std::int64_t end,
    JpegRowStarts::Piece& piece, const Record* from = nullptr)
{
    const Unstuffed data(bytes, begin, std::size_t(end - begin) + kTailBytes);
    std::size_t ownBytes = 0;
    {
        // The kept bytes before the file's byte `end`: the piece's own.
        std::size_t lo = 0, hi = data.Length;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (data.FileByte(mid) < end)
                lo = mid + 1;
            else
                hi = mid;
        }
        ownBytes = lo;
    }
    const std::int64_t ownBits = std::int64_t(ownBytes) * 8;
    const std::int64_t bits = std::int64_t(data.Length) * 8;
    // A marker past the piece's end is the next piece's to meet.
    piece.Ends = data.Marker && data.MarkerAt < end;
    BlockReader r(layout, data, from ? from->Position : 0);
    if (from) {
        r.Block = from->Block;
        r.Mcu = from->Mcu;
        r.Dc = from->Dc;
    }
    for (;;) {
        const std::int64_t at = r.Position();
        if (at >= bits)
            break;
        const Record record { at, r.Mcu, r.Block, r.Dc };
        if (at < ownBits) {
            if (piece.Head.size() < kRecords)
                piece.Head.push_back(record);
        } else {
            if (piece.Tail.size() >= kRecords)
                break;
            piece.Tail.push_back({ at - ownBits, r.Mcu, r.Block, r.Dc });
        }
        if (r.Block == 0 && r.Mcu % kCheckpointMcus == 0 && at < ownBits) {
            const std::size_t byte = std::size_t(at / 8);
            piece.Checks.push_back({ r.Mcu, at, { data.FileByte(byte), int(at % 8), r.Dc } });
        }
        const bool ok = r.ReadBlock();
        if (r.Position() > bits)
            break; // ran out: this block is not whole
        if (!ok) {
            if (at < ownBits)
                piece.LastInvalid = at;
            else
                piece.FirstInvalidPastEnd = std::min(piece.FirstInvalidPastEnd, at - ownBits);
        }
    }
}

} // namespace

void JpegRowStarts::Resolve()
{
    // Piece 0 starts where the data does: its decoding is true throughout.
    for (; !m_Stopped && m_Resolved < m_Pieces.size(); ++m_Resolved) {
        const std::size_t k = m_Resolved;
        Piece& p = *m_Pieces[k];
        if (k == 0) {
            p.True = p.LastInvalid < 0;
        } else {
            const Piece& before = *m_Pieces[k - 1];
            // The first block start both decodings saw.
            std::size_t i = 0, j = 0;
            while (i < before.Tail.size() && j < p.Head.size()) {
                const Record& a = before.Tail[i];
                const Record& b = p.Head[j];
                if (a.Position < b.Position)
                    ++i;
                else if (b.Position < a.Position)
                    ++j;
                else if (a.Block != b.Block)
                    ++i, ++j;
                else
                    break;
            }
            if (i < before.Tail.size() && j < p.Head.size() && before.FirstInvalidPastEnd > before.Tail[i].Position
                && p.LastInvalid < p.Head[j].Position) {
                const Record& a = before.Tail[i];
                const Record& b = p.Head[j];
                p.Synced = b.Position;
                p.McuOffset = before.McuOffset + a.Mcu - b.Mcu;
                for (std::size_t c = 0; c < 4; ++c)
                    p.DcOffset[c] = std::int32_t(
                        std::uint32_t(before.DcOffset[c]) + std::uint32_t(a.Dc[c]) - std::uint32_t(b.Dc[c]));
                p.True = true;
            }
        }
        if (!p.True && k > 0)
            Redecode(k);
        if (!p.True) {
            m_Stopped = true;
            break;
        }
        for (Checkpoint& c : p.Checks) {
            c.Mcu += p.McuOffset;
            for (std::size_t i = 0; i < 4; ++i)
                c.Start.Predictors[i]
                    = std::int32_t(std::uint32_t(c.Start.Predictors[i]) + std::uint32_t(p.DcOffset[i]));
        }
        // Past a marker the data is not the scan's.
        m_Stopped = p.Ends;
        m_Whole = p.Ends || m_Resolved + 1 == m_Pieces.size();
    }
}

void JpegRowStarts::Redecode(std::size_t k)
{
    // Codes of a plain stretch may repeat with a period in which a guess
    // out of step stays so; such a piece is decoded again from the last
    // true block start the piece before saw in it.
    const Piece& before = *m_Pieces[k - 1];
    const Record* from = nullptr;
    for (const Record& r : before.Tail)
        if (r.Position < before.FirstInvalidPastEnd)
            from = &r;
    if (!from)
        return;
    const Record start = *from;
    Piece& p = *m_Pieces[k];
    p = Piece();
    DecodePiece(m_Layout, *m_Bytes, m_Bounds[k], m_Bounds[k + 1], p, &start);
    if (p.LastInvalid >= 0)
        return;
    p.Synced = start.Position;
    p.McuOffset = before.McuOffset;
    p.DcOffset = before.DcOffset;
    p.True = true;
}

std::optional<JpegMcuStart> JpegRowStarts::Find(int row)
{
    const std::uint32_t target = std::uint32_t(row) * std::uint32_t(m_Layout.McusPerRow);
    std::unique_lock lock(m_Lock);
    {
        for (;;) {
            if (m_Taken < m_Pieces.size()) {
                const std::size_t k = m_Taken++;
                const std::int64_t begin = m_Bounds[k], end = m_Bounds[k + 1];
                Piece& piece = *m_Pieces[k];
                lock.unlock();
                DecodePiece(m_Layout, *m_Bytes, begin, end, piece);
                lock.lock();
                ++m_Finished;
                m_Done.notify_all();
                continue;
            }
            m_Done.wait(lock, [&] { return m_Finished == m_Taken; });
            Resolve();
            break;
        }
    }
    // Where libjpeg-turbo meets a code its tables lack, whether it tells
    // depends on where its buffer ends: only data whose every code is
    // sound, to its end, gives the same pixels and errors to readers
    // started anywhere.
    if (!m_Whole)
        return std::nullopt;
    // The last true checkpoint at or above the row, then the codes from it.
    const Checkpoint* from = nullptr;
    std::int64_t next = -1; // the file's byte of the checkpoint after, if any
    for (std::size_t k = 0; k < m_Resolved && next < 0; ++k) {
        const Piece& p = *m_Pieces[k];
        if (!p.True)
            break;
        for (const Checkpoint& c : p.Checks) {
            if (c.Position < p.Synced)
                continue;
            if (c.Mcu > target) {
                next = c.Start.Byte;
                break;
            }
            from = &c;
        }
    }
    if (from && next < 0)
        next = m_Bytes->Size(); // within the last MCUs of the data
    if (!from || next < 0)
        return std::nullopt; // past what was decoded
    const Checkpoint start = *from;
    lock.unlock();
    from = &start;
    const Unstuffed data(*m_Bytes, from->Start.Byte, std::size_t(next - from->Start.Byte) + 8);
    BlockReader r(m_Layout, data, from->Start.Bit);
    r.Dc = from->Start.Predictors;
    const std::int64_t bits = std::int64_t(data.Length) * 8;
    std::uint32_t mcu = from->Mcu;
    while (mcu < target) {
        for (int b = 0; b < m_Layout.BlocksPerMcu; ++b)
            if (!r.ReadBlock())
                return std::nullopt;
        ++mcu;
        if (r.Position() > bits)
            return std::nullopt;
    }
    const std::int64_t at = r.Position();
    return JpegMcuStart { data.FileByte(std::size_t(at / 8)), int(at % 8), r.Dc };
}

namespace {

struct BitWriter {
    ByteVector Bytes;
    std::uint32_t Pending = 0;
    int Count = 0;
    std::int64_t Length = 0;
    void Put(std::uint32_t bits, int n)
    {
        Length += n;
        for (int i = n - 1; i >= 0; --i) {
            Pending = Pending << 1 | ((bits >> i) & 1);
            if (++Count == 8) {
                Bytes.push_back(std::uint8_t(Pending));
                if (Pending == 0xFF)
                    Bytes.push_back(0);
                Pending = 0;
                Count = 0;
            }
        }
    }
};

} // namespace

std::optional<JpegBandPrefix> MakeJpegBandPrefix(
    const JpegScanLayout& layout, const PictureBytes& bytes, const JpegMcuStart& start, int height)
{
    if (height < 1 || height > 0xFFFF)
        return std::nullopt;
    // Every block codes a DC difference and an end of block; the first of
    // each component codes the whole predictor. Blocks may carry one AC
    // coefficient more, so that the row ends at the start's bit.
    const int blocks = layout.McusPerRow * layout.BlocksPerMcu;
    std::vector<std::int32_t> dcOf(std::size_t(blocks), 0);
    std::array<bool, 4> coded {};
    for (int b = 0; b < layout.BlocksPerMcu; ++b) {
        const int c = layout.BlockComponent[std::size_t(b)];
        if (!coded[std::size_t(c)]) {
            dcOf[std::size_t(b)] = start.Predictors[std::size_t(c)];
            coded[std::size_t(c)] = true;
        }
    }
    auto category = [](std::int32_t v) {
        int s = 0;
        for (std::uint32_t a = std::uint32_t(v < 0 ? -v : v); a; a >>= 1)
            ++s;
        return s;
    };
    std::int64_t length = 0;
    for (int b = 0; b < blocks; ++b) {
        const int c = layout.BlockComponent[std::size_t(b % layout.BlocksPerMcu)];
        const JpegHuffmanTable& dc = layout.Dc[std::size_t(layout.DcTable[std::size_t(c)])];
        const JpegHuffmanTable& ac = layout.Ac[std::size_t(layout.AcTable[std::size_t(c)])];
        const std::int32_t v = dcOf[std::size_t(b)];
        if (v < -2047 || v > 2047)
            return std::nullopt;
        const int s = category(v);
        if (!dc.Length[std::size_t(s)] || !ac.Length[0])
            return std::nullopt;
        length += dc.Length[std::size_t(s)] + s + ac.Length[0];
    }
    // Extra bits wanted mod 8 from the first blocks, each adding the AC
    // symbol that its table makes shortest for the residue.
    const int want = int(((start.Bit - length) % 8 + 8) % 8);
    const int choosing = std::min(blocks, 16);
    // reach[i][m]: the symbol (+1) block i adds to reach residue m, 0: none.
    std::vector<std::array<int, 8>> reach(std::size_t(choosing + 1));
    std::vector<std::array<bool, 8>> can(std::size_t(choosing + 1));
    can[0][0] = true;
    for (int i = 0; i < choosing; ++i) {
        const int c = layout.BlockComponent[std::size_t(i % layout.BlocksPerMcu)];
        const JpegHuffmanTable& ac = layout.Ac[std::size_t(layout.AcTable[std::size_t(c)])];
        for (int m = 0; m < 8; ++m) {
            if (!can[std::size_t(i)][std::size_t(m)])
                continue;
            can[std::size_t(i + 1)][std::size_t(m)] = true;
            for (int sym = 1; sym < 256; ++sym) {
                const int s = sym & 15;
                if (!s || !ac.Length[std::size_t(sym)])
                    continue;
                const int to = (m + ac.Length[std::size_t(sym)] + s) % 8;
                if (!can[std::size_t(i + 1)][std::size_t(to)]) {
                    can[std::size_t(i + 1)][std::size_t(to)] = true;
                    reach[std::size_t(i + 1)][std::size_t(to)] = sym + 1;
                    // From m: kept below in the back-tracking.
                    reach[std::size_t(i + 1)][std::size_t(to)] |= m << 9;
                }
            }
        }
    }
    if (!can[std::size_t(choosing)][std::size_t(want)])
        return std::nullopt;
    std::vector<int> extra(std::size_t(blocks), 0);
    for (int i = choosing, m = want; i > 0; --i) {
        const int r = reach[std::size_t(i)][std::size_t(m)];
        if (r) {
            extra[std::size_t(i - 1)] = (r & 0x1FF) - 1;
            m = r >> 9;
        }
    }

    JpegBandPrefix prefix;
    prefix.Bytes = layout.Header;
    prefix.Bytes[std::size_t(layout.HeightField)] = std::uint8_t(height >> 8);
    prefix.Bytes[std::size_t(layout.HeightField) + 1] = std::uint8_t(height);
    BitWriter w;
    for (int b = 0; b < blocks; ++b) {
        const int c = layout.BlockComponent[std::size_t(b % layout.BlocksPerMcu)];
        const JpegHuffmanTable& dc = layout.Dc[std::size_t(layout.DcTable[std::size_t(c)])];
        const JpegHuffmanTable& ac = layout.Ac[std::size_t(layout.AcTable[std::size_t(c)])];
        const std::int32_t v = dcOf[std::size_t(b)];
        const int s = category(v);
        w.Put(dc.Code[std::size_t(s)], dc.Length[std::size_t(s)]);
        if (s)
            w.Put(std::uint32_t(v < 0 ? v + (1 << s) - 1 : v), s);
        if (const int sym = extra[std::size_t(b)]) {
            w.Put(ac.Code[std::size_t(sym)], ac.Length[std::size_t(sym)]);
            w.Put((1u << (sym & 15)) - 1, sym & 15);
        }
        w.Put(ac.Code[0], ac.Length[0]);
    }
    if (w.Count != start.Bit)
        return std::nullopt;
    prefix.Bytes.insert(prefix.Bytes.end(), w.Bytes.begin(), w.Bytes.end());
    prefix.Resume = start.Byte;
    if (start.Bit) {
        // The start's byte, its first bits the made-up row's last.
        std::uint8_t own[16];
        const std::int64_t n = bytes.ReadAt(start.Byte, own, sizeof own);
        if (n < 1)
            return std::nullopt;
        const auto merged = std::uint8_t(w.Pending << (8 - start.Bit) | (own[0] & (0xFF >> start.Bit)));
        prefix.Bytes.push_back(merged);
        if (merged == 0xFF)
            prefix.Bytes.push_back(0);
        // Past the byte and its stuffing.
        std::int64_t i = 1;
        if (own[0] == 0xFF) {
            while (i < n && own[i] == 0xFF)
                ++i;
            if (i >= n || own[i] != 0)
                return std::nullopt;
            ++i;
        }
        prefix.Resume = start.Byte + i;
    }
    return prefix;
}

} // namespace mozarina
