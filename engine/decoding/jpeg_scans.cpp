// The scans of a progressive JPEG, found in its bytes so that they can be
// decoded side by side.
#include "jpeg_scans.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace mozarina {

namespace {

constexpr int kMostComponents = 4;
constexpr int kBlocksInMcu = 10; // libjpeg's limit for an interleaved scan

unsigned Be16(const unsigned char* p) { return unsigned(p[0]) << 8 | p[1]; }

// The end of a scan's entropy-coded data: the first marker that is not a
// stuffed byte or a restart, where a decoder stops; none if the data runs
// to the end of the bytes.
std::optional<std::size_t> EndOfScanData(const unsigned char* data, std::size_t size, std::size_t at)
{
    while (at + 1 < size) {
        const void* found = std::memchr(data + at, 0xFF, size - at - 1);
        if (!found)
            return std::nullopt;
        at = std::size_t(static_cast<const unsigned char*>(found) - data);
        const unsigned char next = data[at + 1];
        if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
            at += 2;
            continue;
        }
        return at;
    }
    return std::nullopt;
}

struct Frame {
    int Count = 0;
    std::array<int, kMostComponents> Ids {};
    std::array<int, kMostComponents> Blocks {}; // h x v sampling
};

} // namespace

std::optional<JpegScanPlan> PlanJpegScans(const unsigned char* data, std::size_t size, int mostScans)
{
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return std::nullopt;
    JpegScanPlan plan;
    Frame frame;
    // As libjpeg tracks the progression: the last bit position decoded of
    // each coefficient of each component, -1 before any.
    std::array<std::array<int, 64>, kMostComponents> bits;
    for (auto& component : bits)
        component.fill(-1);

    std::size_t at = 2;
    for (;;) {
        // Fill bytes may stand before a marker; anything else is stray data,
        // which the single decoder reports its own way.
        if (at >= size || data[at] != 0xFF)
            return std::nullopt;
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return std::nullopt;
        const std::size_t begin = at - 1;
        const unsigned char marker = data[at++];
        if (marker == 0xD9)
            break;
        if (at + 2 > size)
            return std::nullopt;
        const unsigned length = Be16(data + at);
        if (length < 2 || at + length > size)
            return std::nullopt;
        const unsigned char* body = data + at + 2;
        const std::size_t end = at + length;

        if (marker == 0xC2) {
            // The one frame: 8-bit samples, 1 to 4 components.
            if (frame.Count != 0 || length < 8 || body[0] != 8 || Be16(body + 1) == 0 || Be16(body + 3) == 0)
                return std::nullopt;
            frame.Count = body[5];
            if (frame.Count < 1 || frame.Count > kMostComponents || length != 8u + 3u * unsigned(frame.Count))
                return std::nullopt;
            for (int c = 0; c < frame.Count; ++c) {
                const unsigned char* p = body + 6 + 3 * c;
                const int h = p[1] >> 4, v = p[1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return std::nullopt;
                for (int before = 0; before < c; ++before)
                    if (frame.Ids[std::size_t(before)] == p[0])
                        return std::nullopt;
                frame.Ids[std::size_t(c)] = p[0];
                frame.Blocks[std::size_t(c)] = h * v;
            }
            at = end;
        } else if (marker == 0xDA) {
            if (frame.Count == 0 || int(plan.Scans.size()) >= mostScans || length < 6)
                return std::nullopt;
            const int count = body[0];
            if (count < 1 || count > kMostComponents || length != 6u + 2u * unsigned(count))
                return std::nullopt;
            JpegScan scan;
            int blocks = 0;
            std::array<int, kMostComponents> inScan {};
            for (int i = 0; i < count; ++i) {
                int index = -1;
                for (int c = 0; c < frame.Count; ++c)
                    if (frame.Ids[std::size_t(c)] == body[1 + 2 * i])
                        index = c;
                if (index < 0 || (scan.Components & (1u << index)))
                    return std::nullopt;
                scan.Components |= 1u << index;
                inScan[std::size_t(i)] = index;
                blocks += frame.Blocks[std::size_t(index)];
            }
            const unsigned char* p = body + 1 + 2 * count;
            const int ss = p[0], se = p[1], ah = p[2] >> 4, al = p[2] & 15;
            const bool dc = ss == 0;
            // libjpeg's own checks of a scan's parameters and progression.
            if ((dc && se != 0) || (!dc && (ss > se || se > 63 || count != 1)) || (ah != 0 && al != ah - 1) || al > 13
                || (count > 1 && blocks > kBlocksInMcu))
                return std::nullopt;
            for (int i = 0; i < count; ++i) {
                auto& component = bits[std::size_t(inScan[std::size_t(i)])];
                if (!dc && component[0] < 0)
                    return std::nullopt;
                for (int k = ss; k <= se; ++k) {
                    if (ah != std::max(component[std::size_t(k)], 0))
                        return std::nullopt;
                    component[std::size_t(k)] = al;
                }
            }
            scan.First = ss;
            // A first pass over a band may, on bad data, write one
            // coefficient past it (libjpeg skips a zero run without
            // stopping at the band's end): such a scan is taken to reach
            // the block's last coefficient.
            scan.Last = !dc && ah == 0 ? 63 : se;
            const std::optional<std::size_t> dataEnd = EndOfScanData(data, size, end);
            if (!dataEnd)
                return std::nullopt;
            scan.Bytes = { begin, *dataEnd };
            scan.TablesBefore = plan.Tables.size();
            for (int j = 0; j < int(plan.Scans.size()); ++j) {
                const JpegScan& earlier = plan.Scans[std::size_t(j)];
                if ((earlier.Components & scan.Components) && earlier.First <= scan.Last && scan.First <= earlier.Last)
                    scan.After.push_back(j);
            }
            if (plan.Scans.empty())
                plan.HeaderEnd = begin;
            plan.Scans.push_back(std::move(scan));
            at = *dataEnd;
        } else if (marker == 0xC4 || marker == 0xDB || marker == 0xDD) {
            if (!plan.Scans.empty())
                plan.Tables.push_back({ begin, end });
            at = end;
        } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {
            at = end; // application data and comments: nothing a scan uses
        } else {
            // Another kind of frame, arithmetic coding, a line count after
            // the scan, restarts out of place, reserved markers.
            return std::nullopt;
        }
    }
    if (frame.Count == 0 || plan.Scans.size() < 2)
        return std::nullopt;
    for (int c = 0; c < frame.Count; ++c)
        for (int k = 0; k < 64; ++k)
            if (bits[std::size_t(c)][std::size_t(k)] != 0)
                return std::nullopt;
    plan.ComponentCount = frame.Count;
    return plan;
}

} // namespace mozarina
