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

// Takes `opened` by value so that the source it owns outlives the readers, whose first band reads
// through that same source.
DecodedPicture DecodeWhole(OpenedPicture opened)
{
    if (!opened.Ok())
        return { Pixels(), opened.Error };
    RowSource& rows = *opened.Rows;
    const int orientation = opened.Orientation;
    // Rows already held as one image need no readers or second buffer; orientation 1 is upright as
    // stored.
    if (auto* held = dynamic_cast<HeldRows*>(&rows))
        return { orientation == 1 ? held->Image() : Oriented(held->Image(), orientation), std::string() };
    const int w = rows.Width(), h = rows.Height();
    Pixels whole = Pixels::Make(opened.UprightWidth(), opened.UprightHeight());
    if (whole.IsNull())
        return { Pixels(), TooLarge(w, h) };
    ReaderBands readers(rows, UsableCores(), rows.PassCost(), SharedPassCostFor(rows, UsableCores()));
    // Damage found by any reader stops the others.
    std::atomic<bool> stop = false;
    // A char each, not vector<bool>, whose packed bits would make threads writing neighbouring
    // results race.
    std::vector<char> ok(readers.Bands.size(), 0);
    RunInBands(int(readers.Bands.size()), [&](int b) {
        const ReaderBands::Band& band = readers.Bands[size_t(b)];
        // Upright rows decode straight into the picture; turned ones need a line of stored width,
        // one per band as bands run at once.
        std::vector<Argb> line(orientation == 1 ? 0 : size_t(w));
        bool fine = band.Reader->SkipRows(band.First);
        for (int y = band.First; fine && y < band.End && !stop.load(std::memory_order_relaxed); ++y) {
            if (orientation == 1) {
                fine = band.Reader->ReadRow(whole.Row(y));
            } else if ((fine = band.Reader->ReadRow(line.data()))) {
                PlaceRow(whole, y, line.data(), w, h, orientation);
            }
        }
        if (!fine)
            stop = true;
        // A band halted by `stop` still counts as fine here; the band that failed holds the 0 that
        // rejects the picture.
        ok[size_t(b)] = fine;
    });
    // A reader's own reason goes first, the lowest band's if several failed; a failure without one
    // falls through to "rows missing".
    for (size_t i = 0; i < ok.size(); ++i)
        if (!ok[i] && !readers.Bands[i].Reader->Error().empty())
            return { Pixels(), readers.Bands[i].Reader->Error() };
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return { Pixels(), Damaged("rows missing") };
    return { std::move(whole), std::string() };
}

} // namespace

DecodedPicture LoadPictureFile(const std::string& path) { return DecodeWhole(OpenPictureFile(path)); }

DecodedPicture LoadPictureBytes(ByteVector bytes) { return DecodeWhole(OpenPictureBytes(std::move(bytes))); }

} // namespace mozarina
