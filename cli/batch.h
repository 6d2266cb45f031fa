#pragma once

#include "platform/bands.h"
#include "platform/pixels.h"

#include <atomic>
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
    Pixels Image;
    std::optional<std::string> Art;
    std::string Error; // empty when there is a picture or its art
};

class Batch;

// A job's dealings with its batch while it converts one picture.
class BatchTurn {
public:
    // Waits until `bytes` more may be held (the picture about to be shrunk
    // and, until it is written, its result); false when the batch is given
    // up. The picture next to be written never waits.
    bool Reserve(std::int64_t bytes);
    // Gives back what reserve() took and is no longer held.
    void Release(std::int64_t bytes);
    // Whether the art can be made yet (the glyphs are measured).
    bool ArtReady();

private:
    friend class Batch;
    BatchTurn(Batch& batch, size_t index)
        : m_Batch(batch)
        , m_Index(index)
    {
    }
    Batch& m_Batch;
    size_t m_Index;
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
    void SetArtReady();
    // Waits for picture `index` (taken in order, each once).
    Shrunk Take(size_t index);
    // The picture last taken is written: its bytes are free again.
    void Written(size_t index);

private:
    friend class BatchTurn;
    void Work();
    Shrunk Run(size_t index);
    // Waits on m_RoomChanged until `ready`, counted among its waiters.
    template <class Ready> void AwaitRoom(std::unique_lock<std::mutex>& lock, Ready ready);
    // Wakes what waits for room, if anything does; called with the lock.
    void WakeRoomWaiters();

    Job m_Job;
    std::vector<std::optional<Shrunk>> m_Results;
    std::vector<std::int64_t> m_Reserved; // by each picture, until written
    size_t m_Ahead = 2;
    std::unique_ptr<BandThreads> m_Workers; // joined before the rest goes
    std::mutex m_Mutex;
    // Woken only where someone waits: each picture would otherwise wake
    // every thread a few times over.
    std::condition_variable m_RoomChanged; // what is held, the picture written, stop
    std::condition_variable m_ResultStored; // for the writer
    int m_RoomWaiters = 0;
    bool m_WriterWaits = false;
    std::atomic<bool> m_ArtReady = false;
    std::int64_t m_Held = 0; // reserved by pictures not yet written
    size_t m_Next = 0; // the next picture a worker takes up
    size_t m_Taken = 0; // the next picture to be written
    bool m_Stop = false;
};

// "done/all pictures" on standard error's last line while a batch runs,
// when standard error is a terminal the art does not go to.
class Progress {
public:
    Progress(std::FILE* terminal, size_t total)
        : m_Terminal(terminal)
        , m_Total(total)
    {
    }
    void Show(size_t done);
    void Clear();

private:
    std::FILE* m_Terminal;
    size_t m_Total;
};

} // namespace mozarina
