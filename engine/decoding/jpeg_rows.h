// A JPEG decoded row by row through libjpeg-turbo, and its pass cost.
#pragma once

#include "picture_bytes.h"

#include "platform/pixels.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mozarina {

// A JPEG with more scans than MostJpegScans(its blocks) is refused as
// damaged: each scan costs a pass over the blocks of the picture, so that
// scans times blocks is bounded, whatever the repeat count a file chooses.
// A picture of any size may have as many scans as encoders write.
inline constexpr int kMostJpegScans = 100;
inline constexpr int kJpegScansAlwaysAllowed = 20;
inline constexpr std::int64_t kMostJpegScanBlocks = 30'000'000;
int MostJpegScans(std::int64_t blocks);

// A JPEG decoded one row at a time through libjpeg-turbo with fixed
// settings, so that decoding a whole picture and streaming its rows give
// the same pixels. Grayscale and CMYK pictures come out as RGB.
//
// Any failure (not a JPEG, damaged data, a file that ends early) leaves the
// reader failed: every later call returns false and error() tells why.
class JpegRows {
public:
    JpegRows();
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    // Reads the header from the reader's place in a picture's bytes (in
    // memory they are taken where they lie). Data that ends early, also
    // because the file shrank while it was read, is damage.
    bool OpenReader(ByteReader reader);
    bool OpenMemory(const unsigned char* data, std::size_t size);

    int Width() const;
    int Height() const;
    // The rows libjpeg decodes at once (an iMCU row: 8 or 16).
    int RowStep() const;

    // Starts decoding; then readRow() once per row, top to bottom, each
    // filling width() pixels 0xFFRRGGBB.
    bool Start();
    bool ReadRow(Argb* row);
    // Passes over the next `count` rows: their data is read through (it
    // must be, to find the rows after) but not turned into pixels. The rows
    // that follow are exactly those a reader going row by row would give.
    bool SkipRows(int count);
    // Whether all of the data is taken in by start() (a progressive
    // picture), so that a second reader would hold it all once more.
    bool HoldsAllData() const;
    // Bytes start() takes to hold all of that data; 0 for a picture whose
    // rows are decoded as they are asked for.
    std::size_t HeldBytes() const;
    // Whether start() decoded a progressive picture's scans side by side.
    bool ScansSideBySide() const;

    // A further reader of the same picture, made after `first` started:
    // it may find where it takes over with the others (TakeOverAt).
    void Follow(const JpegRows& first);
    // What passing over a row costs, as a share of reading it, where the
    // further readers pass over all the rows together, each a share;
    // negative where they cannot (a picture of several
    // scans, restart markers, arithmetic coding).
    double SharedPassCost() const;
    // On the first reader once its followers are made: the rows where
    // they will take over, found together as each first passes over rows.
    void TakeOverAt(const std::vector<int>& starts);
    // Whether skipRows() started this reader within the scan, where the
    // readers found their starts together.
    bool StartedWithinScan() const;

    std::string Error() const;

    struct State; // libjpeg's state, kept out of this header

private:
    std::unique_ptr<State> m_State;
};

// Measured with libjpeg-turbo: reading a row's data through costs about
// 6 x the file's bytes per pixel times the rest of decoding it.
double JpegPassCost(std::int64_t bytes, std::int64_t pixels);
// Our own passing over the codes, finding where rows start, against
// libjpeg-turbo's (measured on photos).
inline constexpr double kRowStartsOfPassCost = 1.1;

} // namespace mozarina
