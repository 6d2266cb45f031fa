// A zlib stream inflated by ISA-L, each block's header checked as zlib checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mozarina {

// Inflates a zlib stream with a 32 KiB window, one deflate block at a time:
// each block's header is checked first by zlib's rules, then ISA-L decodes
// the block, about twice as fast as zlib. ISA-L alone takes incomplete
// codes that zlib refuses; with the headers checked, and ISA-L at least as
// strict as zlib within a block, this accepts no data that zlib refuses
// before the same place. Wherever it is in doubt (any error, anything
// unusual) it stops with Step::Doubt, and its caller inflates the stream
// again with zlib, which then refuses what it refuses where it does.
class BlockInflate {
public:
    enum class Step {
        Done, // the bytes asked for are out
        NeedInput, // AddInput, then ask again
        Doubt, // go back to zlib
    };

    // Whether a stream that starts with these two bytes can be inflated
    // here: zlib's header with a 32 KiB window (a smaller one limits the
    // distances back by zlib's calls, which this does not follow) and no
    // preset dictionary.
    static bool TakesHeader(unsigned char cmf, unsigned char flg);

    BlockInflate(); // for the data after the two header bytes
    ~BlockInflate();
    BlockInflate(const BlockInflate&) = delete;
    BlockInflate& operator=(const BlockInflate&) = delete;

    void AddInput(const unsigned char* data, std::size_t size);
    // Exactly `size` bytes of output into `out`; resumes after NeedInput.
    Step Inflate(unsigned char* out, std::size_t size);
    // After all the output: Done when the stream ends cleanly here, in
    // the last block with no further output, its four check bytes present.
    Step Finish();

private:
    struct Decoder;
    enum class Header { Valid, NeedInput, Doubt };
    Header CheckHeader(); // the block header at m_BitAt
    Step StartBlock();
    Step Decode(); // more output into m_Out
    void Compact();

    std::unique_ptr<Decoder> m_Decoder;
    std::vector<unsigned char> m_In;
    std::size_t m_InEnd = 0;
    std::uint64_t m_BitAt = 0; // of the next block header, between blocks
    bool m_InBlock = false;
    bool m_LastBlock = false; // the block begun last has its final flag set
    bool m_Ended = false; // the final block is done
    std::vector<unsigned char> m_Out; // 32 KiB of history, then output not yet taken
    std::size_t m_OutTaken = 0;
    std::size_t m_OutEnd = 0;
    std::uint64_t m_Blocks = 0; // begun
    std::uint64_t m_Inflated = 0; // bytes in all
};

} // namespace mozarina
