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

std::vector<int> PlanBandStarts(int height, int width, int readers, double passShare, int rowStep)
{
    std::vector<int> starts { 0 };
    const std::int64_t pixels = std::int64_t(width) * height;
    if (readers < 2 || width <= 0 || height < 2 || pixels < kPixelsPerThread)
        return starts;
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
        starts.assign(1, 0);
        bool fits = true;
        for (const double u : unit) {
            const int at = int(std::lround(u * time / step)) * step;
            fits = fits && at - starts.back() >= step;
            starts.push_back(at);
        }
        if (fits && height - starts.back() >= step)
            return starts;
    }
    starts.assign(1, 0);
    return starts;
}

ReaderBands::ReaderBands(RowSource& rows, int readers, double passShare)
{
    const std::vector<int> starts = PlanBandStarts(rows.Height(), rows.Width(), readers, passShare, rows.RowStep());
    Bands.push_back({ &rows, 0, rows.Height() });
    for (size_t i = 1; i < starts.size(); ++i) {
        std::unique_ptr<RowSource> reader = rows.Another();
        if (!reader)
            break;
        Bands.back().End = starts[i];
        Bands.push_back({ reader.get(), starts[i], rows.Height() });
        Others.push_back(std::move(reader));
    }
}

} // namespace mozarina
