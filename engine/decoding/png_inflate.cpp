// The inflating first stage of a PNG decoded in two.
#include "png_inflate.h"

#include <algorithm>
#include <cstring>
#include <png.h>
#include <system_error>
#include <zlib.h>

namespace mozarina {

namespace {

constexpr std::uint32_t kIdat = 0x49444154; // "IDAT"
constexpr std::uint32_t kIend = 0x49454E44; // "IEND"
// Rows handed on at a time, as stored data of about this many bytes (a
// piece holds one row at least); the second stage may be this many bytes
// behind, or one piece.
constexpr std::size_t kPieceBytes = std::size_t(64) << 10;
constexpr std::size_t kMostQueued = std::size_t(512) << 10;
constexpr std::size_t kStoredBlock = 65535;
constexpr std::size_t kReadAhead = std::size_t(256) << 10;
constexpr std::uint32_t kGatherBytes = std::uint32_t(128) << 10; // of input to ISA-L at a time

std::uint32_t Big32(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

void PutBig32(std::vector<unsigned char>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

// libpng's test of a chunk's type: four ASCII letters.
bool ValidType(std::uint32_t type)
{
    for (int i = 0; i < 4; ++i, type >>= 8) {
        const unsigned c = type & 0xFF;
        if (c < 65 || c > 122 || (c > 90 && c < 97))
            return false;
    }
    return true;
}

bool Critical(std::uint32_t type) { return (type & 0x20000000u) == 0; }

std::uint32_t TypeCrc(std::uint32_t type)
{
    const unsigned char name[4] = { static_cast<unsigned char>(type >> 24), static_cast<unsigned char>(type >> 16),
        static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type) };
    return std::uint32_t(crc32(0, name, 4));
}

// An IDAT chunk's largest length libpng accepts for this picture.
std::uint32_t IdatLimit(const PngInflate::Layout& l)
{
    std::uint64_t limit = PNG_USER_CHUNK_MALLOC_MAX > 0 ? PNG_USER_CHUNK_MALLOC_MAX : PNG_UINT_31_MAX;
    std::uint64_t rowFactor = std::uint64_t(l.Width) * std::uint64_t(l.Channels) * (l.BitDepth > 8 ? 2 : 1) + 1;
    std::uint64_t idatLimit
        = std::uint64_t(l.Height) > PNG_UINT_32_MAX / rowFactor ? PNG_UINT_31_MAX : std::uint64_t(l.Height) * rowFactor;
    rowFactor = std::min<std::uint64_t>(rowFactor, 32566);
    idatLimit += 6 + 5 * (idatLimit / rowFactor + 1);
    idatLimit = std::min<std::uint64_t>(idatLimit, PNG_UINT_31_MAX);
    return std::uint32_t(std::max(limit, idatLimit));
}

} // namespace

struct PngInflate::Zlib {
    z_stream Stream {};
    bool Ready = false;
    bool Starting = true; // the window size is not checked yet
    ~Zlib()
    {
        if (Ready)
            inflateEnd(&Stream);
    }
};

bool PngInflate::Find(const PictureBytes& bytes, std::int64_t at, Layout& layout)
{
    unsigned char head[33];
    if (bytes.ReadAt(at, head, sizeof head) != std::int64_t(sizeof head) || Big32(head + 8) != 13
        || Big32(head + 12) != 0x49484452 || head[28] != 0)
        return false;
    layout.Width = int(std::min<std::uint32_t>(Big32(head + 16), PNG_UINT_31_MAX));
    layout.Height = int(std::min<std::uint32_t>(Big32(head + 20), PNG_UINT_31_MAX));
    layout.BitDepth = head[24];
    switch (head[25]) {
    case 0:
    case 3:
        layout.Channels = 1;
        break;
    case 2:
        layout.Channels = 3;
        break;
    case 4:
        layout.Channels = 2;
        break;
    case 6:
        layout.Channels = 4;
        break;
    default:
        return false;
    }
    // libpng refuses bigger pictures as it reads the header; nothing is
    // made for them here.
    if (layout.Width <= 0 || layout.Height <= 0 || layout.BitDepth <= 0 || layout.Width > PNG_USER_WIDTH_MAX
        || layout.Height > PNG_USER_HEIGHT_MAX)
        return false;
    layout.RowBytes = (std::size_t(layout.Width) * std::size_t(layout.Channels * layout.BitDepth) + 7) / 8;
    // The chunks before the data, as libpng walks them.
    std::int64_t offset = at + 8;
    for (int chunks = 0; chunks < 100000; ++chunks) {
        unsigned char header[8];
        if (bytes.ReadAt(offset, header, sizeof header) != 8)
            return false;
        const std::uint32_t length = Big32(header);
        if (length > PNG_UINT_31_MAX)
            return false;
        if (Big32(header + 4) == kIdat) {
            layout.FirstData = offset;
            layout.FirstLength = length;
            // libpng refuses a longer one as it reads the header.
            return length <= IdatLimit(layout);
        }
        offset += 12 + std::int64_t(length);
    }
    return false;
}

PngInflate::PngInflate(std::shared_ptr<const PictureBytes> bytes, const Layout& layout)
    : m_Reader(std::move(bytes))
    , m_Layout(layout)
    , m_Buffer(kReadAhead)
{
    ToFirstData();
    m_IdatLimit = IdatLimit(layout);
    // The first chunk the second stage reads holds only the zlib header,
    // so that it can be handed on before anything is inflated.
    std::vector<unsigned char> first;
    PutBig32(first, 2);
    PutBig32(first, kIdat);
    first.push_back(0x78);
    first.push_back(0x01);
    PutBig32(first, 0); // the second stage ignores the CRCs of what this stage checked
    m_Queued = first.size();
    m_Pieces.push_back(std::move(first));
    m_Blocks = std::make_unique<BlockInflate>();
}

void PngInflate::ToFirstData()
{
    m_Reader = ByteReader(m_Reader.Shared());
    m_Reader.Skip(m_Layout.FirstData + 8);
    m_ChunkLeft = m_Layout.FirstLength;
    m_Crc = TypeCrc(kIdat);
    m_BufferAt = m_BufferEnd = 0;
}

bool PngInflate::StartZlib()
{
    m_Blocks.reset();
    ToFirstData();
    m_StreamEnded = false;
    m_Zlib = std::make_unique<Zlib>();
    // As libpng sets up its stream: the window size from the data, no check
    // of the inflated data's Adler-32 (each chunk's CRC covers it).
    if (inflateInit2(&m_Zlib->Stream, 0) != Z_OK)
        return false;
    m_Zlib->Ready = true;
    inflateValidate(&m_Zlib->Stream, 0);
    // The rows already handed on, again: zlib gives them as ISA-L did.
    for (int row = 0; row < m_Row; ++row)
        if (!InflateRowWithZlib(m_RowBuffer.data(), m_RowBuffer.size()))
            return false;
    return true;
}

PngInflate::~PngInflate()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stopped = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

void PngInflate::Start()
{
    if (m_Thread.joinable())
        return;
    try {
        m_Thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        // No thread to be had: read() makes each piece when it needs one.
    }
}

void PngInflate::Run()
{
    while (Produce()) {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Stopped || m_Queued < kMostQueued || m_Pieces.empty(); });
        if (m_Stopped)
            return;
    }
}

void PngInflate::Push(std::vector<unsigned char> piece)
{
    {
        std::lock_guard lock(m_Mutex);
        m_Queued += piece.size();
        m_Pieces.push_back(std::move(piece));
    }
    m_Changed.notify_all();
}

bool PngInflate::Fail()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Failed = true;
        m_Closed = true;
    }
    m_Changed.notify_all();
    m_Done = true;
    return false;
}

bool PngInflate::Failed() const
{
    std::lock_guard lock(m_Mutex);
    return m_Failed;
}

std::size_t PngInflate::Read(unsigned char* into, std::size_t size)
{
    std::size_t given = 0;
    while (given < size) {
        if (m_ReadAt == m_Reading.size() && !NextPiece())
            break;
        const std::size_t n = std::min(size - given, m_Reading.size() - m_ReadAt);
        std::memcpy(into + given, m_Reading.data() + m_ReadAt, n);
        m_ReadAt += n;
        given += n;
    }
    return given;
}

bool PngInflate::NextPiece()
{
    std::unique_lock lock(m_Mutex);
    while (m_Pieces.empty() && !m_Closed) {
        if (m_Thread.joinable()) {
            m_Changed.wait(lock);
        } else {
            lock.unlock();
            Produce();
            lock.lock();
        }
    }
    if (m_Pieces.empty())
        return false;
    m_Reading = std::move(m_Pieces.front());
    m_Pieces.pop_front();
    m_Queued -= m_Reading.size();
    m_ReadAt = 0;
    lock.unlock();
    m_Changed.notify_all();
    return true;
}

const unsigned char* PngInflate::Take(std::size_t size)
{
    if (m_BufferEnd - m_BufferAt < size) {
        // Read ahead in big pieces: libpng's are small.
        std::memmove(m_Buffer.data(), m_Buffer.data() + m_BufferAt, m_BufferEnd - m_BufferAt);
        m_BufferEnd -= m_BufferAt;
        m_BufferAt = 0;
        if (m_Buffer.size() < size)
            m_Buffer.resize(size);
        while (m_BufferEnd < size) {
            const std::int64_t n = m_Reader.Read(m_Buffer.data() + m_BufferEnd, m_Buffer.size() - m_BufferEnd);
            if (n <= 0)
                return nullptr;
            m_BufferEnd += std::size_t(n);
        }
    }
    const unsigned char* at = m_Buffer.data() + m_BufferAt;
    m_BufferAt += size;
    return at;
}

bool PngInflate::ReadExact(void* into, std::size_t size)
{
    auto* to = static_cast<unsigned char*>(into);
    while (size > 0) {
        const std::size_t n = std::min(size, kReadAhead);
        const unsigned char* from = Take(n);
        if (!from)
            return false;
        std::memcpy(to, from, n);
        to += n;
        size -= n;
    }
    return true;
}

bool PngInflate::NextHeader(std::uint32_t& length, std::uint32_t& type)
{
    unsigned char header[8];
    if (!ReadExact(header, sizeof header))
        return false;
    length = Big32(header);
    type = Big32(header + 4);
    return length <= PNG_UINT_31_MAX && ValidType(type);
}

const unsigned char* PngInflate::NextInput(std::uint32_t most, std::uint32_t& size)
{
    // The chunk's CRC when it is used up, then the next chunk, which must
    // be picture data too.
    while (m_ChunkLeft == 0) {
        unsigned char crc[4];
        if (!ReadExact(crc, sizeof crc) || Big32(crc) != m_Crc)
            return nullptr;
        std::uint32_t type = 0;
        if (!NextHeader(m_ChunkLeft, type) || type != kIdat || m_ChunkLeft > m_IdatLimit)
            return nullptr;
        m_Crc = TypeCrc(kIdat);
    }
    size = std::min(most, m_ChunkLeft);
    const unsigned char* input = Take(size);
    if (!input)
        return nullptr;
    m_Crc = std::uint32_t(crc32(m_Crc, input, size));
    m_ChunkLeft -= size;
    return input;
}

bool PngInflate::NeedInput()
{
    std::uint32_t size = 0;
    const unsigned char* input = NextInput(PNG_IDAT_READ_SIZE, size);
    if (!input)
        return false;
    // Read in place: nothing else is taken before zlib has used it all.
    m_Zlib->Stream.next_in = const_cast<unsigned char*>(input);
    m_Zlib->Stream.avail_in = size;
    return true;
}

bool PngInflate::GatherInput()
{
    std::uint32_t size = 0;
    const unsigned char* input = NextInput(kGatherBytes, size);
    if (!input)
        return false;
    while (m_Header.size() < 2 && size > 0) {
        m_Header.push_back(*input++);
        --size;
        if (m_Header.size() == 2 && !BlockInflate::TakesHeader(m_Header[0], m_Header[1]))
            return false;
    }
    m_Blocks->AddInput(input, size);
    return true;
}

namespace {

int InflateAsLibpng(z_stream& stream, bool& starting)
{
    if (starting && stream.avail_in > 0) {
        if ((*stream.next_in >> 4) > 7)
            return Z_DATA_ERROR;
        starting = false;
    }
    return inflate(&stream, Z_NO_FLUSH);
}

} // namespace

template <typename Step> PngInflate::ByBlocks PngInflate::WithBlocks(Step step)
{
    while (m_Blocks) {
        switch (step()) {
        case BlockInflate::Step::Done:
            return ByBlocks::Done;
        case BlockInflate::Step::NeedInput:
            if (GatherInput())
                continue;
            [[fallthrough]];
        case BlockInflate::Step::Doubt:
            return StartZlib() ? ByBlocks::ToZlib : ByBlocks::Failed;
        }
    }
    return ByBlocks::ToZlib;
}

bool PngInflate::InflateRow(unsigned char* row, std::size_t size)
{
    switch (WithBlocks([&] { return m_Blocks->Inflate(row, size); })) {
    case ByBlocks::Done:
        return true;
    case ByBlocks::Failed:
        return false;
    case ByBlocks::ToZlib:
        break;
    }
    return InflateRowWithZlib(row, size);
}

bool PngInflate::InflateRowWithZlib(unsigned char* row, std::size_t size)
{
    z_stream& z = m_Zlib->Stream;
    z.next_out = row;
    std::size_t left = size;
    do {
        if (z.avail_in == 0 && !NeedInput())
            return false;
        z.avail_out = static_cast<uInt>(left);
        const int ret = InflateAsLibpng(z, m_Zlib->Starting);
        left = z.avail_out;
        z.avail_out = 0;
        if (ret == Z_STREAM_END) {
            m_StreamEnded = true;
            break;
        }
        if (ret != Z_OK)
            return false;
    } while (left > 0);
    return left == 0;
}

bool PngInflate::CheckEnd()
{
    switch (WithBlocks([&] { return m_Blocks->Finish(); })) {
    case ByBlocks::Done:
        m_StreamEnded = true;
        m_Blocks.reset();
        break;
    case ByBlocks::Failed:
        return false;
    case ByBlocks::ToZlib:
        break;
    }
    // As libpng after the last row: inflates what follows, leniently, but
    // data missing where it looks for more is an error.
    if (!m_StreamEnded) {
        z_stream& z = m_Zlib->Stream;
        unsigned char scratch[PNG_INFLATE_BUF_SIZE];
        std::size_t produced = 0;
        do {
            if (z.avail_in == 0 && !NeedInput())
                return false;
            z.next_out = scratch;
            z.avail_out = sizeof scratch;
            const int ret = InflateAsLibpng(z, m_Zlib->Starting);
            produced += sizeof scratch - z.avail_out;
            z.avail_out = 0;
            if (ret == Z_STREAM_END || ret != Z_OK)
                break;
        } while (produced > 0);
    }
    // The rest of the chunk, and its CRC.
    std::vector<unsigned char> rest(std::min<std::uint32_t>(m_ChunkLeft, std::uint32_t(1) << 16));
    while (m_ChunkLeft > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(m_ChunkLeft, std::uint32_t(rest.size()));
        if (!ReadExact(rest.data(), n))
            return false;
        m_Crc = std::uint32_t(crc32(m_Crc, rest.data(), n));
        m_ChunkLeft -= n;
    }
    unsigned char crc[4];
    return ReadExact(crc, sizeof crc) && Big32(crc) == m_Crc;
}

bool PngInflate::CopyTail()
{
    // The chunks after the data, checked where the second stage does not
    // check them (the CRCs of critical chunks) and handed on as they are;
    // further picture data is passed over, as libpng passes over it.
    std::vector<unsigned char> data;
    for (;;) {
        unsigned char header[8];
        if (!ReadExact(header, sizeof header))
            return false;
        const std::uint32_t length = Big32(header);
        const std::uint32_t type = Big32(header + 4);
        std::vector<unsigned char> piece(header, header + 8);
        if (length > PNG_USER_CHUNK_MALLOC_MAX || !ValidType(type)) {
            // libpng refuses such a chunk by its header alone.
            Push(std::move(piece));
            return true;
        }
        data.resize(std::size_t(length) + 4);
        if (!ReadExact(data.data(), data.size()))
            return false;
        if ((Critical(type) || type == kIdat)
            && Big32(data.data() + length) != std::uint32_t(crc32(TypeCrc(type), data.data(), length)))
            return false;
        if (type == kIdat)
            continue;
        piece.insert(piece.end(), data.begin(), data.end());
        Push(std::move(piece));
        if (type == kIend)
            return true;
    }
}

unsigned char* PngInflate::StoredHeader(unsigned char* out, std::size_t length)
{
    const unsigned char header[] = { 0x00, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(~length), static_cast<unsigned char>(~length >> 8) };
    return std::copy(std::begin(header), std::end(header), out);
}

bool PngInflate::Produce()
{
    if (m_Done)
        return false;
    // Rows are inflated straight into the stored blocks of one IDAT chunk;
    // the last chunk closes the stream. Made only now: the picture's size
    // has been checked against the memory limit before the rows are asked
    // for.
    const std::size_t rowSize = m_Layout.RowBytes + 1;
    m_RowBuffer.resize(rowSize);
    const int rows = int(std::min<std::int64_t>(
        m_Layout.Height - m_Row, std::int64_t((std::max(kPieceBytes, rowSize) + rowSize - 1) / rowSize)));
    const std::size_t rawSize = std::size_t(rows) * rowSize;
    const bool last = m_Row + rows == m_Layout.Height;
    const std::size_t blocks = (rawSize + kStoredBlock - 1) / kStoredBlock;
    const std::size_t length = rawSize + 5 * blocks + (last ? 5 + 4 : 0);
    std::vector<unsigned char> piece;
    piece.reserve(length + 12);
    PutBig32(piece, std::uint32_t(length));
    PutBig32(piece, kIdat);
    piece.resize(8 + length - (last ? 5 + 4 : 0));
    unsigned char* out = piece.data() + 8;
    std::size_t rawLeft = rawSize;
    std::size_t blockLeft = 0;
    for (int r = 0; r < rows; ++r) {
        if (blockLeft == 0)
            out = StoredHeader(out, blockLeft = std::min(kStoredBlock, rawLeft));
        // Each row is inflated by calls of its own into one buffer, as
        // libpng does: what zlib's window holds between calls (a stream may
        // declare a small one) then limits the same distances back. A row
        // that runs into the next stored block is inflated aside.
        const bool fits = rowSize <= blockLeft;
        if (!InflateRow(fits ? out : m_RowBuffer.data(), rowSize))
            return Fail();
        for (std::size_t done = 0; done < rowSize;) {
            if (blockLeft == 0)
                out = StoredHeader(out, blockLeft = std::min(kStoredBlock, rawLeft));
            const std::size_t n = std::min(rowSize - done, blockLeft);
            if (!fits)
                std::memcpy(out, m_RowBuffer.data() + done, n);
            out += n;
            done += n;
            blockLeft -= n;
            rawLeft -= n;
        }
        ++m_Row;
    }
    if (last && !CheckEnd())
        return Fail();
    if (last) {
        const unsigned char end[] = { 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 0 };
        piece.insert(piece.end(), std::begin(end), std::end(end));
    }
    PutBig32(piece, 0);
    Push(std::move(piece));
    if (!last)
        return true;
    if (!CopyTail())
        return Fail();
    {
        std::lock_guard lock(m_Mutex);
        m_Closed = true;
    }
    m_Changed.notify_all();
    m_Done = true;
    return false;
}

} // namespace mozarina
