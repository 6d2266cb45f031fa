// A zlib stream inflated by ISA-L, each block's header checked as zlib checks it.
#include "block_inflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <isa-l/igzip_lib.h>

namespace mozarina {

namespace {

constexpr std::size_t kHistory = std::size_t(1) << 15;
constexpr std::size_t kOutSpace = std::size_t(256) << 10; // output decoded at a call
constexpr int kMaxBits = 15;
constexpr int kMostEmptyBlocksAtEnd = 8;
// Each block costs ISA-L a start of its own, of about a microsecond and a
// half: data of many small blocks is left to zlib, which takes them at
// little cost.
constexpr std::uint64_t kBlocksBeforeJudging = 64;
constexpr std::uint64_t kLeastMeanBlock = std::uint64_t(8) << 10;

// The bits of the input from a bit position on, lowest first; reading past
// the input's end only marks it short.
class Bits {
public:
    Bits(const unsigned char* data, std::size_t size, std::uint64_t at)
        : m_Data(data)
        , m_Size(size)
        , m_At(at)
    {
    }
    unsigned Take(int count)
    {
        unsigned value = 0;
        for (int i = 0; i < count; ++i, ++m_At) {
            const std::uint64_t byte = m_At >> 3;
            if (byte >= m_Size) {
                m_Short = true;
                return 0;
            }
            value |= unsigned((m_Data[byte] >> (m_At & 7)) & 1) << i;
        }
        return value;
    }
    bool Short() const { return m_Short; }
    std::uint64_t At() const { return m_At; }

private:
    const unsigned char* m_Data;
    std::size_t m_Size;
    std::uint64_t m_At;
    bool m_Short = false;
};

// A canonical Huffman code of some lengths, as zlib builds it: false when
// it is over-subscribed, or incomplete but for one code of one bit (or
// none at all, for all but the code lengths' code).
struct Code {
    std::array<short, kMaxBits + 1> Count {};
    std::array<short, 320> Symbol {};

    bool Build(const unsigned char* lengths, int n, bool codeLengths)
    {
        Count.fill(0);
        int most = 0;
        for (int i = 0; i < n; ++i) {
            ++Count[lengths[i]];
            most = std::max<int>(most, lengths[i]);
        }
        if (most == 0)
            // zlib takes a code of no symbols (its table then refuses every
            // symbol); its code lengths' code reads such a table oddly, so
            // that one is left to zlib.
            return !codeLengths;
        int left = 1;
        for (int len = 1; len <= kMaxBits; ++len) {
            left = (left << 1) - Count[len];
            if (left < 0)
                return false;
        }
        if (left > 0 && (codeLengths || most != 1))
            return false;
        std::array<short, kMaxBits + 2> offsets {};
        for (int len = 1; len <= kMaxBits; ++len)
            offsets[len + 1] = short(offsets[len] + Count[len]);
        for (int i = 0; i < n; ++i)
            if (lengths[i] != 0)
                Symbol[offsets[lengths[i]]++] = short(i);
        Count[0] = 0;
        return true;
    }

    // The next symbol, or -1 for bits that code none.
    int Decode(Bits& bits) const
    {
        int code = 0, first = 0, index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            code |= int(bits.Take(1));
            const int count = Count[len];
            if (code - count < first)
                return bits.Short() ? -1 : Symbol[index + (code - first)];
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        return -1;
    }
};

} // namespace

struct BlockInflate::Decoder {
    inflate_state State;
};

bool BlockInflate::TakesHeader(unsigned char cmf, unsigned char flg)
{
    return cmf == 0x78 && (unsigned(cmf) << 8 | flg) % 31 == 0 && (flg & 0x20) == 0;
}

BlockInflate::BlockInflate()
    : m_Decoder(std::make_unique<Decoder>())
{
}

BlockInflate::~BlockInflate() = default;

void BlockInflate::AddInput(const unsigned char* data, std::size_t size)
{
    Compact();
    inflate_state& s = m_Decoder->State;
    const std::size_t next = m_InBlock ? std::size_t(s.next_in - m_In.data()) : 0;
    if (m_In.size() < m_InEnd + size)
        m_In.resize(m_InEnd + size);
    std::memcpy(m_In.data() + m_InEnd, data, size);
    m_InEnd += size;
    if (m_InBlock) {
        s.next_in = m_In.data() + next;
        s.avail_in = std::uint32_t(m_InEnd - next);
    }
}

void BlockInflate::Compact()
{
    // Within a block ISA-L holds what it has taken; between blocks the
    // next header is read from its first byte.
    inflate_state& s = m_Decoder->State;
    const std::size_t keep = m_InBlock ? std::size_t(s.next_in - m_In.data()) : std::size_t(m_BitAt >> 3);
    if (keep == 0)
        return;
    std::memmove(m_In.data(), m_In.data() + keep, m_InEnd - keep);
    m_InEnd -= keep;
    if (m_InBlock)
        s.next_in = m_In.data();
    else
        m_BitAt -= std::uint64_t(keep) << 3;
}

BlockInflate::Header BlockInflate::CheckHeader()
{
    Bits bits(m_In.data(), m_InEnd, m_BitAt);
    const auto verdict = [&](bool valid) {
        return bits.Short() ? Header::NeedInput : valid ? Header::Valid : Header::Doubt;
    };
    m_LastBlock = bits.Take(1) != 0;
    const unsigned type = bits.Take(2);
    if (type == 0) {
        bits.Take(int((8 - bits.At() % 8) % 8));
        const unsigned length = bits.Take(16);
        return verdict(bits.Take(16) == (~length & 0xFFFF));
    }
    if (type == 1)
        return verdict(true);
    if (type == 3)
        return verdict(false);
    const int lengths = int(bits.Take(5)) + 257;
    const int distances = int(bits.Take(5)) + 1;
    const int codeLengths = int(bits.Take(4)) + 4;
    if (lengths > 286 || distances > 30)
        return verdict(false);
    static constexpr unsigned char kOrder[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
    unsigned char lens[320] = {};
    for (int i = 0; i < codeLengths; ++i)
        lens[kOrder[i]] = static_cast<unsigned char>(bits.Take(3));
    Code code;
    if (bits.Short() || !code.Build(lens, 19, true))
        return verdict(false);
    std::memset(lens, 0, sizeof lens);
    for (int have = 0; have < lengths + distances;) {
        const int symbol = code.Decode(bits);
        if (symbol < 0)
            return verdict(false);
        if (symbol < 16) {
            lens[have++] = static_cast<unsigned char>(symbol);
            continue;
        }
        int repeat = 0;
        unsigned char value = 0;
        if (symbol == 16) {
            if (have == 0)
                return verdict(false);
            value = lens[have - 1];
            repeat = 3 + int(bits.Take(2));
        } else if (symbol == 17) {
            repeat = 3 + int(bits.Take(3));
        } else {
            repeat = 11 + int(bits.Take(7));
        }
        if (bits.Short() || have + repeat > lengths + distances)
            return verdict(false);
        std::fill_n(lens + have, repeat, value);
        have += repeat;
    }
    if (lens[256] == 0)
        return verdict(false);
    return verdict(code.Build(lens, lengths, false) && code.Build(lens + lengths, distances, false));
}

BlockInflate::Step BlockInflate::StartBlock()
{
    if (m_Blocks >= kBlocksBeforeJudging && m_Inflated < m_Blocks * kLeastMeanBlock)
        return Step::Doubt;
    switch (CheckHeader()) {
    case Header::NeedInput:
        return Step::NeedInput;
    case Header::Doubt:
        return Step::Doubt;
    case Header::Valid:
        break;
    }
    // A block of its own to ISA-L: marked as the last, so that ISA-L stops
    // at its end, before reading the next header unchecked.
    inflate_state& s = m_Decoder->State;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_DEFLATE;
    const std::size_t history = std::min(m_OutEnd, kHistory);
    if (history > 0 && isal_inflate_set_dict(&s, m_Out.data() + m_OutEnd - history, std::uint32_t(history)) != COMP_OK)
        return Step::Doubt;
    const std::size_t byte = std::size_t(m_BitAt >> 3);
    const int skip = int(m_BitAt & 7);
    s.read_in = std::uint64_t(m_In[byte] >> skip) | 1;
    s.read_in_length = 8 - skip;
    s.next_in = m_In.data() + byte + 1;
    s.avail_in = std::uint32_t(m_InEnd - byte - 1);
    m_InBlock = true;
    ++m_Blocks;
    return Step::Done;
}

BlockInflate::Step BlockInflate::Decode()
{
    if (!m_InBlock) {
        if (m_Ended)
            return Step::Doubt;
        const Step started = StartBlock();
        if (started != Step::Done)
            return started;
    }
    if (m_Out.size() - m_OutEnd < kOutSpace) {
        // Keep what is not taken yet and the history a block starts from.
        const std::size_t keep = std::min(m_OutTaken, m_OutEnd - std::min(m_OutEnd, kHistory));
        std::memmove(m_Out.data(), m_Out.data() + keep, m_OutEnd - keep);
        m_OutEnd -= keep;
        m_OutTaken -= keep;
        if (m_Out.size() - m_OutEnd < kOutSpace)
            m_Out.resize(m_OutEnd + kOutSpace);
    }
    inflate_state& s = m_Decoder->State;
    s.next_out = m_Out.data() + m_OutEnd;
    s.avail_out = std::uint32_t(m_Out.size() - m_OutEnd);
    const int result = isal_inflate(&s);
    const std::size_t end = std::size_t(s.next_out - m_Out.data());
    m_Inflated += end - m_OutEnd;
    m_OutEnd = end;
    if (result != ISAL_DECOMP_OK)
        return Step::Doubt;
    if (s.block_state == ISAL_BLOCK_FINISH) {
        m_BitAt = std::uint64_t(s.next_in - m_In.data()) * 8 - std::uint64_t(s.read_in_length);
        m_InBlock = false;
        m_Ended = m_LastBlock;
        return Step::Done;
    }
    if (s.avail_out > 0)
        return Step::NeedInput;
    return Step::Done;
}

BlockInflate::Step BlockInflate::Inflate(unsigned char* out, std::size_t size)
{
    while (m_OutEnd - m_OutTaken < size) {
        if (m_Out.size() < kHistory + kOutSpace + size)
            m_Out.resize(kHistory + kOutSpace + size);
        const Step step = Decode();
        if (step != Step::Done)
            return step;
    }
    std::memcpy(out, m_Out.data() + m_OutTaken, size);
    m_OutTaken += size;
    return Step::Done;
}

BlockInflate::Step BlockInflate::Finish()
{
    // No more output: the rest of the block, then at most a few empty ones.
    if (m_OutEnd != m_OutTaken)
        return Step::Doubt;
    for (int blocks = 0; !m_Ended; blocks += m_InBlock ? 0 : 1) {
        if (blocks > kMostEmptyBlocksAtEnd)
            return Step::Doubt;
        const Step step = Decode();
        if (m_OutEnd != m_OutTaken)
            return Step::Doubt;
        if (step != Step::Done)
            return step;
    }
    // zlib reads the check value before it reports the end.
    const std::uint64_t checkAt = (m_BitAt + 7) / 8;
    return m_InEnd >= checkAt + 4 ? Step::Done : Step::NeedInput;
}

} // namespace mozarina
