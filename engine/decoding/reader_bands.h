// Where each of several readers of one picture takes over.
#pragma once

#include "row_source.h"

#include <memory>
#include <vector>

namespace mozarina {

// Summing a decoded row into the shrunk picture costs about this share of
// what decoding it costs beyond passing over its data (measured with
// libjpeg-turbo and StretchRows' row pile): readers that also sum their
// rows pass over rows at a smaller share of their work.
inline constexpr double kSumCostOfDecodeRest = 0.2;

// The share of a reader's work per row that passing over a row costs, for
// a source of RowSource::passCost `passCost` whose reader also sums each
// row it reads.
double PassShareWithSums(double passCost);

// Where each of up to `readers` readers of a picture `height` rows tall
// and `width` wide takes over, so that all finish together: reader j
// passes over the rows above its start at a share `passShare` of reading
// one, then reads down to the next start. The first start is 0; the
// others ascend, are multiples of `rowStep` (rows a decoder makes at once,
// so that no reader decodes a step only to drop part of it), and leave
// each reader a step at least: fewer readers where the last would get
// less. One start when the picture is too small for more threads.
std::vector<int> PlanBandStarts(int height, int width, int readers, double passShare, int rowStep);

// The same where the readers after the first pass over all the rows
// together, each a share `passShare` of them split between them, then
// read their bands: the first reads its band meanwhile. Three
// readers at least (two do no better than PlanBandStarts).
inline constexpr int kLeastReadersTogether = 3;
std::vector<int> PlanBandStartsTogether(int height, int width, int readers, double passShare, int rowStep);
// RowSource::SharedPassCost of `rows` where `readers` readers may share
// the pass by that plan; else -1, without asking the source (which may
// read its file to know).
double SharedPassCostFor(const RowSource& rows, int readers);

// The readers of one picture and the rows each reads: `rows` itself from
// the top, and as many further readers (RowSource::another) as the plan
// for `readers` and `passShare` allows, each taking over at its start.
struct ReaderBands {
    struct Band {
        RowSource* Reader;
        int First; // the rows above are passed over
        int End; // where the next band takes over; the last ends at the height
    };
    std::vector<Band> Bands;
    std::vector<std::unique_ptr<RowSource>> Others; // the readers of all bands but the first

    // With `sharedShare` not negative, the readers find their starts
    // together (RowSource::SharedPassCost) where that finishes sooner.
    ReaderBands(RowSource& rows, int readers, double passShare, double sharedShare = -1.0);
};

} // namespace mozarina
