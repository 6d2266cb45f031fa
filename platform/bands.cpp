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
    : m_work(std::move(work))
{
    for (int b = 0; b < std::min(firstOnThread, count); ++b)
        m_left.push_back(b);
    for (int b = std::max(firstOnThread, 0); b < count; ++b) {
        try {
            m_threads.emplace_back(m_work, b);
        } catch (const std::system_error&) {
            m_left.push_back(b);
        }
    }
}

BandThreads::~BandThreads()
{
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
}

void BandThreads::wait()
{
    if (m_waited)
        return;
    m_waited = true;
    for (const int b : m_left)
        m_work(b);
    for (std::thread& t : m_threads)
        t.join();
}

void RunInBands(int count, const std::function<void(int)>& work)
{
    BandThreads bands(count, work);
    bands.wait();
}

} // namespace mozarina
