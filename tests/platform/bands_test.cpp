/*
 * Checks that work split into numbered bands runs each band once, on the expected thread, and that
 * the core count follows the calling thread's affinity. Band bodies leave marks in vectors owned
 * by the test, whose final values are read after the wait or call returns.
 */
#include "platform/bands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace mozarina {
namespace {

TEST(BandThreads, EveryBandRunsOnceTheCallersOnlyWhenItWaits)
{
    for (const int count : { 1, 2, 5 }) {
        for (const int firstOnThread : { 0, 1, 3 }) {
            SCOPED_TRACE(std::to_string(count) + " bands, threads from " + std::to_string(firstOnThread));
            std::mutex mutex;
            std::vector<int> runs(static_cast<size_t>(count), 0);
            std::vector<std::thread::id> where(static_cast<size_t>(count));
            BandThreads bands(
                count,
                [&](int b) {
                    std::lock_guard lock(mutex);
                    ++runs[size_t(b)];
                    where[size_t(b)] = std::this_thread::get_id();
                },
                firstOnThread);
            // Band 0 is then the caller's own, so no thread can be writing its count here.
            if (firstOnThread > 0) {
                EXPECT_EQ(runs[0], 0) << "the caller's band waits for wait()";
            }
            bands.Wait();
            bands.Wait(); // once only
            for (int b = 0; b < count; ++b) {
                EXPECT_EQ(runs[size_t(b)], 1) << "band " << b;
                // With 5 bands and threads from 3, bands 0 to 2 must run here; with 2 bands, both
                // must.
                if (b < firstOnThread) {
                    EXPECT_EQ(where[size_t(b)], std::this_thread::get_id()) << "band " << b;
                }
            }
        }
    }
}

TEST(RunInBands, ReturnsWithEveryBandDone)
{
    std::vector<std::atomic<int>> done(7);
    // Adding b + 1 tells band 0 from an untouched zero, and a second run would double the sum.
    RunInBands(7, [&](int b) { done[size_t(b)] += b + 1; });
    for (int b = 0; b < 7; ++b)
        EXPECT_EQ(done[size_t(b)], b + 1);
    RunInBands(0, [&](int) { FAIL() << "no band to run"; });
}

TEST(UsableCores, CountsTheProcessorsThisThreadMayUse)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // The processor in use now is one this thread may be bound to.
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableCores(), 1);
    // Affinity outlasts the test body, so later tests on this thread would otherwise keep one
    // processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(UsableCores(), CPU_COUNT(&saved));
}

} // namespace
} // namespace mozarina
