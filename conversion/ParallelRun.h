// Encodes a run's entries on worker threads and hands them back in list order, so the run writes exactly
// what the sequential run would write.
#pragma once

#include "conversion/ConversionRun.h"
#include "conversion/ConvertFile.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct EncodeJob {
    std::string source;
    std::string outputFolder;
};

// One entry taken as far as its write.
struct EncodeResult {
    bool skipped = false; // ExistingOutput::Keep and its JPEG exists already
    std::string outputPath;
    std::optional<EncodedFile> encoded;
    std::exception_ptr error; // a failure of loading or encoding
    // Encoded ahead of its turn, the failure came after the stream's first bytes: the turn's decisions
    // come first (OutputWriter::failAfterFirstBytes).
    bool failedAfterFirstBytes = false;
};

// Loads and encodes one entry, or skips it when it is to be kept (the advance is then called all the
// same, so the bar counts it). The stream goes to `target` (an OutputWriter::StreamAtTurn, or a
// StreamAhead). Never throws: a failure, EStopped included, is returned in `error`.
EncodeResult encodeEntry(const EncodeJob &job, std::int32_t quality, ExistingOutput existing,
                         const std::function<void()> &advance, const std::atomic<int> *stopRequest,
                         const OutputOptions &output, StreamTarget &target);

// Whether anything stands at the path (a dangling link too: writing would go through it).
bool outputExists(const std::string &path);

class ParallelEncoder {
public:
    // `threads` is at least 1 and at most kMaxJobs.
    // The streams go into temporaries in the folders below `root` that exist.
    ParallelEncoder(std::vector<EncodeJob> jobs, int threads, std::int32_t quality, ExistingOutput existing,
                    OnFailure onFailure, const std::atomic<int> *stopRequest, OutputOptions output,
                    std::string root);
    ~ParallelEncoder(); // starts nothing more and waits for the workers
    ParallelEncoder(const ParallelEncoder &) = delete;
    ParallelEncoder &operator=(const ParallelEncoder &) = delete;

    struct Taken {
        bool advanced = false; // the entry reached its advance point
        EncodeResult result;
    };
    // Waits for entry `index`; entries are taken in list order, each once. Nothing when a stop request
    // came first.
    std::optional<Taken> take(int index);
    // Nothing after `index` is started any more.
    void stopAfter(int index);

private:
    struct Slot {
        bool done = false;
        bool advanced = false;
        EncodeResult result;
    };

    void work();
    bool stopRequested() const { return m_stopRequest && m_stopRequest->load() != 0; }

    const std::vector<EncodeJob> m_jobs;
    const std::int32_t m_quality;
    const ExistingOutput m_existing;
    const OnFailure m_onFailure;
    const std::atomic<int> *const m_stopRequest;
    const OutputOptions m_output;
    const std::string m_root;
    // Entries encoded ahead of the write, at most: bounds the temporaries open and the streams in memory.
    const int m_window;

    std::mutex m_mutex;
    std::condition_variable m_roomFreed; // workers wait for the window to move
    std::condition_variable m_entryDone; // the run waits for its next entry
    std::vector<Slot> m_slots;
    int m_nextToStart = 0;
    int m_nextToTake = 0;
    int m_end; // entries from here on are never started
    std::vector<std::thread> m_workers;
};
