#include "batch.h"

#include "cli/options.h"
#include "platform/stretch_copy.h"

#include <algorithm>

namespace mozarina {

bool BatchTurn::Reserve(std::int64_t bytes)
{
    std::unique_lock lock(m_Batch.m_Mutex);
    m_Batch.AwaitRoom(lock,
        [&] { return m_Batch.m_Stop || m_Index == m_Batch.m_Taken || m_Batch.m_Held + bytes <= Batch::kBatchBytes; });
    if (m_Batch.m_Stop)
        return false;
    m_Batch.m_Held += bytes;
    m_Batch.m_Reserved[m_Index] += bytes;
    return true;
}

void BatchTurn::Release(std::int64_t bytes)
{
    std::lock_guard lock(m_Batch.m_Mutex);
    m_Batch.m_Held -= bytes;
    m_Batch.m_Reserved[m_Index] -= bytes;
    m_Batch.WakeRoomWaiters();
}

bool BatchTurn::ArtReady() { return m_Batch.m_ArtReady.load(std::memory_order_acquire); }

Batch::Batch(size_t count, Job job)
    : m_Job(std::move(job))
    , m_Results(count)
    , m_Reserved(count)
{
    const size_t workers = std::min(size_t(UsableCores()), count);
    // The writer shares the processors with the workers and is often late
    // to take the next picture: with room for two a worker, the workers
    // of 200 small photos on four cores waited a tenth of the time.
    m_Ahead = 8 * workers;
    // Every worker on a thread of its own and none run by the writer's
    // wait: with too few threads to be had, take() does the rest itself.
    m_Workers = std::make_unique<BandThreads>(
        int(workers), [this](int) { Work(); }, 0);
}

Batch::~Batch()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stop = true;
    }
    m_RoomChanged.notify_all();
    m_ResultStored.notify_all();
    m_Workers.reset();
}

template <class Ready> void Batch::AwaitRoom(std::unique_lock<std::mutex>& lock, Ready ready)
{
    if (ready())
        return;
    ++m_RoomWaiters;
    m_RoomChanged.wait(lock, ready);
    --m_RoomWaiters;
}

void Batch::WakeRoomWaiters()
{
    if (m_RoomWaiters > 0)
        m_RoomChanged.notify_all();
}

void Batch::SetArtReady() { m_ArtReady.store(true, std::memory_order_release); }

Shrunk Batch::Run(size_t index)
{
    BatchTurn turn(*this, index);
    return m_Job(index, turn);
}

Shrunk Batch::Take(size_t index)
{
    std::unique_lock lock(m_Mutex);
    m_Taken = index;
    WakeRoomWaiters();
    if (m_Workers->ThreadCount() == 0) {
        lock.unlock();
        return Run(index);
    }
    m_WriterWaits = true;
    m_ResultStored.wait(lock, [&] { return m_Results[index].has_value(); });
    m_WriterWaits = false;
    Shrunk shrunk = std::move(*m_Results[index]);
    m_Results[index].reset();
    return shrunk;
}

void Batch::Written(size_t index)
{
    std::lock_guard lock(m_Mutex);
    m_Held -= std::exchange(m_Reserved[index], 0);
    m_Taken = index + 1;
    WakeRoomWaiters();
}

void Batch::Work()
{
    for (;;) {
        size_t index;
        {
            std::unique_lock lock(m_Mutex);
            // A picture is taken up while what is held leaves room for its
            // decoding, or when the writer waits for it.
            AwaitRoom(lock, [&] {
                return m_Stop || m_Next >= m_Results.size()
                    || (m_Next < m_Taken + m_Ahead && (m_Held + kDecodingBytes <= kBatchBytes || m_Next == m_Taken));
            });
            if (m_Stop || m_Next >= m_Results.size())
                return;
            index = m_Next++;
            m_Held += kDecodingBytes;
            m_Reserved[index] += kDecodingBytes;
        }
        Shrunk shrunk = Run(index);
        {
            // Its decoding is over: what it holds now is its own reserve.
            std::lock_guard lock(m_Mutex);
            m_Held -= kDecodingBytes;
            m_Reserved[index] -= kDecodingBytes;
            m_Results[index] = std::move(shrunk);
            WakeRoomWaiters();
            if (m_WriterWaits && index == m_Taken)
                m_ResultStored.notify_one();
        }
    }
}

void Progress::Show(size_t done)
{
    if (m_Terminal) {
        std::fprintf(m_Terminal, "\r%s: %zu/%zu pictures", kProgram, done, m_Total);
        std::fflush(m_Terminal);
    }
}

void Progress::Clear()
{
    if (m_Terminal) {
        std::fputs("\r\x1b[K", m_Terminal);
        std::fflush(m_Terminal);
    }
}

} // namespace mozarina
