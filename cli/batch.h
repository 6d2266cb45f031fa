#pragma once

#include "platform/bands.h"

#include "platform/pixels.h"

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mozarina {

// What became of one picture: its shrunk picture (or its art, made ahead
// by a worker when it is small), or why there is none.
struct Shrunk {
    Pixels image;
    std::optional<std::string> art;
    QString error;
};

class Batch;

// A job's dealings with its batch while it converts one picture.
class BatchTurn {
public:
    // Waits until `bytes` more may be held (the picture about to be shrunk
    // and, until it is written, its result); false when the batch is given
    // up. The picture next to be written never waits.
    bool reserve(std::int64_t bytes);
    // Gives back what reserve() took and is no longer held.
    void release(std::int64_t bytes);
    // Whether the art can be made yet (the glyphs are measured).
    bool artReady();

private:
    friend class Batch;
    BatchTurn(Batch& batch, size_t index)
        : m_batch(batch)
        , m_index(index)
    {
    }
    Batch& m_batch;
    size_t m_index;
};

// The pictures of a run, shrunk by workers across the processors and handed
// out in the order given. What waits to be written is bounded by its bytes
// (kBatchBytes, beside the picture next to be written, which is always let
// through) and by its count, so that memory stays bounded however many
// pictures there are. One picture is a batch of one.
class Batch {
public:
    using Job = std::function<Shrunk(size_t index, BatchTurn& turn)>;
    static constexpr std::int64_t kBatchBytes = std::int64_t(128) << 20;
    // What a picture takes while it is decoded, before its own size is
    // known: the decoder's rows in flight.
    static constexpr std::int64_t kDecodingBytes = std::int64_t(16) << 20;

    // Starts the workers; with no thread to be had each picture is shrunk
    // when it is taken.
    Batch(size_t count, Job job);
    // Gives up what is left and waits for the workers.
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Lets the jobs go on past BatchTurn::artReady().
    void setArtReady();
    // Waits for picture `index` (taken in order, each once).
    Shrunk take(size_t index);
    // The picture last taken is written: its bytes are free again.
    void written(size_t index);

private:
    friend class BatchTurn;
    void work();
    Shrunk run(size_t index);

    Job m_job;
    std::vector<std::optional<Shrunk>> m_results;
    std::vector<std::int64_t> m_reserved; // by each picture, until written
    size_t m_ahead = 2;
    std::unique_ptr<BandThreads> m_workers; // joined before the rest goes
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_artReady = false;
    std::int64_t m_held = 0; // reserved by pictures not yet written
    size_t m_next = 0; // the next picture a worker takes up
    size_t m_taken = 0; // the next picture to be written
    bool m_stop = false;
};

// "done/all pictures" on standard error's last line while a batch runs,
// when standard error is a terminal the art does not go to.
class Progress {
public:
    Progress(std::FILE* terminal, size_t total)
        : m_terminal(terminal)
        , m_total(total)
    {
    }
    void show(size_t done);
    void clear();

private:
    std::FILE* m_terminal;
    size_t m_total;
};

} // namespace mozarina
