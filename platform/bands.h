#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace mozarina {

// Below this many pixels of work a thread of its own costs more than it
// saves.
inline constexpr std::int64_t kPixelsPerThread = std::int64_t(1) << 20;

// The processors this process may run on (its affinity, not the machine's
// count): more threads than these only add their work.
int UsableCores();

// Work cut into bands that run side by side, band b being work(b). The
// bands from `firstOnThread` on start at once, each on a thread of its own;
// the ones before it, and any for which no thread can be had, run on the
// thread that calls wait(), so a band never runs before wait() unless it
// has a thread. Work that waits for the caller must therefore be given
// before wait() is called.
class BandThreads {
public:
    BandThreads(int count, std::function<void(int)> work, int firstOnThread = 1);
    ~BandThreads(); // joins the threads started; runs no band
    BandThreads(const BandThreads&) = delete;
    BandThreads& operator=(const BandThreads&) = delete;

    // Runs the bands left to the caller, then waits for the others. Once.
    void Wait();
    // How many bands got a thread of their own.
    int ThreadCount() const { return int(m_Threads.size()); }

private:
    std::function<void(int)> m_Work;
    std::vector<std::thread> m_Threads;
    std::vector<int> m_Left; // bands for the caller
    bool m_Waited = false;
};

// work(0) .. work(count - 1), band 0 on the calling thread, returning when
// every band is done.
void RunInBands(int count, const std::function<void(int)>& work);

} // namespace mozarina
