#include "engine/decoding/picture_file.h"
#include "engine/decoding/read_ahead_rows.h"
#include "engine/decoding/reader_bands.h"
#include "engine/picture_conversion.h"
#include "engine/qt_pixels.h"
#include "support/noisy_picture.h"

#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mozarina {
namespace {

TEST(PlanBandStarts, EveryRowReadOnceByReadersThatFinishTogether)
{
    struct Case {
        int Width, Height;
        double Pass; // passing over a row as a share of reading one
        int Step; // an iMCU row of 8 or 16, or a restart interval of several
        int Readers[4]; // the readers planned for 1, 2, 4 and 15 cores
    };
    const Case cases[] = {
        { 5120, 2880, 0.51, 16, { 1, 2, 4, 8 } }, // a wallpaper, its rows summed as read
        { 5120, 2880, 0.63, 16, { 1, 2, 4, 6 } }, // the same decoded whole
        { 12000, 6750, 0.46, 16, { 1, 2, 4, 9 } },
        { 5120, 2880, 0.50, 128, { 1, 2, 4, 4 } }, // restart markers every 8 MCU rows
        { 1600, 1000, 0.60, 16, { 1, 2, 4, 4 } }, { 300, 20000, 0.50, 8, { 1, 2, 4, 12 } }, // narrow and tall
        { 5120, 2880, 0.00, 16, { 1, 2, 4, 15 } }, // rows held: passing over is free
        { 5120, 2880, 0.95, 8, { 1, 2, 3, 3 } }, // nearly as dear as reading
        { 640, 480, 0.50, 8, { 1, 1, 1, 1 } }, // too small for a second thread
        { 1024, 1024, 0.50, 8, { 1, 2, 4, 8 } }, // just big enough
        { 100000, 11, 0.50, 8, { 1, 1, 1, 1 } }, // a row step is nearly the height
    };
    const int cores[] = { 1, 2, 4, 15 };
    for (const Case& c : cases) {
        for (size_t k = 0; k < std::size(cores); ++k) {
            SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " pass " + std::to_string(c.Pass)
                + " step " + std::to_string(c.Step) + ", " + std::to_string(cores[k]) + " cores");
            const std::vector<int> starts = PlanBandStarts(c.Height, c.Width, cores[k], c.Pass, c.Step);
            ASSERT_EQ(int(starts.size()), c.Readers[k]);
            ASSERT_EQ(starts.front(), 0);
            std::vector<int> readBy(size_t(c.Height), 0);
            std::vector<double> work;
            for (size_t b = 0; b < starts.size(); ++b) {
                const int first = starts[b];
                const int end = b + 1 < starts.size() ? starts[b + 1] : c.Height;
                EXPECT_EQ(first % c.Step, 0) << "band " << b << " starts inside a row step";
                ASSERT_GE(end - first, std::min(c.Step, c.Height)) << "band " << b;
                for (int y = first; y < end; ++y)
                    ++readBy[size_t(y)];
                work.push_back(c.Pass * first + (end - first));
            }
            EXPECT_TRUE(std::all_of(readBy.begin(), readBy.end(), [](int n) { return n == 1; }))
                << "every row in one band";
            if (starts.size() > 1) {
                // Starts rounded to row steps leave the readers within a
                // few steps of each other.
                const auto [least, most] = std::minmax_element(work.begin(), work.end());
                EXPECT_LE(*most - *least, 3.0 * c.Step + 2.0);
            }
        }
    }
}

TEST(PlanBandStartsTogether, ReadersFinishTogetherOnceTheOthersFoundTheirStarts)
{
    struct Case {
        int Width, Height;
        double Pass; // finding the starts, as a share of reading a row
        int Step;
        int Readers[4]; // for 1, 2, 4 and 15 cores
    };
    const Case cases[] = {
        { 5120, 2880, 0.62, 16, { 1, 1, 4, 15 } }, // a wallpaper, its rows summed as read
        { 12000, 6750, 0.57, 16, { 1, 1, 4, 15 } },
        { 5120, 2880, 1.00, 16, { 1, 1, 4, 15 } }, // as dear as reading: still shared
        { 300, 20000, 0.60, 8, { 1, 1, 4, 15 } }, // narrow and tall
        { 640, 480, 0.50, 8, { 1, 1, 1, 1 } }, // too small for a second thread
        { 100000, 40, 0.50, 8, { 1, 1, 4, 4 } }, // five row steps
    };
    const int cores[] = { 1, 2, 4, 15 };
    for (const Case& c : cases) {
        for (size_t k = 0; k < std::size(cores); ++k) {
            SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height) + " pass " + std::to_string(c.Pass)
                + ", " + std::to_string(cores[k]) + " cores");
            const std::vector<int> starts = PlanBandStartsTogether(c.Height, c.Width, cores[k], c.Pass, c.Step);
            ASSERT_EQ(int(starts.size()), c.Readers[k]);
            ASSERT_EQ(starts.front(), 0);
            const int n = int(starts.size());
            std::vector<double> work;
            for (int b = 0; b < n; ++b) {
                const int first = starts[size_t(b)];
                const int end = b + 1 < n ? starts[size_t(b) + 1] : c.Height;
                EXPECT_EQ(first % c.Step, 0) << "band " << b;
                ASSERT_GE(end - first, c.Step) << "band " << b;
                // The others share passing over all the rows.
                work.push_back((b ? c.Pass * c.Height / (n - 1) : 0.0) + (end - first));
            }
            if (n > 1) {
                const auto [least, most] = std::minmax_element(work.begin(), work.end());
                EXPECT_LE(*most - *least, 3.0 * c.Step + 2.0);
            }
        }
    }
}

TEST(PassShareWithSums, SummingMakesPassingOverASmallerShare)
{
    EXPECT_DOUBLE_EQ(PassShareWithSums(0.0), 0.0);
    EXPECT_DOUBLE_EQ(PassShareWithSums(1.0), 1.0);
    for (const double pass : { 0.2, 0.5, 0.63, 0.9 }) {
        EXPECT_LT(PassShareWithSums(pass), pass);
        EXPECT_GT(PassShareWithSums(pass), PassShareWithSums(pass - 0.1));
    }
}

} // namespace
} // namespace mozarina

namespace mozarina {
namespace {

// The first `count` processors of `set`.
cpu_set_t FirstOf(const cpu_set_t& set, int count)
{
    cpu_set_t some;
    CPU_ZERO(&some);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&some) < count; ++cpu)
        if (CPU_ISSET(cpu, &set))
            CPU_SET(cpu, &some);
    return some;
}

TEST(PictureConversion, StreamedByAnyNumberOfReadersEqualsTheWholePictureShrunk)
{
    // Big enough for several readers of the JPEG and two stages of the PNG;
    // the readers are as many as the processors this thread may use.
    QTemporaryDir dir;
    const QImage made = NoisyPicture(1300, 900);
    const QString jpeg = dir.filePath("big.jpg"), png = dir.filePath("big.png");
    const QString progressive = dir.filePath("progressive.jpg");
    ASSERT_TRUE(made.save(jpeg, "JPEG", 90));
    ASSERT_TRUE(made.save(png, "PNG"));
    QImageWriter writer(progressive, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(made));
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // A progressive JPEG has one reader, whose rows are decoded ahead.
    for (const QString& file : { jpeg, png, progressive }) {
        const DecodedPicture whole = LoadPictureFile(file);
        ASSERT_TRUE(whole.Ok()) << whole.Error;
        for (const int columns : { 300, 41 }) {
            PictureConversion held(OpenPictureImage(whole.Image), columns);
            ASSERT_TRUE(held.SetCell(7, 13));
            const QImage expected = ToQImage(held.Finish());
            ASSERT_FALSE(expected.isNull());
            for (int cores = 1; cores <= std::min(CPU_COUNT(&saved), 6); ++cores) {
                SCOPED_TRACE(file.toStdString() + " at " + std::to_string(columns) + " columns on "
                    + std::to_string(cores) + " processors");
                const cpu_set_t some = FirstOf(saved, cores);
                ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
                PictureConversion streamed(OpenPictureFile(file), columns);
                const bool sized = streamed.SetCell(7, 13);
                const QImage shrunk = ToQImage(streamed.Finish());
                ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
                ASSERT_TRUE(sized) << streamed.Error();
                EXPECT_EQ(shrunk, expected);
            }
        }
    }
}

// Rows numbered by their first pixel; failing at row `failAt`.
class CountedRows final : public RowSource {
public:
    CountedRows(int height, int failAt)
        : m_Height(height)
        , m_FailAt(failAt)
    {
    }
    int Width() const override { return 3; }
    int Height() const override { return m_Height; }
    bool ReadRow(QRgb* row) override
    {
        if (m_Next == m_FailAt) {
            m_Error = "damaged picture (row " + std::to_string(m_Next) + ")";
            return false;
        }
        std::fill_n(row, 3, QRgb(m_Next++));
        return m_Next <= m_Height;
    }
    bool SkipRows(int) override { return false; }
    std::string Error() const override { return m_Error; }

private:
    int m_Height, m_FailAt, m_Next = 0;
    std::string m_Error;
};

TEST(ReadAheadRows, GivesEveryRowInTurnThenTheReadersFailure)
{
    // More rows than the ring holds, read to the end or to a failure.
    for (const int failAt : { -1, 0, 5, 200000 - 1 }) {
        SCOPED_TRACE("failing at row " + std::to_string(failAt));
        CountedRows rows(200000, failAt);
        ReadAheadRows ahead(rows);
        EXPECT_EQ(ahead.Width(), 3);
        QRgb line[3];
        int y = 0;
        while (ahead.ReadRow(line)) {
            ASSERT_EQ(line[0], QRgb(y)) << "row " << y;
            ASSERT_EQ(line[2], QRgb(y));
            ++y;
        }
        EXPECT_EQ(y, failAt < 0 ? 200000 : failAt);
        EXPECT_EQ(ahead.Error(), failAt < 0 ? std::string() : "damaged picture (row " + std::to_string(failAt) + ")");
        EXPECT_FALSE(ahead.ReadRow(line));
    }
    // Left before the end: the thread stops with it.
    CountedRows rows(200000, -1);
    ReadAheadRows ahead(rows);
    QRgb line[3];
    EXPECT_TRUE(ahead.ReadRow(line));
}

} // namespace
} // namespace mozarina
