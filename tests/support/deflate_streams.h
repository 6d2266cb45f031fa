#pragma once

#include <cstdint>
#include <vector>
#include <zlib.h>

namespace mozarina {

// Deflate's bits, lowest first, with Huffman codes highest bit first.
class DeflateBits {
public:
    void Put(unsigned value, int count)
    {
        for (int i = 0; i < count; ++i)
            Bit((value >> i) & 1);
    }
    void Code(unsigned code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            Bit((code >> i) & 1);
    }
    std::vector<unsigned char> Bytes() const { return m_Bytes; }

private:
    void Bit(unsigned bit)
    {
        if (m_Used == 0)
            m_Bytes.push_back(0);
        m_Bytes.back() = static_cast<unsigned char>(m_Bytes.back() | bit << m_Used);
        m_Used = (m_Used + 1) % 8;
    }
    std::vector<unsigned char> m_Bytes;
    int m_Used = 0;
};

// The canonical codes of some code lengths.
inline std::vector<unsigned> CanonicalCodes(const std::vector<int>& lengths)
{
    std::vector<unsigned> counts(16), next(16), codes(lengths.size());
    for (int length : lengths)
        if (length > 0)
            ++counts[std::size_t(length)];
    for (std::size_t bits = 1; bits < 16; ++bits)
        next[bits] = (next[bits - 1] + counts[bits - 1]) << 1;
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] > 0)
            codes[i] = next[std::size_t(lengths[i])]++;
    return codes;
}

// A zlib stream of `data` as one block of literals under a code of
// `literals` (lengths of symbols 0..256 and on) and `distances`, written
// whatever the code: zlib refuses an incomplete one, ISA-L alone takes it.
inline std::vector<unsigned char> LiteralStream(
    const std::vector<unsigned char>& data, const std::vector<int>& literals, const std::vector<int>& distances)
{
    DeflateBits bits;
    bits.Put(0x78, 8);
    bits.Put(0x01, 8);
    bits.Put(1, 1); // the last block
    bits.Put(2, 2); // dynamic codes
    bits.Put(unsigned(literals.size() - 257), 5);
    bits.Put(unsigned(distances.size() - 1), 5);
    bits.Put(19 - 4, 4);
    // The code lengths' code: 0..15 in four bits each, complete.
    const int order[19] = { 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 };
    std::vector<int> lengthCode(19, 0);
    for (int i = 0; i < 16; ++i)
        lengthCode[std::size_t(i)] = 4;
    for (int symbol : order)
        bits.Put(unsigned(lengthCode[std::size_t(symbol)]), 3);
    const std::vector<unsigned> lengthCodes = CanonicalCodes(lengthCode);
    for (const std::vector<int>* code : { &literals, &distances })
        for (int length : *code)
            bits.Code(lengthCodes[std::size_t(length)], 4);
    const std::vector<unsigned> codes = CanonicalCodes(literals);
    for (unsigned char byte : data)
        bits.Code(codes[byte], literals[byte]);
    bits.Code(codes[256], literals[256]);
    std::vector<unsigned char> stream = bits.Bytes();
    const auto check = std::uint32_t(adler32(1, data.data(), uInt(data.size())));
    for (int shift = 24; shift >= 0; shift -= 8)
        stream.push_back(static_cast<unsigned char>(check >> shift));
    return stream;
}

// Literal codes for LiteralStream: every byte and the end of the block,
// 0..253 in eight bits and the rest in nine, with one nine-bit code left
// over unless `complete` gives it to symbol 257.
inline std::vector<int> NineBitLiterals(bool complete)
{
    std::vector<int> lengths(258, 8);
    for (std::size_t symbol = 254; symbol < 258; ++symbol)
        lengths[symbol] = 9;
    if (!complete)
        lengths[257] = 0;
    return lengths;
}

} // namespace mozarina
