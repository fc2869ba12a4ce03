// Encodes a run's entries on worker threads and hands them back in list order, so the run writes exactly
// what the sequential run would write.
#pragma once

#include "conversion/OutputWriter.h"
#include "conversion/RunRequest.h"
#include "jpeg/BandPool.h"
#include "platform/StackThread.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

// The threads one entry is encoded on, out of a run of `jobs` over `entries`: one while at least as many
// entries remain as jobs (each job encodes a file of its own), then the cores the remaining entries leave
// idle, shared among them, so that the last files of a run, or a run of one file, use every core.
int encoderThreads(int jobs, int entries, int index);
// encoderThreads for the request's entry `index`, whose picture has `pixels`: one below the size where
// bands pay (RunOptions::bandsFromPixels).
int encoderThreadsFor(const RunRequest &request, int index, std::uint64_t pixels);

// The threads of a run that encode at once, at most, files and bands alike: the jobs asked for, no more
// than the processors the process may use.
int bandProcessors(const RunRequest &request);

// One entry as a worker took it, ahead of its turn. The worker's only decision is the -n rule's skip; the
// write decision is taken at the turn.
struct EncodedAhead {
    bool advanced = false; // it reached its advance point, or was skipped
    bool skipped = false;  // the -n rule, as the worker saw it
    bool started = false;  // the encoder accepted the picture: a later failure follows the turn's decisions
    std::optional<EncodedStream> stream;
    std::exception_ptr error; // a failure of loading or encoding, EStopped included
};

// Whether a worker's entry failed for want of memory or of a system resource (a thread, a descriptor),
// which the run's own thread, once the workers are gone, may yet have: as a run of one job would.
bool lackedResources(const EncodedAhead &ahead);

// The most jobs whose files fit in `descriptorsFree` more open files: each entry in the window of a
// ParallelEncoder, and the one the run holds at its turn, has up to three open (its source, its folder and
// its temporary), and a few more stay for the run's own. At least 1: one job opens no more than a run
// without workers, so that a limit that lets one job through lets every -j through.
int jobsWithinDescriptors(int descriptorsFree);

class ParallelEncoder {
public:
    // `threads` is at least 1 and at most kMaxJobs. The streams go into temporaries in the folders below the
    // request's output folder that exist; the bands of large pictures go to `bands`. The request and the
    // pool outlive the encoder.
    ParallelEncoder(const RunRequest &request, int threads, BandPool &bands);
    ~ParallelEncoder(); // starts nothing more and waits for the workers
    ParallelEncoder(const ParallelEncoder &) = delete;
    ParallelEncoder &operator=(const ParallelEncoder &) = delete;

    // Whether any worker thread could be started; without one, nothing is encoded ahead.
    bool working() const { return !m_workers.empty(); }

    // Waits for entry `index`; entries are taken in list order, each once. Nothing when a stop request
    // came first.
    std::optional<EncodedAhead> take(int index);
    // Streams the run is done with, freed by the workers: what a worker's heap gave is given back on a
    // worker's thread, so that the run's own does not wait for the locks of the workers' heaps.
    void retire(std::deque<EncodedStream> spent);

private:
    // Entry `index` lives in slot index % slots: the one before it there was taken before it started.
    struct Slot {
        int index = -1;
        bool done = false;
        bool spareTemporary = false; // beyond the window when it was placed, it may hold a temporary
        EncodedAhead entry;
    };
    Slot &slotOf(int index) { return m_slots[static_cast<std::size_t>(index % m_slotCount)]; }

    ParallelEncoder(const RunRequest &request, int threads, BandPool &bands, int descriptors);
    void work();
    bool claim(int chunk, int &first, int &count);
    bool publish(int index, EncodedAhead entry);
    bool roomToWake();
    AheadIn placeFor(int index, std::uint64_t pixels);
    EncodedAhead encode(int index, AheadFolders &folders);
    bool stopRequested() const;

    const RunRequest &m_request;
    BandPool &m_bands;
    // Entries with a temporary ahead of the write, at most: bounds the temporaries open. Beyond it, up to
    // m_window chunks of the largest a worker takes at once, so that every worker has room for a chunk while
    // the run writes another's; a worker's chunk grows while its entries are quick, and those beyond the
    // window are small pictures held in memory.
    const int m_window;
    const int m_maxChunk;
    const int m_slotCount;
    // Entries beyond the window that may hold a temporary, besides the window's: each counts what an entry
    // of the window does, out of the descriptors free when the run began.
    const int m_spareTemporaries;

    std::mutex m_mutex;
    std::condition_variable m_roomFreed;     // a worker waits for the window to move; one is woken at a time
    std::condition_variable m_entryDone;     // the run waits for its next entry, woken only by that entry
    std::condition_variable m_windowReached; // a large picture beyond the window waits for it
    std::vector<Slot> m_slots;               // one per entry ahead, not per entry of the run
    int m_nextToStart = 0;
    int m_nextToTake = 0;
    int m_end;             // entries from here on are never started
    int m_waitingFor = -1; // the entry the run waits for
    int m_roomWaiters = 0; // workers waiting for room,
    int m_roomWoken = 0;   // of which woken, not yet running
    int m_windowWaiters = 0;
    int m_spareTemporariesHeld = 0;
    std::deque<std::deque<EncodedStream>> m_retired; // freed by the next worker to hand an entry over
    std::vector<StackThread> m_workers;
};
