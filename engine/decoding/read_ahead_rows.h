// A row source decoded ahead on a thread of its own.
#pragma once

#include "row_source.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace mozarina {

// A RowSource that decodes `rows` ahead on a thread of its own, a bounded
// ring of rows ahead, so that decoding and what is done with each row run
// side by side: for a picture read by one reader only (a progressive JPEG)
// when a processor is free. Without a thread it reads `rows` directly.
// Reads from the top, every row in turn; passing over is not offered.
class ReadAheadRows final : public RowSource {
public:
    explicit ReadAheadRows(RowSource& rows);
    ~ReadAheadRows() override; // stops the thread

    int width() const override { return m_rows.width(); }
    int height() const override { return m_rows.height(); }
    bool readRow(Argb* row) override;
    bool skipRows(int count) override { return count == 0 && error().empty(); }
    std::string error() const override;

private:
    void decode();

    RowSource& m_rows;
    const size_t m_rowLength;
    const size_t m_capacity;
    std::unique_ptr<Argb[]> m_ring;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_written = 0;
    size_t m_read = 0;
    bool m_ended = false; // every row written, or decoding failed
    bool m_stopped = false;
    std::thread m_thread;
};

} // namespace mozarina
