// A whole picture decoded upright, by several readers at once where they gain.
#include "picture_file.h"

#include "orientation.h"
#include "picture_rows.h"
#include "reader_bands.h"

#include "platform/bands.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace mozarina {

namespace {

DecodedPicture DecodeWhole(OpenedPicture opened)
{
    if (!opened.ok())
        return { Pixels(), opened.error };
    RowSource& rows = *opened.rows;
    const int orientation = opened.orientation;
    if (auto* held = dynamic_cast<HeldRows*>(&rows))
        return { orientation == 1 ? held->image() : Oriented(held->image(), orientation), std::string() };
    const int w = rows.width(), h = rows.height();
    Pixels whole = Pixels::Make(opened.uprightWidth(), opened.uprightHeight());
    if (whole.isNull())
        return { Pixels(), TooLarge(w, h) };
    ReaderBands readers(rows, UsableCores(), rows.passCost());
    // Damage found by any reader stops the others.
    std::atomic<bool> stop = false;
    std::vector<char> ok(readers.bands.size(), 0);
    RunInBands(int(readers.bands.size()), [&](int b) {
        const ReaderBands::Band& band = readers.bands[size_t(b)];
        std::vector<Argb> line(orientation == 1 ? 0 : size_t(w));
        bool fine = band.reader->skipRows(band.first);
        for (int y = band.first; fine && y < band.end && !stop.load(std::memory_order_relaxed); ++y) {
            if (orientation == 1) {
                fine = band.reader->readRow(whole.row(y));
            } else if ((fine = band.reader->readRow(line.data()))) {
                PlaceRow(whole, y, line.data(), w, h, orientation);
            }
        }
        if (!fine)
            stop = true;
        ok[size_t(b)] = fine;
    });
    for (size_t i = 0; i < ok.size(); ++i)
        if (!ok[i] && !readers.bands[i].reader->error().empty())
            return { Pixels(), readers.bands[i].reader->error() };
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return { Pixels(), Damaged("rows missing") };
    return { std::move(whole), std::string() };
}

} // namespace

DecodedPicture LoadPictureFile(const std::string& path) { return DecodeWhole(OpenPictureFile(path)); }

DecodedPicture LoadPictureBytes(ByteVector bytes) { return DecodeWhole(OpenPictureBytes(std::move(bytes))); }

} // namespace mozarina
