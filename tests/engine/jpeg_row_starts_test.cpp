// Readers of a baseline JPEG started within its scan, where they found
// their starts together, give exactly the rows, or the error, of one
// decoder from the top.
#include "jpeg_test_pictures.h"

#include "engine/decoding/jpeg_rows.h"
#include "engine/decoding/picture_bytes.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace mozarina;
using namespace mozarina::test;

struct Band {
    bool Ok = false;
    bool Within = false;
    std::string Error;
    std::vector<Argb> Pixels; // the rows read until one failed
};

// Readers after the first taking over at `starts`, their starts found
// together or (`together` false) each passing over the rows above its own;
// each reads down to the next start.
std::vector<Band> ReadBands(
    const std::shared_ptr<const PictureBytes>& bytes, const std::vector<int>& starts, bool together)
{
    JpegRows first;
    if (!first.OpenReader(ByteReader(bytes)) || !first.Start())
        return {};
    const bool shared = first.SharedPassCost() >= 0.0;
    std::vector<std::unique_ptr<JpegRows>> others;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        others.push_back(std::make_unique<JpegRows>());
        if (!others.back()->OpenReader(ByteReader(bytes)) || !others.back()->Start())
            return {};
        others.back()->Follow(first);
    }
    if (together) {
        EXPECT_TRUE(shared);
        first.TakeOverAt(starts);
    }
    // Found together, the bands are read by four threads, each taking
    // every fourth band in turn, the first ones side by side; one by one
    // otherwise.
    const std::size_t count = together ? std::min<std::size_t>(4, starts.size()) : 1;
    std::vector<Band> bands(starts.size());
    auto read = [&](std::size_t t) {
        for (std::size_t i = t; i < starts.size(); i += count) {
            JpegRows& rows = *others[i];
            Band& band = bands[i];
            const int end = i + 1 < starts.size() ? starts[i + 1] : rows.Height();
            const auto width = std::size_t(rows.Width());
            band.Ok = rows.SkipRows(starts[i]);
            band.Within = rows.StartedWithinScan();
            band.Pixels.reserve(std::size_t(end - starts[i]) * width);
            for (int y = starts[i]; band.Ok && y < end; ++y) {
                band.Pixels.resize(band.Pixels.size() + width);
                band.Ok = rows.ReadRow(band.Pixels.data() + band.Pixels.size() - width);
            }
            band.Error = rows.Error();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < count; ++t)
        threads.emplace_back(read, t);
    read(0);
    for (std::thread& t : threads)
        t.join();
    return bands;
}

std::shared_ptr<const PictureBytes> InMemory(const Bytes& file)
{
    return PictureBytes::FromMemory(ByteVector(file.begin(), file.end()));
}

// The bytes as a file read through its descriptor, a buffer at a time.
std::shared_ptr<const PictureBytes> OnDisk(const Bytes& file)
{
    const std::string path
        = (std::filesystem::temp_directory_path() / ("jpeg_row_starts_" + std::to_string(getpid()) + ".jpg")).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return nullptr;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    std::string error;
    auto bytes = PictureBytes::OpenFile(path, error);
    std::filesystem::remove(path);
    return bytes;
}

// `count` starts spread over the MCU rows above `down` of the height, the
// first of them the first MCU row with one above it, the last the last row.
std::vector<int> Starts(const Encoding& e, int count, double down = 1.0)
{
    const int step = 8 * e.V;
    const int last = std::min(int(down * e.Height), e.Height - 1) / step;
    std::vector<int> starts;
    for (int i = 0; i < count; ++i) {
        const int row = 1 + (last - 1) * i / (count - 1);
        if (starts.empty() || row * step > starts.back())
            starts.push_back(row * step);
    }
    return starts;
}

void ExpectSame(const std::vector<Band>& today, const std::vector<Band>& together)
{
    ASSERT_EQ(today.size(), together.size());
    for (std::size_t i = 0; i < today.size(); ++i) {
        SCOPED_TRACE("band " + std::to_string(i));
        EXPECT_FALSE(today[i].Within);
        EXPECT_EQ(today[i].Ok, together[i].Ok);
        EXPECT_EQ(today[i].Error, together[i].Error);
        EXPECT_TRUE(today[i].Pixels == together[i].Pixels);
    }
}

struct Case {
    Encoding Picture;
    bool AlwaysWithin; // every band can start within the scan
    double StartsDown = 1.0; // the starts lie above this share of the height
};

TEST(JpegRowStarts, ReadersStartedWithinTheScanGiveTheRowsOfOneDecoder)
{
    // Standard tables code every DC predictor; tables made for the picture
    // may lack one, and such a band passes over the rows above it.
    const std::vector<Case> cases = {
        { { "4:2:0", 1200, 900, 3, 2, 2, {}, 0, true }, true },
        { { "4:2:0, optimized tables", 1200, 900, 3, 2, 2, {}, 0, true, true }, false },
        { { "4:2:2, a size of no whole MCUs", 1203, 901, 3, 2, 1, {}, 0, true }, true },
        { { "4:4:4", 1000, 700, 3, 1, 1, {}, 0, true }, true },
        { { "4:4:0", 1001, 703, 3, 1, 2, {}, 0, true }, true },
        { { "gray", 1280, 840, 1, 1, 1, {}, 0, true }, true },
        { { "gray, optimized tables, odd size", 999, 777, 1, 1, 1, {}, 0, true, true }, false },
        { { "narrow and tall", 40, 3000, 3, 2, 2, {}, 0, true }, true },
        // Starts only where most of the data lies.
        { { "detail above, plain below", 1600, 1200, 3, 2, 2, {}, 0, true, false, true }, true, 0.45 },
        // Plain codes repeat: guesses out of step may stay so.
        { { "detail above, plain below, starts in both", 1600, 1200, 3, 2, 2, {}, 0, true, false, true }, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Picture.Name);
        const auto bytes = InMemory(Encode(c.Picture));
        const std::vector<int> starts = Starts(c.Picture, 12, c.StartsDown);
        const std::vector<Band> today = ReadBands(bytes, starts, false);
        const std::vector<Band> together = ReadBands(bytes, starts, true);
        ExpectSame(today, together);
        int within = 0;
        for (const Band& b : together) {
            EXPECT_TRUE(b.Ok) << b.Error;
            within += b.Within;
            if (c.AlwaysWithin) {
                EXPECT_TRUE(b.Within);
            }
        }
        EXPECT_GT(within, 0);
    }
}

TEST(JpegRowStarts, AFileReadThroughItsDescriptorStartsWithinItsScan)
{
    const Encoding e { "4:2:0", 1600, 1200, 3, 2, 2, {}, 0, true };
    const Bytes file = Encode(e);
    const auto bytes = OnDisk(file);
    ASSERT_TRUE(bytes);
    ASSERT_FALSE(bytes->Memory());
    const std::vector<int> starts { 400, 704, 960 };
    const std::vector<Band> together = ReadBands(bytes, starts, true);
    ExpectSame(ReadBands(InMemory(file), starts, false), together);
    for (const Band& b : together)
        EXPECT_TRUE(b.Within);
}

TEST(JpegRowStarts, HeadersOfAnyLengthReadBeforeTheScan)
{
    // Segments of 60 KiB after the start marker, as a profile or a
    // thumbnail takes; headers of more than a MiB are not held.
    const Encoding e { "4:2:0", 1200, 900, 3, 2, 2, {}, 0, true };
    const Bytes file = Encode(e);
    const std::vector<int> starts = Starts(e, 6);
    for (const auto& [segments, within] : { std::pair { 0, true }, { 3, true }, { 18, false } }) {
        SCOPED_TRACE(std::to_string(segments) + " segments");
        Bytes padded(file.begin(), file.begin() + 2);
        for (int i = 0; i < segments; ++i) {
            const std::size_t length = 60 << 10;
            padded.insert(padded.end(), { 0xFF, 0xEF, std::uint8_t(length >> 8), std::uint8_t(length & 0xFF) });
            padded.insert(padded.end(), length - 2, std::uint8_t(i));
        }
        padded.insert(padded.end(), file.begin() + 2, file.end());
        const auto bytes = InMemory(padded);
        const std::vector<Band> together = ReadBands(bytes, starts, within);
        ExpectSame(ReadBands(bytes, starts, false), together);
        for (const Band& b : together)
            EXPECT_EQ(b.Within, within);
        JpegRows rows;
        ASSERT_TRUE(rows.OpenReader(ByteReader(bytes)) && rows.Start());
        EXPECT_EQ(rows.SharedPassCost() >= 0.0, within);
    }
}

TEST(JpegRowStarts, DamagedDataGivesTodaysRowsAndErrors)
{
    const Encoding e { "4:2:0", 960, 720, 3, 2, 2, {}, 0, true };
    const Bytes file = Encode(e);
    const std::vector<int> starts = Starts(e, 8);
    // Where the entropy-coded data lies: after the last segment's header.
    std::size_t data = 2;
    while (file[data + 1] != 0xDA)
        data += 2 + std::size_t(file[data + 2] << 8 | file[data + 3]);
    data += 2 + std::size_t(file[data + 2] << 8 | file[data + 3]);
    const std::size_t length = file.size() - 2 - data;
    auto at = [&](double share) { return data + std::size_t(share * double(length)); };
    struct Damage {
        const char* Name;
        Bytes File;
    };
    std::vector<Damage> damages;
    for (const auto& [share, bit] : { std::pair { 0.02, 0 }, { 0.3, 5 }, { 0.55, 0 }, { 0.9, 5 } }) {
        Bytes flipped = file;
        flipped[at(share)] ^= std::uint8_t(1 << bit);
        damages.push_back({ "a bit flipped", flipped });
    }
    // Sixteen one bits and more, a code no table has, anywhere: where the
    // buffer of a decoder reading a file ends decides whether libjpeg-turbo
    // tells it, so that every band must be left to passing over. Near the
    // end of a buffer of a decoder from the top, and within one.
    std::vector<std::size_t> ones;
    for (std::size_t end = std::size_t(1) << 16; end + 2048 < file.size(); end += std::size_t(1) << 16)
        ones.push_back(end - 1024);
    ones.push_back(at(0.8));
    ones.push_back(at(0.97));
    for (const std::size_t from : ones) {
        Bytes marked = file;
        for (std::size_t k = 0; k < 6; k += 2) {
            marked[from + k] = 0xFF;
            marked[from + k + 1] = 0;
        }
        damages.push_back({ "one bits no code has", marked });
    }
    for (const double share : { 0.25, 0.6, 0.97 })
        damages.push_back({ "cut short", Bytes(file.begin(), file.begin() + std::ptrdiff_t(at(share))) });
    for (const int marker : { 0xD3, 0xD9, 0xC4 }) {
        Bytes marked = file;
        marked[at(0.45)] = 0xFF;
        marked[at(0.45) + 1] = std::uint8_t(marker);
        damages.push_back({ "a marker within the scan", marked });
    }
    Bytes stray = file;
    stray[at(0.5)] = 0xFF;
    stray[at(0.5) + 1] = 0xFF;
    damages.push_back({ "fill bytes without a marker", stray });
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.Name);
        for (const auto& bytes : { InMemory(d.File), OnDisk(d.File) }) {
            ASSERT_TRUE(bytes);
            ExpectSame(ReadBands(bytes, starts, false), ReadBands(bytes, starts, true));
        }
    }
}

TEST(JpegRowStarts, OtherJpegsAreLeftToPassingOver)
{
    const std::vector<Encoding> others = {
        { "restarts", 1200, 900, 3, 2, 2, {}, 5, true },
        { "progressive", 1200, 900, 3, 2, 2, {}, 0, false },
        { "CMYK", 1000, 800, 4, 1, 1, {}, 0, true },
    };
    for (const Encoding& e : others) {
        SCOPED_TRACE(e.Name);
        const auto bytes = InMemory(Encode(e));
        JpegRows rows;
        ASSERT_TRUE(rows.OpenReader(ByteReader(bytes)) && rows.Start());
        EXPECT_LT(rows.SharedPassCost(), 0.0);
    }
}

} // namespace
