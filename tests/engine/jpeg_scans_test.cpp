// A progressive JPEG whose scans are decoded side by side gives exactly
// the pixels, or the error, of one decoder going through them in turn.
#include "jpeg_test_pictures.h"

#include "engine/decoding/jpeg_rows.h"
#include "engine/decoding/jpeg_scans.h"
#include "engine/decoding/picture_bytes.h"
#include "platform/bands.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <unistd.h>
#include <vector>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

using namespace mozarina;
using namespace mozarina::test;

struct Decoded {
    bool Ok = false;
    std::string Error;
    bool SideBySide = false;
    std::vector<Argb> Pixels;
};

Decoded Read(JpegRows& rows)
{
    Decoded d;
    if (rows.Start()) {
        d.Pixels.resize(std::size_t(rows.Width()) * std::size_t(rows.Height()));
        d.Ok = true;
        for (int y = 0; y < rows.Height() && d.Ok; ++y)
            d.Ok = rows.ReadRow(d.Pixels.data() + std::size_t(y) * std::size_t(rows.Width()));
    }
    d.SideBySide = rows.ScansSideBySide();
    d.Error = rows.Error();
    return d;
}

// One decoder: on one processor no scan is given a thread.
class OneCore {
public:
    OneCore()
    {
        sched_getaffinity(0, sizeof m_Before, &m_Before);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &m_Before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof m_Before, &m_Before); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;

private:
    cpu_set_t m_Before {};
};

Decoded DecodeMemory(const Bytes& file, bool oneCore)
{
    std::unique_ptr<OneCore> pinned = oneCore ? std::make_unique<OneCore>() : nullptr;
    JpegRows rows;
    if (!rows.OpenMemory(file.data(), file.size()))
        return { false, rows.Error(), false, {} };
    return Read(rows);
}

void ExpectSame(const Decoded& one, const Decoded& sideBySide)
{
    EXPECT_FALSE(one.SideBySide);
    EXPECT_EQ(one.Ok, sideBySide.Ok);
    EXPECT_EQ(one.Error, sideBySide.Error);
    if (one.Ok && sideBySide.Ok) {
        EXPECT_TRUE(one.Pixels == sideBySide.Pixels);
    }
}

const std::vector<Encoding>& Encodings()
{
    static const std::vector<Encoding> all = {
        { "libjpeg's progression, 4:2:0", 1200, 900, 3, 2, 2, {} },
        { "libjpeg's progression, 4:4:4", 1200, 900, 3, 1, 1, {} },
        { "4:2:2, a size of no whole blocks", 1203, 901, 3, 2, 1, {} },
        { "gray", 1280, 840, 1, 1, 1, {} },
        { "CMYK", 1100, 1000, 4, 1, 1, {} },
        { "bands of coefficients, no refinement", 1200, 900, 3, 2, 2,
            { { { 0, 1, 2 }, 0, 0, 0, 0 }, { { 0 }, 1, 9, 0, 0 }, { { 2 }, 1, 63, 0, 0 }, { { 0 }, 10, 63, 0, 0 },
                { { 1 }, 1, 63, 0, 0 } } },
        { "DC alone for each component, deep refinement, restarts", 1200, 900, 3, 2, 2,
            { { { 0 }, 0, 0, 0, 2 }, { { 1 }, 0, 0, 0, 1 }, { { 2 }, 0, 0, 0, 0 }, { { 0 }, 1, 63, 0, 3 },
                { { 0 }, 0, 0, 2, 1 }, { { 0, 1 }, 0, 0, 1, 0 }, { { 0 }, 1, 63, 3, 2 }, { { 1 }, 1, 63, 0, 0 },
                { { 0 }, 1, 63, 2, 1 }, { { 2 }, 1, 63, 0, 0 }, { { 0 }, 1, 63, 1, 0 } },
            7 },
        { "restarts in libjpeg's progression", 1200, 900, 3, 2, 2, {}, 7 },
        // The reader must take every component's table from a scan of its own.
        { "DC of one component a scan", 1200, 900, 3, 2, 2,
            { { { 0 }, 0, 0, 0, 0 }, { { 1 }, 0, 0, 0, 0 }, { { 2 }, 0, 0, 0, 0 }, { { 0 }, 1, 63, 0, 0 },
                { { 1 }, 1, 63, 0, 0 }, { { 2 }, 1, 63, 0, 0 } } },
    };
    return all;
}

TEST(JpegScansSideBySide, GiveTheSinglePassPixels)
{
    if (UsableCores() < 2)
        GTEST_SKIP() << "one processor: every scan is decoded in turn";
    for (const Encoding& e : Encodings()) {
        SCOPED_TRACE(e.Name);
        const Bytes file = Encode(e);
        ASSERT_TRUE(PlanJpegScans(file.data(), file.size(), kMostJpegScans));
        const Decoded one = DecodeMemory(file, true);
        ASSERT_TRUE(one.Ok) << one.Error;
        // Several times: the scans meet at every block row.
        for (int round = 0; round < 3; ++round) {
            const Decoded sideBySide = DecodeMemory(file, false);
            EXPECT_TRUE(sideBySide.SideBySide);
            ExpectSame(one, sideBySide);
        }
    }
}

TEST(JpegScansSideBySide, ReadAFileWhole)
{
    if (UsableCores() < 2)
        GTEST_SKIP() << "one processor: every scan is decoded in turn";
    const Bytes file = Encode(Encodings()[0]);
    const auto path = std::filesystem::temp_directory_path() / ("jpeg-scans-" + std::to_string(getpid()) + ".jpg");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    std::string error;
    const std::shared_ptr<const PictureBytes> bytes = PictureBytes::OpenFile(path.string(), error);
    ASSERT_TRUE(bytes) << error;
    JpegRows rows;
    ASSERT_TRUE(rows.OpenReader(ByteReader(bytes)));
    const Decoded fromFile = Read(rows);
    std::filesystem::remove(path);
    EXPECT_TRUE(fromFile.SideBySide);
    ExpectSame(DecodeMemory(file, true), fromFile);
}

// Where a scan is left unrefined libjpeg smooths the blocks, and where
// the bytes are not a clean progression its warnings decide: both are
// left to one decoder.
TEST(JpegScansSideBySide, LeaveToOneDecoderWhatIsNotPlain)
{
    const Encoding unrefined { "last bit left out", 1200, 900, 3, 2, 2,
        { { { 0, 1, 2 }, 0, 0, 0, 0 }, { { 0 }, 1, 63, 0, 1 }, { { 1 }, 1, 63, 0, 0 }, { { 2 }, 1, 63, 0, 0 } } };
    Bytes file = Encode(unrefined);
    EXPECT_FALSE(PlanJpegScans(file.data(), file.size(), kMostJpegScans));
    ExpectSame(DecodeMemory(file, true), DecodeMemory(file, false));

    file = Encode(Encodings()[0]);
    EXPECT_FALSE(PlanJpegScans(file.data(), file.size() - 2, kMostJpegScans)) << "no end marker";
    EXPECT_FALSE(PlanJpegScans(file.data(), file.size(), 5)) << "more scans than allowed";
}

// Damage anywhere in a later scan: the same pixels, or the same refusal,
// as one decoder.
TEST(JpegScansSideBySide, DamageAsOneDecoderSeesIt)
{
    if (UsableCores() < 2)
        GTEST_SKIP() << "one processor: every scan is decoded in turn";
    const Bytes file = Encode(Encodings()[0]);
    const std::optional<JpegScanPlan> plan = PlanJpegScans(file.data(), file.size(), kMostJpegScans);
    ASSERT_TRUE(plan);
    struct Damage {
        const char* Name;
        std::size_t Scan;
        double Where; // through the scan's bytes
        std::vector<unsigned char> Written;
    };
    const std::vector<Damage> damages = {
        { "a byte of the second scan", 1, 0.5, { 0x5A } },
        { "bytes of a refinement", 5, 0.3, { 0x00, 0x13, 0x77, 0x21 } },
        { "the end of the last scan", plan->Scans.size() - 1, 0.97, { 0x11, 0x22 } },
        { "a restart out of place", 3, 0.5, { 0xFF, 0xD3 } },
        { "an end marker in a scan", 5, 0.5, { 0xFF, 0xD9 } },
        { "a table's length", 4, 0.0, { 0xFF, 0xC4, 0xFF, 0xFF } },
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.Name);
        Bytes damaged = file;
        const JpegByteRange range = plan->Scans[d.Scan].Bytes;
        const auto at = range.Begin + std::size_t(d.Where * double(range.End - range.Begin - d.Written.size()));
        for (std::size_t i = 0; i < d.Written.size(); ++i)
            damaged[at + i] = d.Written[i];
        ExpectSame(DecodeMemory(damaged, true), DecodeMemory(damaged, false));
    }
}

// A first pass over coefficients 1 to 5 given bad data writes one past
// them, where the next band's first pass writes too: the two must meet in
// the file's order, as must a refinement and every pass before it.
TEST(JpegScanPlan, OrdersScansThatMayWriteOneCoefficient)
{
    const Bytes file = Encode(Encodings()[0]);
    const std::optional<JpegScanPlan> plan = PlanJpegScans(file.data(), file.size(), kMostJpegScans);
    ASSERT_TRUE(plan);
    // libjpeg's progression: DC; Y 1-5; Cr, Cb 1-63; Y 6-63; Y refined;
    // DC refined; Cr, Cb, Y refined.
    ASSERT_EQ(plan->Scans.size(), 10u);
    const std::vector<std::vector<int>> after = { {}, {}, {}, {}, { 1 }, { 1, 4 }, { 0 }, { 2 }, { 3 }, { 1, 4, 5 } };
    for (std::size_t k = 0; k < after.size(); ++k)
        EXPECT_EQ(plan->Scans[k].After, after[k]) << "scan " << k;
}

} // namespace
