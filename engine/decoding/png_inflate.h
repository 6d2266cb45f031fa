// The inflating first stage of a PNG decoded in two.
#pragma once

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
// It inflates with libpng's own pattern of zlib calls (a row at a time,
// input in libpng's pieces) and fails wherever that reading would: data
// that ends early or is cut short, a CRC error in a critical chunk, zlib's
// errors while rows are read, too little data. Once every row is out it
// checks the end of the data as leniently as libpng. The chunks after the
// data go on as they are, for libpng to read. A failure here leaves the
// second stage short of data: its reason is then found by decoding the
// picture again in one stage.
class PngInflate {
public:
    struct Layout {
        std::int64_t firstData = 0; // offset of the first IDAT chunk's length
        std::uint32_t firstLength = 0; // of its data
        int width = 0;
        int height = 0;
        int channels = 0;
        int bitDepth = 0;
        std::size_t rowBytes = 0; // of one stored row, before its filter byte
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
    void start();
    // Up to `size` bytes of the PNG from the first IDAT chunk on, waiting
    // for them; 0 at the end, or once this stage failed.
    std::size_t read(unsigned char* into, std::size_t size);
    bool failed() const;

private:
    struct Zlib;
    bool produce(); // one piece; false when there is no more
    bool nextPiece(); // into m_reading; false at the end
    void run();
    void push(std::vector<unsigned char> piece);
    bool fail();
    const unsigned char* take(std::size_t size); // the next bytes, in place, or nullptr at the end
    bool readExact(void* into, std::size_t size);
    bool nextHeader(std::uint32_t& length, std::uint32_t& type);
    bool needInput(); // libpng's next piece of input
    bool inflateRow(unsigned char* row, std::size_t size);
    // Writes a stored block's header at `out`; the place after it.
    static unsigned char* storedHeader(unsigned char* out, std::size_t length);
    bool checkEnd();
    bool copyTail();

    ByteReader m_reader;
    Layout m_layout;
    std::unique_ptr<Zlib> m_zlib;
    std::uint32_t m_chunkLeft = 0; // of the current IDAT chunk's data
    std::uint32_t m_crc = 0; // of the current chunk so far
    std::uint32_t m_idatLimit = 0;
    int m_row = 0;
    bool m_first = true; // no stored block written yet
    bool m_streamEnded = false;
    bool m_done = false;
    std::vector<unsigned char> m_rowBuffer; // a row that runs into the next stored block
    std::vector<unsigned char> m_buffer; // read ahead
    std::size_t m_bufferAt = 0;
    std::size_t m_bufferEnd = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<unsigned char>> m_pieces;
    std::size_t m_queued = 0; // bytes in m_pieces
    std::vector<unsigned char> m_reading; // the piece being read
    std::size_t m_readAt = 0;
    bool m_closed = false;
    bool m_failed = false;
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace mozarina
