// A row source decoded ahead on a thread of its own.
#include "read_ahead_rows.h"

#include <algorithm>
#include <system_error>

namespace mozarina {

ReadAheadRows::ReadAheadRows(RowSource& rows)
    : m_rows(rows)
    , m_rowLength(static_cast<size_t>(std::max(rows.width(), 1)))
    // About a MiB of rows, eight at least.
    , m_capacity(std::max<size_t>(8, (size_t(1) << 18) / m_rowLength))
    , m_ring(std::make_unique_for_overwrite<Argb[]>(m_rowLength * m_capacity))
{
    try {
        m_thread = std::thread([this] { decode(); });
    } catch (const std::system_error&) {
        // No thread to be had: readRow() reads the rows itself.
    }
}

ReadAheadRows::~ReadAheadRows()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ReadAheadRows::decode()
{
    for (int y = 0; y < m_rows.height(); ++y) {
        size_t slot;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [&] { return m_stopped || m_written - m_read < m_capacity; });
            if (m_stopped)
                break;
            slot = m_written % m_capacity;
        }
        const bool read = m_rows.readRow(m_ring.get() + slot * m_rowLength);
        {
            std::lock_guard lock(m_mutex);
            if (read)
                ++m_written;
        }
        m_changed.notify_all();
        if (!read)
            break;
    }
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

bool ReadAheadRows::readRow(Argb* row)
{
    if (!m_thread.joinable())
        return m_rows.readRow(row);
    size_t slot;
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_ended || m_read < m_written; });
        if (m_read == m_written)
            return false;
        slot = m_read % m_capacity;
    }
    std::copy_n(m_ring.get() + slot * m_rowLength, m_rowLength, row);
    {
        std::lock_guard lock(m_mutex);
        ++m_read;
    }
    m_changed.notify_all();
    return true;
}

std::string ReadAheadRows::error() const
{
    // Written before the thread ends, which readRow() has seen by then.
    std::lock_guard lock(m_mutex);
    return m_ended || !m_thread.joinable() ? m_rows.error() : std::string();
}

} // namespace mozarina
