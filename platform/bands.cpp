/*
 * Shares numbered bands of work between new threads and the caller. The constructor starts the
 * threads and queues the remaining bands in m_Left; Wait() runs that queue in order, then joins.
 * RunInBands does both in one call.
 */
#include "bands.h"

#include <algorithm>
#include <sched.h>
#include <system_error>

namespace mozarina {

int UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

BandThreads::BandThreads(int count, std::function<void(int)> work, int firstOnThread)
    : m_Work(std::move(work))
{
    for (int b = 0; b < std::min(firstOnThread, count); ++b)
        m_Left.push_back(b);
    for (int b = std::max(firstOnThread, 0); b < count; ++b) {
        try {
            m_Threads.emplace_back(m_Work, b);
        } catch (const std::system_error&) {
            m_Left.push_back(b);
        }
    }
}

BandThreads::~BandThreads()
{
    for (std::thread& t : m_Threads)
        if (t.joinable())
            t.join();
}

void BandThreads::Wait()
{
    if (m_Waited)
        return;
    // Set before any band runs: if one throws, the threads are still joinable and the destructor
    // joins them.
    m_Waited = true;
    for (const int b : m_Left)
        m_Work(b);
    for (std::thread& t : m_Threads)
        t.join();
}

void RunInBands(int count, const std::function<void(int)>& work)
{
    BandThreads bands(count, work);
    bands.Wait();
}

} // namespace mozarina
