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

    int Width() const override { return m_Rows.Width(); }
    int Height() const override { return m_Rows.Height(); }
    bool ReadRow(Argb* row) override;
    bool SkipRows(int count) override { return count == 0 && Error().empty(); }
    std::string Error() const override;

private:
    void Decode();

    RowSource& m_Rows;
    const size_t m_RowLength;
    const size_t m_Capacity;
    std::unique_ptr<Argb[]> m_Ring;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    size_t m_Written = 0;
    size_t m_Read = 0;
    bool m_Ended = false; // every row written, or decoding failed
    bool m_Stopped = false;
    std::thread m_Thread;
};

} // namespace mozarina
