// A decoded picture handed out row by row.
#pragma once

#include "platform/pixels.h"

#include <memory>
#include <string>
#include <vector>

namespace mozarina {

// A decoded picture handed out row by row, top to bottom, in the picture's
// stored orientation. One class per format; the format is told and the
// header checked before a source is made (picture_file.h).
//
// Any failure leaves the source failed: every later read returns false and
// error() tells why, a short English reason such as "damaged picture (...)".
class RowSource {
public:
    virtual ~RowSource() = default;

    // Fixed once made, so they may be read while another thread reads rows.
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Fills width() opaque pixels 0xFFRRGGBB with the next row.
    virtual bool ReadRow(Argb* row) = 0;
    // Passes over the next `count` rows, as if read; the rows after are
    // exactly the same either way. False when fewer rows are left.
    virtual bool SkipRows(int count) = 0;
    virtual std::string Error() const = 0;

    // Another reader of the same picture from its first row, to run on
    // another thread beside this one, or nullptr when the picture cannot be
    // read twice (a stream, or data that would be held twice).
    virtual std::unique_ptr<RowSource> Another() const { return nullptr; }
    // What passing over a row costs as a share of reading it (0 for rows
    // already held, nearly 1 when passing over means decoding): where
    // further readers should take over.
    virtual double PassCost() const { return 0.0; }
    // The same where the further readers pass over all the rows together,
    // each a share of them, and then take over without passing over
    // anything more; negative where they cannot.
    virtual double SharedPassCost() const { return -1.0; }
    // Told once the further readers are made, with the rows where they
    // take over, so that they may find those together.
    virtual void TakeOverAt(const std::vector<int>& starts) { (void)starts; }
    // Rows the decoder makes at once: a reader taking over at a multiple of
    // it decodes no row only to drop it.
    virtual int RowStep() const { return 1; }
    // Row y when the whole picture is held in memory (the source then
    // needs no reading), else nullptr.
    virtual const Argb* HeldRow(int y) const
    {
        (void)y;
        return nullptr;
    }
};

} // namespace mozarina
