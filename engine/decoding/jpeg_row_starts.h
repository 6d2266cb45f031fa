// Where the entropy-coded data of a baseline JPEG's MCU rows begins, found
// by several threads side by side, and streams that start a decoder there.
#pragma once

#include "picture_bytes.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mozarina {

// A Huffman table as a decoder reads it: a 9-bit lookahead and the
// canonical code's limits per length.
struct JpegHuffmanTable {
    std::array<std::uint16_t, 512> Fast {}; // length << 8 | symbol, 0: longer
    // For AC codes, an 11-bit lookahead of what a code and its extra bits
    // take: bits 0-4 their length, 5-9 the coefficients passed, 10 the end
    // of the block; 0 where longer.
    std::array<std::uint16_t, 2048> Skip {};
    std::array<std::int32_t, 18> MaxCode {}; // per length, -1: none
    std::array<std::int32_t, 17> ValueOffset {};
    std::array<std::uint8_t, 256> Values {};
    // The code of each symbol and its length (0: none), for writing.
    std::array<std::uint16_t, 256> Code {};
    std::array<std::uint8_t, 256> Length {};
};

// A JPEG of one interleaved (or single-component) Huffman scan of 8-bit
// samples without restart markers, as its headers declare it.
struct JpegScanLayout {
    int Width = 0;
    int Height = 0;
    int RowStep = 8; // pixel rows per MCU row
    int McusPerRow = 0;
    int McuRows = 0;
    int BlocksPerMcu = 0;
    int ComponentCount = 0;
    std::array<std::uint8_t, 10> BlockComponent {}; // scan component of each block of an MCU
    std::array<int, 4> DcTable {};
    std::array<int, 4> AcTable {};
    std::array<JpegHuffmanTable, 4> Dc;
    std::array<JpegHuffmanTable, 4> Ac;
    std::int64_t HeightField = 0; // where the frame header's height lies
    std::int64_t DataStart = 0; // the first entropy-coded byte
    ByteVector Header; // every byte before the entropy-coded data
};

// The layout, or nothing for any other JPEG (progressive, arithmetic,
// 12-bit, restart markers, several scans, tables a decoder would refuse,
// headers longer than a reader needs to hold).
std::optional<JpegScanLayout> ReadJpegScanLayout(const PictureBytes& bytes);

// The state of the entropy decoder where an MCU begins.
struct JpegMcuStart {
    std::int64_t Byte = 0; // the file's byte holding its first bit
    int Bit = 0; // from the most significant
    std::array<std::int32_t, 4> Predictors {}; // each scan component's DC
};

// The starts of the MCU rows a picture's further readers take over at,
// found together by those readers: each takes pieces of the entropy-coded
// data and decodes its Huffman codes from the piece's first byte, guessing
// where a block begins. The codes fall in step with the true ones within a
// few blocks; the decoding of the piece before, carried on past its end,
// meets the piece's at a block start they share, and from there the
// piece's MCU count and DC sums are the true ones less a known offset. Any
// doubt (an invalid code anywhere, no meeting point) leaves every row
// without a start, and a marker in the data those below it: their readers
// then pass over the rows above themselves.
class JpegRowStarts {
public:
    // `helpers`: the readers that will ask. All of the data is decoded, so
    // that every code in it is known sound.
    JpegRowStarts(std::shared_ptr<const PictureBytes> bytes, JpegScanLayout layout, int helpers);
    ~JpegRowStarts();
    JpegRowStarts(const JpegRowStarts&) = delete;
    JpegRowStarts& operator=(const JpegRowStarts&) = delete;

    // Where MCU row `row` starts, decoding pieces on
    // the calling thread until all are done; nothing where unsure.
    std::optional<JpegMcuStart> Find(int row);

    const JpegScanLayout& Layout() const { return m_Layout; }
    const std::shared_ptr<const PictureBytes>& Bytes() const { return m_Bytes; }

    struct Piece; // what the decoding of one piece found

private:
    // Up to `count` pieces over the data.
    void AddPieces(int count);
    // Links the pieces decoded since the last call to those before.
    void Resolve();
    // Decodes piece `k` again from where the piece before found it true.
    void Redecode(std::size_t k);

    std::shared_ptr<const PictureBytes> m_Bytes;
    JpegScanLayout m_Layout;
    int m_Helpers;
    std::vector<std::int64_t> m_Bounds; // piece k: bytes m_Bounds[k] .. m_Bounds[k + 1]
    std::vector<std::unique_ptr<Piece>> m_Pieces;
    std::mutex m_Lock;
    std::condition_variable m_Done;
    std::size_t m_Taken = 0;
    std::size_t m_Finished = 0;
    std::size_t m_Resolved = 0; // pieces linked
    bool m_Stopped = false; // no piece after m_Resolved can be linked
    bool m_Whole = false; // the pieces linked down to the data's end
};

// The bytes a decoder reads before the file's own from `resume` on: the
// file's headers with a height of `height` rows, then one MCU row made up
// so that it leaves `start`'s DC predictors, ending in `start`'s byte with
// `start`'s bit next. Nothing when the file's tables cannot code such a
// row.
struct JpegBandPrefix {
    ByteVector Bytes;
    std::int64_t Resume = 0;
};
std::optional<JpegBandPrefix> MakeJpegBandPrefix(
    const JpegScanLayout& layout, const PictureBytes& bytes, const JpegMcuStart& start, int height);

} // namespace mozarina
