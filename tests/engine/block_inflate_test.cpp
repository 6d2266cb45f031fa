/*
 * Checks BlockInflate against zlib on the same streams. PNG-like rows are compressed in many ways,
 * built by hand or damaged, then inflated by both WithZlib and WithBlocks, which report in the
 * same form. Streams BlockInflate should take must come back whole; for the others it may stop
 * early, but what it has given by then must be the beginning of what zlib gives. That is what lets
 * a caller hand over to zlib at a doubt.
 */
#include "engine/decoding/block_inflate.h"
#include "support/deflate_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <zlib.h>

namespace mozarina {
namespace {

using Bytes = std::vector<unsigned char>;

// Rows of `row` bytes from the start of a stream, and whether it ended
// there cleanly: all one inflater gives.
struct Inflated {
    std::size_t Rows = 0;
    bool Ended = false;
    // Holds whole rows only; a row that was only partly filled is not added, so the size is Rows
    // times the row length.
    Bytes Out;
};

// zlib as the PNG reader calls it: a row at a time, then to the end.
Inflated WithZlib(const Bytes& in, std::size_t row, std::size_t rows)
{
    Inflated result;
    z_stream z {};
    // With window bits of 0, zlib takes the window size from the stream's own header, so the
    // stream with a 1 KiB window is read with that window.
    inflateInit2(&z, 0);
    // The check value is not compared, so damaged data is not refused for its sum alone. Its four
    // bytes must still be there for the stream to end.
    inflateValidate(&z, 0);
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = uInt(in.size());
    Bytes buffer(row);
    int ret = Z_OK;
    while (result.Rows < rows && ret == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(row);
        while (z.avail_out > 0 && ret == Z_OK)
            ret = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out > 0)
            break;
        result.Out.insert(result.Out.end(), buffer.begin(), buffer.end());
        ++result.Rows;
    }
    // The last row can be full before the end-of-block code and the check value have been read, so
    // inflate is called on until it reports the end or an error, or gives further bytes.
    while (ret == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = uInt(row);
        ret = inflate(&z, Z_NO_FLUSH);
        if (z.avail_out < row)
            break; // more than the rows
    }
    result.Ended = result.Rows == rows && ret == Z_STREAM_END;
    inflateEnd(&z);
    return result;
}

// BlockInflate with its input in pieces of `piece` bytes (0: of 1, 2, 4…
// bytes, each more than the last left room for); a stream it is in doubt
// about, or that runs out, ends without Ended.
Inflated WithBlocks(const Bytes& in, std::size_t row, std::size_t rows, std::size_t piece)
{
    Inflated result;
    // The two header bytes are judged here and never passed on: BlockInflate's input starts at
    // byte 2.
    if (in.size() < 2 || !BlockInflate::TakesHeader(in[0], in[1]))
        return result;
    BlockInflate blocks;
    std::size_t at = 2;
    std::size_t pieces = 0;
    // Repeats one call, Inflate or Finish, with the same arguments, adding a piece whenever it
    // asks for input. True means Done; false means that it gave the stream up or that the input
    // ran out.
    const auto step = [&](auto inflate) {
        for (;;) {
            const BlockInflate::Step s = inflate();
            if (s != BlockInflate::Step::NeedInput)
                return s == BlockInflate::Step::Done;
            if (at == in.size())
                return false;
            // With piece 0, the 98 bytes after the header of a 100-byte stream go in as 1, 2, 4,
            // 8, 16 and 32, then the 35 that are left. The cap of 30 keeps the shift within a
            // 32-bit size_t.
            const std::size_t n
                = std::min(piece > 0 ? piece : std::size_t(1) << std::min<std::size_t>(pieces++, 30), in.size() - at);
            blocks.AddInput(in.data() + at, n);
            at += n;
        }
    };
    Bytes buffer(row);
    while (result.Rows < rows) {
        if (!step([&] { return blocks.Inflate(buffer.data(), row); }))
            return result;
        result.Out.insert(result.Out.end(), buffer.begin(), buffer.end());
        ++result.Rows;
    }
    result.Ended = step([&] { return blocks.Finish(); });
    return result;
}

// A filter byte and 1200 bytes of pixels. The 60 rows make 72060 bytes, more than twice deflate's
// 32 KiB window, so the window is filled and passed.
constexpr std::size_t kRow = 1201;
constexpr std::size_t kRows = 60;

// Rows as a PNG's are: a filter byte, runs, ramps and noise.
Bytes SomeRows()
{
    Bytes data;
    // The fixed seed gives the same rows on each call and each run, so a failure can be repeated.
    std::mt19937 random(5);
    for (std::size_t y = 0; y < kRows; ++y) {
        data.push_back(static_cast<unsigned char>(y % 5));
        // Stretches of 37 bytes take turns. In row 0 the first is noise and the next all zero, as
        // x * 0 is 0; in row 1 the first is the ramp 1, 2, 3 and so on.
        for (std::size_t x = 1; x < kRow; ++x)
            data.push_back(static_cast<unsigned char>((x / 37 + y) % 3 == 0 ? random() : x * y));
    }
    return data;
}

struct Deflated {
    const char* Name;
    int Level;
    int Strategy;
    int Flush; // after every `Every` rows
    std::size_t Every;
};

// The data must hold at least kRows rows; what follows them goes in with the final call.
Bytes Compress(const Bytes& data, const Deflated& how, int windowBits = 15)
{
    z_stream z {};
    deflateInit2(&z, how.Level, Z_DEFLATED, windowBits, 8, how.Strategy);
    // deflateBound allows for a single finishing call, so 64 bytes a row are added for what the
    // flushes write. The return values of deflate are not looked at.
    Bytes out(deflateBound(&z, uLong(data.size())) + 64 * kRows);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (std::size_t y = 0; y < kRows; ++y) {
        z.next_in = const_cast<unsigned char*>(data.data() + y * kRow);
        z.avail_in = uInt(kRow);
        // Row 0 counts too: with Every at 7 the flushes come after rows 0, 7, 14 and so on to 56,
        // nine in all. Testing Every > 0 first avoids a remainder by zero.
        deflate(&z, how.Every > 0 && y % how.Every == 0 ? how.Flush : Z_NO_FLUSH);
    }
    z.next_in = const_cast<unsigned char*>(data.data() + kRows * kRow);
    z.avail_in = uInt(data.size() - kRows * kRow);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Blocks of `bytes` of output each, closed by zlib's Z_BLOCK.
Bytes SmallBlocks(const Bytes& data, std::size_t bytes)
{
    z_stream z {};
    deflateInit(&z, 6);
    // Each block brings its own header and perhaps code tables, hence 16 more bytes for each: 721
    // blocks for 72060 bytes in hundreds.
    Bytes out(deflateBound(&z, uLong(data.size())) + 16 * (data.size() / bytes + 1));
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    for (std::size_t at = 0; at < data.size(); at += bytes) {
        z.next_in = const_cast<unsigned char*>(data.data() + at);
        z.avail_in = uInt(std::min(bytes, data.size() - at));
        // Z_BLOCK closes the block without padding to a whole byte, so the next one can begin in
        // the middle of a byte.
        deflate(&z, Z_BLOCK);
    }
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The tests below use kDeflated[2], plain level 6, by its index; put new entries after it.
const Deflated kDeflated[] = {
    { "stored", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0 },
    { "fastest", 1, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0 },
    { "default", 6, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0 },
    { "best", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 0 },
    { "filtered", 6, Z_FILTERED, Z_NO_FLUSH, 0 },
    { "Huffman only", 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 0 },
    { "run lengths", 6, Z_RLE, Z_NO_FLUSH, 0 },
    { "fixed codes", 6, Z_FIXED, Z_NO_FLUSH, 0 },
    { "sync flushes", 6, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 7 },
    { "full flushes", 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 3 },
    { "a block a row", 6, Z_DEFAULT_STRATEGY, Z_BLOCK, 1 },
};

TEST(BlockInflate, GivesZlibsBytesInAnyPieces)
{
    const Bytes data = SomeRows();
    for (const Deflated& how : kDeflated) {
        const Bytes stream = Compress(data, how);
        for (const std::size_t piece :
            { std::size_t(1), std::size_t(7), std::size_t(8192), stream.size(), std::size_t(0) }) {
            SCOPED_TRACE(std::string(how.Name) + ", pieces of " + std::to_string(piece));
            const Inflated blocks = WithBlocks(stream, kRow, kRows, piece);
            EXPECT_TRUE(blocks.Ended);
            EXPECT_TRUE(blocks.Out == data);
        }
    }
    // A literal code that uses all its codes is taken.
    const Bytes complete = LiteralStream(data, NineBitLiterals(true), { 1, 1 });
    // Shows first that zlib takes this hand-made stream, so a failure on the next line is
    // BlockInflate's and not the stream's.
    ASSERT_TRUE(WithZlib(complete, kRow, kRows).Ended);
    EXPECT_TRUE(WithBlocks(complete, kRow, kRows, 100).Ended);
}

// Streams that zlib refuses, reads with a window of its own, ends
// otherwise than cleanly after the rows, or makes of many small blocks:
// each is left to zlib, having given none of what zlib does not give.
TEST(BlockInflate, LeavesToZlibWhatZlibRefusesOrEndsOtherwise)
{
    const Bytes data = SomeRows();
    const Bytes stream = Compress(data, kDeflated[2]);
    Bytes longer = data;
    longer.push_back(0);
    Bytes unchecked = stream;
    // Cuts off the four bytes of the Adler-32 sum that end a zlib stream.
    unchecked.resize(unchecked.size() - 4);
    std::vector<int> noEnd = NineBitLiterals(true);
    // Symbol 256 ends a block; a length of 0 means that it has no code.
    noEnd[256] = 0;
    std::vector<int> tooMany = NineBitLiterals(true);
    // zlib takes at most 286 literal and length codes, so one more, even unused, makes it refuse
    // the block.
    tooMany.resize(287, 0);
    // The last argument of LiteralStream gives the lengths of the distance codes, and a code is
    // complete when the sum of 1/2^length is 1. So 1, 1 is complete, 2, 2, 2 reaches only 3/4, a
    // single 2 only 1/4, and 1, 1, 1 comes to 3/2.
    const struct {
        const char* Name;
        Bytes Stream;
    } cases[] = {
        { "an incomplete literal code", LiteralStream(data, NineBitLiterals(false), { 1, 1 }) },
        { "an incomplete distance code", LiteralStream(data, NineBitLiterals(true), { 2, 2, 2 }) },
        { "a distance code of one symbol in two bits", LiteralStream(data, NineBitLiterals(true), { 2 }) },
        { "an over-subscribed distance code", LiteralStream(data, NineBitLiterals(true), { 1, 1, 1 }) },
        { "no end-of-block code", LiteralStream(data, noEnd, { 1, 1 }) },
        { "287 literal and length codes", LiteralStream(data, tooMany, { 1, 1 }) },
        { "a 1 KiB window", Compress(data, kDeflated[2], 10) },
        { "no check value", unchecked },
        { "more data than the rows", Compress(longer, kDeflated[2]) },
        // Not wrong, but slower block by block than zlib's.
        { "blocks of 100 bytes", SmallBlocks(data, 100) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Inflated zlib = WithZlib(c.Stream, kRow, kRows);
        const Inflated blocks = WithBlocks(c.Stream, kRow, kRows, 4096);
        EXPECT_FALSE(blocks.Ended);
        EXPECT_LE(blocks.Rows, zlib.Rows);
        EXPECT_TRUE(std::equal(blocks.Out.begin(), blocks.Out.end(), zlib.Out.begin()));
    }
}

TEST(BlockInflate, GivesNothingZlibDoesNotOfDamagedStreams)
{
    const Bytes data = SomeRows();
    std::mt19937 random(11);
    int ended = 0;
    for (const Deflated& how : kDeflated) {
        const Bytes stream = Compress(data, how);
        for (int trial = 0; trial < 150; ++trial) {
            Bytes damaged = stream;
            for (auto k = 1 + random() % 3; k > 0; --k) {
                // The two header bytes are left alone, so the damage falls on the blocks or the
                // check value and not on what TakesHeader judges.
                const std::size_t at = 2 + random() % (damaged.size() - 2);
                damaged[at] = static_cast<unsigned char>(random() % 2 ? damaged[at] ^ (1u << random() % 8) : random());
            }
            // A quarter of the streams are also cut short, to anything from the bare header to one
            // byte less than the whole.
            if (random() % 4 == 0)
                damaged.resize(2 + random() % (damaged.size() - 2));
            SCOPED_TRACE(std::string(how.Name) + ", trial " + std::to_string(trial));
            const Inflated zlib = WithZlib(damaged, kRow, kRows);
            const Inflated blocks = WithBlocks(damaged, kRow, kRows, 1 + random() % 9000);
            // Has to stop the test on failure, as std::equal below reads as many bytes from
            // zlib.Out as blocks.Out holds.
            ASSERT_LE(blocks.Rows, zlib.Rows);
            ASSERT_TRUE(std::equal(blocks.Out.begin(), blocks.Out.end(), zlib.Out.begin()));
            // The bytes are compared with zlib's and not with the original rows, since damage can
            // change a literal and still leave a stream that both inflate alike.
            if (blocks.Ended) {
                ++ended;
                ASSERT_EQ(zlib.Rows, kRows);
            }
        }
    }
    // Without this, a BlockInflate that gave up on each of the 1650 streams would pass the test.
    EXPECT_GT(ended, 0) << "some damage leaves a stream that still inflates";
}

} // namespace
} // namespace mozarina
