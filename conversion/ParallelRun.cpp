// Worker threads that encode ahead of the run's writes, within a bounded window.
#include "conversion/ParallelRun.h"

#include "platform/Exceptions.h"
#include "platform/Processors.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

constexpr int kDescriptorsPerEntry = 3;
constexpr int kDescriptorsOfTheRun = 4;

// Entries open at once beyond the jobs: the window's two, and the one at its turn.
constexpr int kEntriesBeyondJobs = 3;

} // namespace

int jobsWithinDescriptors(int descriptorsFree)
{
    const int entries = (descriptorsFree - kDescriptorsOfTheRun) / kDescriptorsPerEntry;
    return std::max(1, entries - kEntriesBeyondJobs);
}

bool lackedResources(const EncodedAhead &ahead)
{
    if (!ahead.error) return false;
    try {
        std::rethrow_exception(ahead.error);
    } catch (const EOutOfMemory &) {
        return true;
    } catch (const EOutOfResources &) {
        return true;
    } catch (...) {
        return false;
    }
}

int encoderThreads(int jobs, int entries, int index)
{
    jobs = std::clamp(jobs, 1, kMaxJobs);
    const int remaining = std::max(1, entries - index); // this entry and those after it
    if (jobs <= remaining) return 1;
    return (jobs + remaining - 1) / remaining;
}

int encoderThreadsFor(const RunRequest &request, int index, std::uint64_t pixels)
{
    if (pixels < request.options.bandsFromPixels) return 1;
    return encoderThreads(request.options.jobs, static_cast<int>(request.entries.size()), index);
}

int bandProcessors(const RunRequest &request)
{
    return std::clamp(request.options.jobs, 1, std::min(kMaxJobs, usableProcessors()));
}

ParallelEncoder::ParallelEncoder(const RunRequest &request, int threads, BandPool &bands)
    : m_request(request), m_bands(bands), m_window(threads + 2), m_slots(static_cast<std::size_t>(m_window)),
      m_end(static_cast<int>(request.entries.size()))
{
    const int wanted = std::min(threads, m_end);
    try {
        for (int i = 0; i < wanted; ++i)
            m_workers.emplace_back([this] { work(); });
    } catch (const std::system_error &) {
        // Fewer threads than asked for give the same result; with none, the run encodes on its own.
    }
}

ParallelEncoder::~ParallelEncoder()
{
    {
        const std::lock_guard lock(m_mutex);
        m_end = std::min(m_end, m_nextToStart);
    }
    m_roomFreed.notify_all();
    for (StackThread &worker : m_workers)
        worker.join();
}

bool ParallelEncoder::stopRequested() const
{
    const std::atomic<int> *stop = m_request.options.stopRequest;
    return stop && stop->load() != 0;
}

std::optional<EncodedAhead> ParallelEncoder::take(int index)
{
    std::unique_lock lock(m_mutex);
    Slot &slot = slotOf(index);
    while (!(slot.done && slot.index == index)) {
        if (stopRequested() || index >= m_end) return std::nullopt;
        // A stop request is a flag set by a signal watcher, not a notification: look at it now and then.
        if (m_request.options.stopRequest)
            m_entryDone.wait_for(lock, std::chrono::milliseconds(20));
        else
            m_entryDone.wait(lock);
    }
    EncodedAhead taken = std::move(slot.entry);
    slot = {};
    m_nextToTake = index + 1;
    lock.unlock();
    m_roomFreed.notify_all();
    return taken;
}

EncodedAhead ParallelEncoder::encode(int index) const
{
    const RunEntry &entry = m_request.entries[static_cast<std::size_t>(index)];
    const RunOptions &options = m_request.options;
    EncodedAhead ahead;
    // The -n rule, looked at here ahead of the turn: a skip found here is final and spares the encoding;
    // the turn looks again only at an entry not skipped here, whose name an earlier entry may take meanwhile.
    if (skipsExisting(options.existing, entry)) {
        ahead.advanced = ahead.skipped = true;
        return ahead;
    }
    try {
        EntryEncoding encoding(entry.source(), m_request.quality, options.output, options.stopRequest,
                               sourceCheckFor(m_request));
        ahead.advanced = true;
        encoding.start(encoderThreadsFor(m_request, index, encoding.facts().pixels), &m_bands);
        ahead.started = true;
        ahead.stream = encodeAhead(encoding, m_request.outputFolder, entry, options.sha256);
    } catch (...) {
        ahead.stream.reset();
        ahead.error = std::current_exception();
    }
    return ahead;
}

void ParallelEncoder::work()
{
    for (;;) {
        int index = 0;
        {
            std::unique_lock lock(m_mutex);
            m_roomFreed.wait(
                lock, [this] { return m_nextToStart >= m_end || m_nextToStart < m_nextToTake + m_window; });
            if (m_nextToStart >= m_end || stopRequested()) return;
            index = m_nextToStart++;
        }

        EncodedAhead entry;
        {
            // A file of its own on this thread: one processor fewer for other files' bands meanwhile.
            const BandPool::Busy busy(&m_bands);
            entry = encode(index);
        }

        {
            const std::lock_guard lock(m_mutex);
            // With OnFailure::Stop nothing behind the first failure will ever be written: start none of it.
            // With ExistingOutput::Keep the failure is not final: the entry is skipped after all when an
            // earlier entry writes its JPEG meanwhile.
            if (entry.error && m_request.options.onFailure == OnFailure::Stop &&
                m_request.options.existing == ExistingOutput::Overwrite)
                m_end = std::min(m_end, index + 1);
            Slot &slot = slotOf(index);
            slot.index = index;
            slot.entry = std::move(entry);
            slot.done = true;
        }
        m_entryDone.notify_all();
    }
}
