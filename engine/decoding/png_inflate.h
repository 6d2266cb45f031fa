// The inflating first stage of a PNG decoded in two.
#pragma once

#include "block_inflate.h"
#include "picture_bytes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mozarina {

// The first stage of a PNG decoded in two: inflates the picture data of a
// non-interlaced PNG and hands it on as the same PNG with its data stored
// uncompressed (zlib's stored blocks), which libpng in the second stage
// unfilters and converts at little more than the cost of a copy.
//
// ISA-L inflates the data where it can (BlockInflate): it gives the same
// rows as zlib and stops where in doubt, and zlib then inflates the data
// again from the start. zlib inflates with libpng's own pattern of calls
// (a row at a time, input in libpng's pieces) and fails wherever that
// reading would: data
// that ends early or is cut short, a CRC error in a critical chunk, zlib's
// errors while rows are read, too little data. Once every row is out it
// checks the end of the data as leniently as libpng. The chunks after the
// data go on as they are, for libpng to read. A failure here leaves the
// second stage short of data: its reason is then found by decoding the
// picture again in one stage.
class PngInflate {
public:
    struct Layout {
        std::int64_t FirstData = 0; // offset of the first IDAT chunk's length
        std::uint32_t FirstLength = 0; // of its data
        int Width = 0;
        int Height = 0;
        int Channels = 0;
        int BitDepth = 0;
        std::size_t RowBytes = 0; // of one stored row, before its filter byte
    };

    // The layout of the PNG at `at` in `bytes` when it can be decoded in
    // two stages (not interlaced, its chunks whole up to the data).
    static bool Find(const PictureBytes& bytes, std::int64_t at, Layout& layout);

    PngInflate(std::shared_ptr<const PictureBytes> bytes, const Layout& layout);
    ~PngInflate(); // stops the thread, if any
    PngInflate(const PngInflate&) = delete;
    PngInflate& operator=(const PngInflate&) = delete;

    // Runs on a thread of its own; without one, the second stage makes
    // each piece as it needs it.
    void Start();
    // Up to `size` bytes of the PNG from the first IDAT chunk on, waiting
    // for them; 0 at the end, or once this stage failed.
    std::size_t Read(unsigned char* into, std::size_t size);
    bool Failed() const;

private:
    struct Zlib;
    bool Produce(); // one piece; false when there is no more
    bool NextPiece(); // into m_reading; false at the end
    void Run();
    void Push(std::vector<unsigned char> piece);
    bool Fail();
    const unsigned char* Take(std::size_t size); // the next bytes, in place, or nullptr at the end
    bool ReadExact(void* into, std::size_t size);
    bool NextHeader(std::uint32_t& length, std::uint32_t& type);
    // The next piece of picture data, at most `most` bytes, checked as
    // libpng checks it; nullptr when there is none.
    const unsigned char* NextInput(std::uint32_t most, std::uint32_t& size);
    bool NeedInput(); // libpng's next piece of input, to zlib
    bool GatherInput(); // the next piece, to ISA-L
    void ToFirstData(); // the reading back at the first IDAT chunk's data
    bool StartZlib(); // from the start of the data, past the rows already out
    enum class ByBlocks { Done, ToZlib, Failed };
    // Asks ISA-L's `step` until it is done, giving it input as it needs,
    // or hands over to zlib where it is in doubt.
    template <typename Step> ByBlocks WithBlocks(Step step);
    bool InflateRow(unsigned char* row, std::size_t size); // by ISA-L or by zlib
    bool InflateRowWithZlib(unsigned char* row, std::size_t size);
    // Writes a stored block's header at `out`; the place after it.
    static unsigned char* StoredHeader(unsigned char* out, std::size_t length);
    bool CheckEnd();
    bool CopyTail();

    ByteReader m_Reader;
    Layout m_Layout;
    std::unique_ptr<Zlib> m_Zlib;
    std::unique_ptr<BlockInflate> m_Blocks; // until it is in doubt
    std::vector<unsigned char> m_Header; // the zlib header's bytes, for ISA-L
    std::uint32_t m_ChunkLeft = 0; // of the current IDAT chunk's data
    std::uint32_t m_Crc = 0; // of the current chunk so far
    std::uint32_t m_IdatLimit = 0;
    int m_Row = 0;
    bool m_First = true; // no stored block written yet
    bool m_StreamEnded = false;
    bool m_Done = false;
    std::vector<unsigned char> m_RowBuffer; // a row that runs into the next stored block
    std::vector<unsigned char> m_Buffer; // read ahead
    std::size_t m_BufferAt = 0;
    std::size_t m_BufferEnd = 0;

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::vector<unsigned char>> m_Pieces;
    std::size_t m_Queued = 0; // bytes in m_pieces
    std::vector<unsigned char> m_Reading; // the piece being read
    std::size_t m_ReadAt = 0;
    bool m_Closed = false;
    bool m_Failed = false;
    bool m_Stopped = false;
    std::thread m_Thread;
};

} // namespace mozarina
