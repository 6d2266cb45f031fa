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
    std::uint64_t rowFactor = std::uint64_t(l.width) * std::uint64_t(l.channels) * (l.bitDepth > 8 ? 2 : 1) + 1;
    std::uint64_t idatLimit
        = std::uint64_t(l.height) > PNG_UINT_32_MAX / rowFactor ? PNG_UINT_31_MAX : std::uint64_t(l.height) * rowFactor;
    rowFactor = std::min<std::uint64_t>(rowFactor, 32566);
    idatLimit += 6 + 5 * (idatLimit / rowFactor + 1);
    idatLimit = std::min<std::uint64_t>(idatLimit, PNG_UINT_31_MAX);
    return std::uint32_t(std::max(limit, idatLimit));
}

} // namespace

struct PngInflate::Zlib {
    z_stream stream {};
    bool ready = false;
    bool starting = true; // the window size is not checked yet
    ~Zlib()
    {
        if (ready)
            inflateEnd(&stream);
    }
};

bool PngInflate::Find(const PictureBytes& bytes, std::int64_t at, Layout& layout)
{
    unsigned char head[33];
    if (bytes.readAt(at, head, sizeof head) != std::int64_t(sizeof head) || Big32(head + 8) != 13
        || Big32(head + 12) != 0x49484452 || head[28] != 0)
        return false;
    layout.width = int(std::min<std::uint32_t>(Big32(head + 16), PNG_UINT_31_MAX));
    layout.height = int(std::min<std::uint32_t>(Big32(head + 20), PNG_UINT_31_MAX));
    layout.bitDepth = head[24];
    switch (head[25]) {
    case 0:
    case 3:
        layout.channels = 1;
        break;
    case 2:
        layout.channels = 3;
        break;
    case 4:
        layout.channels = 2;
        break;
    case 6:
        layout.channels = 4;
        break;
    default:
        return false;
    }
    // libpng refuses bigger pictures as it reads the header; nothing is
    // made for them here.
    if (layout.width <= 0 || layout.height <= 0 || layout.bitDepth <= 0 || layout.width > PNG_USER_WIDTH_MAX
        || layout.height > PNG_USER_HEIGHT_MAX)
        return false;
    layout.rowBytes = (std::size_t(layout.width) * std::size_t(layout.channels * layout.bitDepth) + 7) / 8;
    // The chunks before the data, as libpng walks them.
    std::int64_t offset = at + 8;
    for (int chunks = 0; chunks < 100000; ++chunks) {
        unsigned char header[8];
        if (bytes.readAt(offset, header, sizeof header) != 8)
            return false;
        const std::uint32_t length = Big32(header);
        if (length > PNG_UINT_31_MAX)
            return false;
        if (Big32(header + 4) == kIdat) {
            layout.firstData = offset;
            layout.firstLength = length;
            // libpng refuses a longer one as it reads the header.
            return length <= IdatLimit(layout);
        }
        offset += 12 + std::int64_t(length);
    }
    return false;
}

PngInflate::PngInflate(std::shared_ptr<const PictureBytes> bytes, const Layout& layout)
    : m_reader(std::move(bytes))
    , m_layout(layout)
    , m_zlib(std::make_unique<Zlib>())
    , m_buffer(kReadAhead)
{
    m_reader.skip(layout.firstData + 8);
    m_chunkLeft = layout.firstLength;
    m_crc = TypeCrc(kIdat);
    m_idatLimit = IdatLimit(layout);
    // The first chunk the second stage reads holds only the zlib header,
    // so that it can be handed on before anything is inflated.
    std::vector<unsigned char> first;
    PutBig32(first, 2);
    PutBig32(first, kIdat);
    first.push_back(0x78);
    first.push_back(0x01);
    PutBig32(first, 0); // the second stage ignores the CRCs of what this stage checked
    m_queued = first.size();
    m_pieces.push_back(std::move(first));
    // As libpng sets up its stream: the window size from the data, no check
    // of the inflated data's Adler-32 (each chunk's CRC covers it).
    if (inflateInit2(&m_zlib->stream, 0) == Z_OK) {
        m_zlib->ready = true;
        inflateValidate(&m_zlib->stream, 0);
    }
}

PngInflate::~PngInflate()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void PngInflate::start()
{
    if (m_thread.joinable())
        return;
    try {
        m_thread = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: read() makes each piece when it needs one.
    }
}

void PngInflate::run()
{
    while (produce()) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_queued < kMostQueued || m_pieces.empty(); });
        if (m_stopped)
            return;
    }
}

void PngInflate::push(std::vector<unsigned char> piece)
{
    {
        std::lock_guard lock(m_mutex);
        m_queued += piece.size();
        m_pieces.push_back(std::move(piece));
    }
    m_changed.notify_all();
}

bool PngInflate::fail()
{
    {
        std::lock_guard lock(m_mutex);
        m_failed = true;
        m_closed = true;
    }
    m_changed.notify_all();
    m_done = true;
    return false;
}

bool PngInflate::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

std::size_t PngInflate::read(unsigned char* into, std::size_t size)
{
    std::size_t given = 0;
    while (given < size) {
        if (m_readAt == m_reading.size() && !nextPiece())
            break;
        const std::size_t n = std::min(size - given, m_reading.size() - m_readAt);
        std::memcpy(into + given, m_reading.data() + m_readAt, n);
        m_readAt += n;
        given += n;
    }
    return given;
}

bool PngInflate::nextPiece()
{
    std::unique_lock lock(m_mutex);
    while (m_pieces.empty() && !m_closed) {
        if (m_thread.joinable()) {
            m_changed.wait(lock);
        } else {
            lock.unlock();
            produce();
            lock.lock();
        }
    }
    if (m_pieces.empty())
        return false;
    m_reading = std::move(m_pieces.front());
    m_pieces.pop_front();
    m_queued -= m_reading.size();
    m_readAt = 0;
    lock.unlock();
    m_changed.notify_all();
    return true;
}

const unsigned char* PngInflate::take(std::size_t size)
{
    if (m_bufferEnd - m_bufferAt < size) {
        // Read ahead in big pieces: libpng's are small.
        std::memmove(m_buffer.data(), m_buffer.data() + m_bufferAt, m_bufferEnd - m_bufferAt);
        m_bufferEnd -= m_bufferAt;
        m_bufferAt = 0;
        if (m_buffer.size() < size)
            m_buffer.resize(size);
        while (m_bufferEnd < size) {
            const std::int64_t n = m_reader.read(m_buffer.data() + m_bufferEnd, m_buffer.size() - m_bufferEnd);
            if (n <= 0)
                return nullptr;
            m_bufferEnd += std::size_t(n);
        }
    }
    const unsigned char* at = m_buffer.data() + m_bufferAt;
    m_bufferAt += size;
    return at;
}

bool PngInflate::readExact(void* into, std::size_t size)
{
    auto* to = static_cast<unsigned char*>(into);
    while (size > 0) {
        const std::size_t n = std::min(size, kReadAhead);
        const unsigned char* from = take(n);
        if (!from)
            return false;
        std::memcpy(to, from, n);
        to += n;
        size -= n;
    }
    return true;
}

bool PngInflate::nextHeader(std::uint32_t& length, std::uint32_t& type)
{
    unsigned char header[8];
    if (!readExact(header, sizeof header))
        return false;
    length = Big32(header);
    type = Big32(header + 4);
    return length <= PNG_UINT_31_MAX && ValidType(type);
}

bool PngInflate::needInput()
{
    // The chunk's CRC when it is used up, then the next chunk, which must
    // be picture data too.
    while (m_chunkLeft == 0) {
        unsigned char crc[4];
        if (!readExact(crc, sizeof crc) || Big32(crc) != m_crc)
            return false;
        std::uint32_t type = 0;
        if (!nextHeader(m_chunkLeft, type) || type != kIdat || m_chunkLeft > m_idatLimit)
            return false;
        m_crc = TypeCrc(kIdat);
    }
    const std::uint32_t n = std::min<std::uint32_t>(PNG_IDAT_READ_SIZE, m_chunkLeft);
    const unsigned char* input = take(n);
    if (!input)
        return false;
    m_crc = std::uint32_t(crc32(m_crc, input, n));
    m_chunkLeft -= n;
    // Read in place: nothing else is taken before zlib has used it all.
    m_zlib->stream.next_in = const_cast<unsigned char*>(input);
    m_zlib->stream.avail_in = n;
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

bool PngInflate::inflateRow(unsigned char* row, std::size_t size)
{
    z_stream& z = m_zlib->stream;
    z.next_out = row;
    std::size_t left = size;
    do {
        if (z.avail_in == 0 && !needInput())
            return false;
        z.avail_out = static_cast<uInt>(left);
        const int ret = InflateAsLibpng(z, m_zlib->starting);
        left = z.avail_out;
        z.avail_out = 0;
        if (ret == Z_STREAM_END) {
            m_streamEnded = true;
            break;
        }
        if (ret != Z_OK)
            return false;
    } while (left > 0);
    return left == 0;
}

bool PngInflate::checkEnd()
{
    // As libpng after the last row: inflates what follows, leniently, but
    // data missing where it looks for more is an error.
    if (!m_streamEnded) {
        z_stream& z = m_zlib->stream;
        unsigned char scratch[PNG_INFLATE_BUF_SIZE];
        std::size_t produced = 0;
        do {
            if (z.avail_in == 0 && !needInput())
                return false;
            z.next_out = scratch;
            z.avail_out = sizeof scratch;
            const int ret = InflateAsLibpng(z, m_zlib->starting);
            produced += sizeof scratch - z.avail_out;
            z.avail_out = 0;
            if (ret == Z_STREAM_END || ret != Z_OK)
                break;
        } while (produced > 0);
    }
    // The rest of the chunk, and its CRC.
    std::vector<unsigned char> rest(std::min<std::uint32_t>(m_chunkLeft, std::uint32_t(1) << 16));
    while (m_chunkLeft > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(m_chunkLeft, std::uint32_t(rest.size()));
        if (!readExact(rest.data(), n))
            return false;
        m_crc = std::uint32_t(crc32(m_crc, rest.data(), n));
        m_chunkLeft -= n;
    }
    unsigned char crc[4];
    return readExact(crc, sizeof crc) && Big32(crc) == m_crc;
}

bool PngInflate::copyTail()
{
    // The chunks after the data, checked where the second stage does not
    // check them (the CRCs of critical chunks) and handed on as they are;
    // further picture data is passed over, as libpng passes over it.
    std::vector<unsigned char> data;
    for (;;) {
        unsigned char header[8];
        if (!readExact(header, sizeof header))
            return false;
        const std::uint32_t length = Big32(header);
        const std::uint32_t type = Big32(header + 4);
        std::vector<unsigned char> piece(header, header + 8);
        if (length > PNG_USER_CHUNK_MALLOC_MAX || !ValidType(type)) {
            // libpng refuses such a chunk by its header alone.
            push(std::move(piece));
            return true;
        }
        data.resize(std::size_t(length) + 4);
        if (!readExact(data.data(), data.size()))
            return false;
        if ((Critical(type) || type == kIdat)
            && Big32(data.data() + length) != std::uint32_t(crc32(TypeCrc(type), data.data(), length)))
            return false;
        if (type == kIdat)
            continue;
        piece.insert(piece.end(), data.begin(), data.end());
        push(std::move(piece));
        if (type == kIend)
            return true;
    }
}

unsigned char* PngInflate::storedHeader(unsigned char* out, std::size_t length)
{
    const unsigned char header[] = { 0x00, static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(~length), static_cast<unsigned char>(~length >> 8) };
    return std::copy(std::begin(header), std::end(header), out);
}

bool PngInflate::produce()
{
    if (m_done)
        return false;
    if (!m_zlib->ready)
        return fail();
    // Rows are inflated straight into the stored blocks of one IDAT chunk;
    // the last chunk closes the stream. Made only now: the picture's size
    // has been checked against the memory limit before the rows are asked
    // for.
    const std::size_t rowSize = m_layout.rowBytes + 1;
    m_rowBuffer.resize(rowSize);
    const int rows = int(std::min<std::int64_t>(
        m_layout.height - m_row, std::int64_t((std::max(kPieceBytes, rowSize) + rowSize - 1) / rowSize)));
    const std::size_t rawSize = std::size_t(rows) * rowSize;
    const bool last = m_row + rows == m_layout.height;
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
            out = storedHeader(out, blockLeft = std::min(kStoredBlock, rawLeft));
        // Each row is inflated by calls of its own into one buffer, as
        // libpng does: what zlib's window holds between calls (a stream may
        // declare a small one) then limits the same distances back. A row
        // that runs into the next stored block is inflated aside.
        const bool fits = rowSize <= blockLeft;
        if (!inflateRow(fits ? out : m_rowBuffer.data(), rowSize))
            return fail();
        for (std::size_t done = 0; done < rowSize;) {
            if (blockLeft == 0)
                out = storedHeader(out, blockLeft = std::min(kStoredBlock, rawLeft));
            const std::size_t n = std::min(rowSize - done, blockLeft);
            if (!fits)
                std::memcpy(out, m_rowBuffer.data() + done, n);
            out += n;
            done += n;
            blockLeft -= n;
            rawLeft -= n;
        }
        ++m_row;
    }
    if (last && !checkEnd())
        return fail();
    if (last) {
        const unsigned char end[] = { 0x01, 0x00, 0x00, 0xFF, 0xFF, 0, 0, 0, 0 };
        piece.insert(piece.end(), std::begin(end), std::end(end));
    }
    PutBig32(piece, 0);
    push(std::move(piece));
    if (!last)
        return true;
    if (!copyTail())
        return fail();
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    m_done = true;
    return false;
}

} // namespace mozarina
