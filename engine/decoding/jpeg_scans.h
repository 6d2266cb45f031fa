// The scans of a progressive JPEG, found in its bytes so that they can be
// decoded side by side.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace mozarina {

struct JpegByteRange {
    std::size_t Begin = 0;
    std::size_t End = 0;
};

// One scan: its SOS segment with the entropy-coded data after it.
struct JpegScan {
    JpegByteRange Bytes;
    unsigned Components = 0; // bit i: the frame's component i
    int First = 0; // the coefficients it may write, zigzag order
    int Last = 0;
    // Tables (DHT, DQT, DRI) met after the first scan and before this one.
    std::size_t TablesBefore = 0;
    // Earlier scans that write coefficients this one reads or writes: it
    // may pass over a block row only after they have.
    std::vector<int> After;
};

struct JpegScanPlan {
    std::size_t HeaderEnd = 0; // where the first scan begins
    std::vector<JpegByteRange> Tables;
    std::vector<JpegScan> Scans;
    int ComponentCount = 0;
};

// A Huffman-coded progressive JPEG whose scans, each decoded alone after
// the header and the tables before it, give exactly the coefficients of
// one decoder going through them in turn: its segments well formed up to
// an end marker, no more than `mostScans` scans, a progression libjpeg
// takes without a warning, and every coefficient refined to its last bit,
// so that no block smoothing would apply. Anything else gives no plan and
// is left to one decoder, whose errors and warnings are the picture's.
std::optional<JpegScanPlan> PlanJpegScans(const unsigned char* data, std::size_t size, int mostScans);

} // namespace mozarina
