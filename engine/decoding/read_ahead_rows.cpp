// A row source decoded ahead on a thread of its own.
#include "read_ahead_rows.h"

#include <algorithm>
#include <system_error>

namespace mozarina {

ReadAheadRows::ReadAheadRows(RowSource& rows)
    : m_Rows(rows)
    , m_RowLength(static_cast<size_t>(std::max(rows.Width(), 1)))
    // About a MiB of rows, eight at least.
    , m_Capacity(std::max<size_t>(8, (size_t(1) << 18) / m_RowLength))
    , m_Ring(std::make_unique_for_overwrite<Argb[]>(m_RowLength * m_Capacity))
{
    try {
        m_Thread = std::thread([this] { Decode(); });
    } catch (const std::system_error&) {
        // No thread to be had: readRow() reads the rows itself.
    }
}

ReadAheadRows::~ReadAheadRows()
{
    {
        std::lock_guard lock(m_Mutex);
        m_Stopped = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable())
        m_Thread.join();
}

void ReadAheadRows::Decode()
{
    for (int y = 0; y < m_Rows.Height(); ++y) {
        size_t slot;
        {
            std::unique_lock lock(m_Mutex);
            m_Changed.wait(lock, [&] { return m_Stopped || m_Written - m_Read < m_Capacity; });
            if (m_Stopped)
                break;
            slot = m_Written % m_Capacity;
        }
        const bool read = m_Rows.ReadRow(m_Ring.get() + slot * m_RowLength);
        {
            std::lock_guard lock(m_Mutex);
            if (read)
                ++m_Written;
        }
        m_Changed.notify_all();
        if (!read)
            break;
    }
    {
        std::lock_guard lock(m_Mutex);
        m_Ended = true;
    }
    m_Changed.notify_all();
}

bool ReadAheadRows::ReadRow(Argb* row)
{
    if (!m_Thread.joinable())
        return m_Rows.ReadRow(row);
    size_t slot;
    {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [&] { return m_Ended || m_Read < m_Written; });
        if (m_Read == m_Written)
            return false;
        slot = m_Read % m_Capacity;
    }
    std::copy_n(m_Ring.get() + slot * m_RowLength, m_RowLength, row);
    {
        std::lock_guard lock(m_Mutex);
        ++m_Read;
    }
    m_Changed.notify_all();
    return true;
}

std::string ReadAheadRows::Error() const
{
    // Written before the thread ends, which readRow() has seen by then.
    std::lock_guard lock(m_Mutex);
    return m_Ended || !m_Thread.joinable() ? m_Rows.Error() : std::string();
}

} // namespace mozarina
