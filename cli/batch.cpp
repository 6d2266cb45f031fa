#include "batch.h"

#include "cli/options.h"
#include "platform/stretch_copy.h"

#include <algorithm>

namespace mozarina {

bool BatchTurn::reserve(std::int64_t bytes)
{
    std::unique_lock lock(m_batch.m_mutex);
    m_batch.m_changed.wait(lock,
        [&] { return m_batch.m_stop || m_index == m_batch.m_taken || m_batch.m_held + bytes <= Batch::kBatchBytes; });
    if (m_batch.m_stop)
        return false;
    m_batch.m_held += bytes;
    m_batch.m_reserved[m_index] += bytes;
    return true;
}

void BatchTurn::release(std::int64_t bytes)
{
    {
        std::lock_guard lock(m_batch.m_mutex);
        m_batch.m_held -= bytes;
        m_batch.m_reserved[m_index] -= bytes;
    }
    m_batch.m_changed.notify_all();
}

bool BatchTurn::artReady()
{
    std::lock_guard lock(m_batch.m_mutex);
    return m_batch.m_artReady;
}

Batch::Batch(size_t count, Job job)
    : m_job(std::move(job))
    , m_results(count)
    , m_reserved(count)
{
    const size_t workers = std::min(size_t(UsableCores()), count);
    // The writer shares the processors with the workers and is often late
    // to take the next picture: with room for two a worker, the workers
    // of 200 small photos on four cores waited a tenth of the time.
    m_ahead = 8 * workers;
    // Every worker on a thread of its own and none run by the writer's
    // wait: with too few threads to be had, take() does the rest itself.
    m_workers = std::make_unique<BandThreads>(
        int(workers), [this](int) { work(); }, 0);
}

Batch::~Batch()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_workers.reset();
}

void Batch::setArtReady()
{
    {
        std::lock_guard lock(m_mutex);
        m_artReady = true;
    }
    m_changed.notify_all();
}

Shrunk Batch::run(size_t index)
{
    BatchTurn turn(*this, index);
    return m_job(index, turn);
}

Shrunk Batch::take(size_t index)
{
    std::unique_lock lock(m_mutex);
    m_taken = index;
    m_changed.notify_all();
    if (m_workers->threadCount() == 0) {
        lock.unlock();
        return run(index);
    }
    m_changed.wait(lock, [&] { return m_results[index].has_value(); });
    Shrunk shrunk = std::move(*m_results[index]);
    m_results[index].reset();
    return shrunk;
}

void Batch::written(size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        m_held -= std::exchange(m_reserved[index], 0);
        m_taken = index + 1;
    }
    m_changed.notify_all();
}

void Batch::work()
{
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(m_mutex);
            // A picture is taken up while what is held leaves room for its
            // decoding, or when the writer waits for it.
            m_changed.wait(lock, [&] {
                return m_stop || m_next >= m_results.size()
                    || (m_next < m_taken + m_ahead && (m_held + kDecodingBytes <= kBatchBytes || m_next == m_taken));
            });
            if (m_stop || m_next >= m_results.size())
                return;
            index = m_next++;
            m_held += kDecodingBytes;
            m_reserved[index] += kDecodingBytes;
        }
        Shrunk shrunk = run(index);
        {
            // Its decoding is over: what it holds now is its own reserve.
            std::lock_guard lock(m_mutex);
            m_held -= kDecodingBytes;
            m_reserved[index] -= kDecodingBytes;
            m_results[index] = std::move(shrunk);
        }
        m_changed.notify_all();
    }
}

void Progress::show(size_t done)
{
    if (m_terminal) {
        std::fprintf(m_terminal, "\r%s: %zu/%zu pictures", kProgram, done, m_total);
        std::fflush(m_terminal);
    }
}

void Progress::clear()
{
    if (m_terminal) {
        std::fputs("\r\x1b[K", m_terminal);
        std::fflush(m_terminal);
    }
}

} // namespace mozarina
