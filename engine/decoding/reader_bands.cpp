// Where each of several readers of one picture takes over.
#include "reader_bands.h"

#include "platform/bands.h"

#include <algorithm>
#include <cmath>

namespace mozarina {

double PassShareWithSums(double passCost)
{
    const double pass = std::clamp(passCost, 0.0, 1.0);
    return pass / (1.0 + kSumCostOfDecodeRest * (1.0 - pass));
}

namespace {

bool WorthReaders(int height, int width, int readers, int least)
{
    return readers >= least && width > 0 && height >= 2 && std::int64_t(width) * height >= kPixelsPerThread;
}

// The starts `unit` of a time 1, for a time `time`, in whole row steps;
// nothing where a band would be left less than a step.
std::vector<int> Rounded(const std::vector<double>& unit, double time, int height, int step)
{
    std::vector<int> starts { 0 };
    for (const double u : unit) {
        const int at = int(std::lround(u * time / step)) * step;
        if (at - starts.back() < step)
            return {};
        starts.push_back(at);
    }
    if (height - starts.back() < step)
        return {};
    return starts;
}

} // namespace

std::vector<int> PlanBandStarts(int height, int width, int readers, double passShare, int rowStep)
{
    if (!WorthReaders(height, width, readers, 2))
        return { 0 };
    const double pass = std::clamp(passShare, 0.0, 0.95);
    const int step = std::max(1, rowStep);
    for (int n = readers; n >= 2; --n) {
        // Reader j takes over at k_j after passing over k_j rows and reads
        // to k_(j+1); all take the same time T (in rows read): k_1 = T and
        // k_(j+1) = (1 - pass) k_j + T, the last reading to the height.
        std::vector<double> unit { 1.0 }; // the starts for T = 1
        while (int(unit.size()) < n - 1)
            unit.push_back(unit.back() * (1.0 - pass) + 1.0);
        const double time = double(height) / (1.0 + (1.0 - pass) * unit.back());
        if (std::vector<int> starts = Rounded(unit, time, height, step); !starts.empty())
            return starts;
    }
    return { 0 };
}

std::vector<int> PlanBandStartsTogether(int height, int width, int readers, double passShare, int rowStep)
{
    if (!WorthReaders(height, width, readers, kLeastReadersTogether))
        return { 0 };
    const double pass = std::clamp(passShare, 0.0, 1.0);
    const int step = std::max(1, rowStep);
    for (int n = readers; n >= kLeastReadersTogether; --n) {
        // The first reads to k_1 in time T; the others pass over their
        // share of all the rows, taking S = q height with q = pass / (n - 1),
        // and read bands of T - S rows each: T = height (1 + pass) / n.
        const double time = double(height) * (1.0 + pass) / n;
        const double band = (time - pass / (n - 1) * height) / time; // T - S, for T = 1
        std::vector<double> unit;
        for (int j = 1; j < n; ++j)
            unit.push_back(1.0 + (j - 1) * band);
        if (std::vector<int> starts = Rounded(unit, time, height, step); !starts.empty())
            return starts;
    }
    return { 0 };
}

double SharedPassCostFor(const RowSource& rows, int readers)
{
    return WorthReaders(rows.Height(), rows.Width(), readers, kLeastReadersTogether) ? rows.SharedPassCost() : -1.0;
}

ReaderBands::ReaderBands(RowSource& rows, int readers, double passShare, double sharedShare)
{
    std::vector<int> starts = PlanBandStarts(rows.Height(), rows.Width(), readers, passShare, rows.RowStep());
    bool together = false;
    if (sharedShare >= 0.0) {
        // The first band's length is the time both take.
        std::vector<int> shared
            = PlanBandStartsTogether(rows.Height(), rows.Width(), readers, sharedShare, rows.RowStep());
        if (shared.size() > 1 && (starts.size() == 1 || shared[1] < starts[1])) {
            starts = std::move(shared);
            together = true;
        }
    }
    Bands.push_back({ &rows, 0, rows.Height() });
    for (size_t i = 1; i < starts.size(); ++i) {
        std::unique_ptr<RowSource> reader = rows.Another();
        if (!reader)
            break;
        Bands.back().End = starts[i];
        Bands.push_back({ reader.get(), starts[i], rows.Height() });
        Others.push_back(std::move(reader));
    }
    if (together && Bands.size() > 1) {
        std::vector<int> taken;
        for (size_t i = 1; i < Bands.size(); ++i)
            taken.push_back(Bands[i].First);
        rows.TakeOverAt(taken);
    }
}

} // namespace mozarina
