// Worker threads that encode ahead of the run's writes, within a bounded window.
#include "conversion/ParallelRun.h"

#include "platform/Exceptions.h"
#include "platform/OpenFileLimit.h"
#include "platform/Processors.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <system_error>

namespace {

constexpr int kDescriptorsPerEntry = 3;
constexpr int kDescriptorsOfTheRun = 4;

// Entries open at once beyond the jobs: the window's two, and the one at its turn.
constexpr int kEntriesBeyondJobs = 3;

// Entries a worker takes at once, at most, while each takes it less than kQuickEntry: a small file's
// hand-over, a lock and a wake-up, then costs no more than its encoding.
constexpr int kMostEntriesAtOnce = 16;
constexpr auto kQuickEntry = std::chrono::milliseconds(2);
// A picture beyond the window is held in memory only up to this size: its stream stays below a megabyte.
constexpr std::uint64_t kPixelsInMemory = 256 * 1024;

// The entries that `descriptors` more open files leave room for, beyond the run's own.
int entriesWithin(int descriptors)
{
    return (descriptors - kDescriptorsOfTheRun) / kDescriptorsPerEntry;
}

// The chunk a worker may take, at most, when `threads` workers share `descriptors` free.
int mostEntriesAtOnce(int threads, int descriptors)
{
    const int entries = entriesWithin(descriptors) - kEntriesBeyondJobs;
    return std::clamp(entries / std::max(1, threads), 1, kMostEntriesAtOnce);
}

} // namespace

int jobsWithinDescriptors(int descriptorsFree)
{
    return std::max(1, entriesWithin(descriptorsFree) - kEntriesBeyondJobs);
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
    } catch (const std::bad_alloc &) {
        return true; // an allocation no step turned into EOutOfMemory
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
    : ParallelEncoder(request, threads, bands, descriptorsFree())
{
}

ParallelEncoder::ParallelEncoder(const RunRequest &request, int threads, BandPool &bands, int descriptors)
    : m_request(request), m_bands(bands), m_window(threads + 2),
      m_maxChunk(mostEntriesAtOnce(threads, descriptors)), m_slotCount(m_window * m_maxChunk),
      m_spareTemporaries(
          std::clamp(entriesWithin(descriptors) - threads - kEntriesBeyondJobs, 0, m_slotCount)),
      m_slots(static_cast<std::size_t>(m_slotCount)), m_end(static_cast<int>(request.entries.size()))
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
        // Nothing more is taken: entries a worker took but has not begun are not begun.
        m_end = std::min(m_end, m_nextToTake);
    }
    m_roomFreed.notify_all();
    m_windowReached.notify_all();
    for (StackThread &worker : m_workers)
        worker.join();
}

bool ParallelEncoder::stopRequested() const
{
    const std::atomic<int> *stop = m_request.options.stopRequest;
    return stop && stop->load() != 0;
}

// A worker waits for room: wake one when a chunk's worth is free, or when the run would wait for an entry
// that none has started.
// A worker already woken and not yet running counts as woken, so that a run that keeps up does not wake
// a thread for every entry.
bool ParallelEncoder::roomToWake()
{
    if (m_roomWaiters <= m_roomWoken || m_nextToStart >= m_end) return false;
    if (m_nextToTake + m_slotCount - m_nextToStart < m_maxChunk && m_nextToStart > m_nextToTake) return false;
    ++m_roomWoken;
    return true;
}

std::optional<EncodedAhead> ParallelEncoder::take(int index)
{
    std::unique_lock lock(m_mutex);
    Slot &slot = slotOf(index);
    while (!(slot.done && slot.index == index)) {
        if (stopRequested() || index >= m_end) return std::nullopt;
        if (roomToWake()) m_roomFreed.notify_one();
        m_waitingFor = index;
        // A stop request is a flag set by a signal watcher, not a notification: look at it now and then.
        if (m_request.options.stopRequest)
            m_entryDone.wait_for(lock, std::chrono::milliseconds(20));
        else
            m_entryDone.wait(lock);
        m_waitingFor = -1;
    }
    EncodedAhead taken = std::move(slot.entry);
    if (slot.spareTemporary) --m_spareTemporariesHeld;
    slot = {};
    m_nextToTake = index + 1;
    const bool wake = roomToWake();
    const bool reached = m_windowWaiters > 0;
    lock.unlock();
    if (wake) m_roomFreed.notify_one();
    if (reached) m_windowReached.notify_all();
    return taken;
}

// Beyond the window only a small picture is encoded ahead: into a temporary of its own while the
// descriptors allow one, so that the run's own thread only renames it, else into memory; a larger one waits
// for the window to reach it.
AheadIn ParallelEncoder::placeFor(int index, std::uint64_t pixels)
{
    std::unique_lock lock(m_mutex);
    if (index < m_nextToTake + m_window) return AheadIn::Temporary;
    if (pixels <= kPixelsInMemory) {
        if (m_spareTemporariesHeld >= m_spareTemporaries) return AheadIn::Memory;
        ++m_spareTemporariesHeld;
        slotOf(index).spareTemporary = true;
        return AheadIn::Temporary;
    }
    ++m_windowWaiters;
    m_windowReached.wait(lock, [&] { return index < m_nextToTake + m_window || index >= m_end; });
    --m_windowWaiters;
    return AheadIn::Temporary;
}

EncodedAhead ParallelEncoder::encode(int index, AheadFolders &folders)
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
        EntryEncoding encoding(entry, m_request.quality, options.output, options.stopRequest,
                               sourceCheckFor(m_request));
        ahead.advanced = true;
        const AheadIn in = placeFor(index, encoding.facts().pixels);
        encoding.start(encoderThreadsFor(m_request, index, encoding.facts().pixels), &m_bands);
        ahead.started = true;
        ahead.stream = encodeAhead(encoding, folders, entry, options.sha256, in, m_request.sources);
    } catch (...) {
        ahead.stream.reset();
        ahead.error = std::current_exception();
    }
    return ahead;
}

// Up to `chunk` entries from the next one to start, once the window has room; false when none is left.
bool ParallelEncoder::claim(int chunk, int &first, int &count)
{
    std::unique_lock lock(m_mutex);
    while (m_nextToStart < m_end && m_nextToStart >= m_nextToTake + m_slotCount) {
        ++m_roomWaiters;
        m_roomFreed.wait(lock);
        --m_roomWaiters;
        m_roomWoken = std::max(0, m_roomWoken - 1);
    }
    if (m_nextToStart >= m_end || stopRequested()) return false;
    first = m_nextToStart;
    count = std::min({chunk, m_end - first, m_nextToTake + m_slotCount - first});
    m_nextToStart += count;
    // Room for another worker too: it is woken by this one, not by the run.
    if (roomToWake()) m_roomFreed.notify_one();
    return true;
}

void ParallelEncoder::retire(std::deque<EncodedStream> spent)
{
    const std::lock_guard lock(m_mutex);
    m_retired.push_back(std::move(spent));
}

// Hands the entry to the run; false when the entries after it are not to be started.
bool ParallelEncoder::publish(int index, EncodedAhead entry)
{
    bool wake = false;
    bool goOn = true;
    std::deque<std::deque<EncodedStream>> retired; // freed here, once the lock is let go
    {
        const std::lock_guard lock(m_mutex);
        retired.swap(m_retired);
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
        wake = m_waitingFor == index;
        goOn = index + 1 < m_end && !stopRequested();
    }
    if (wake) m_entryDone.notify_one();
    return goOn;
}

void ParallelEncoder::work()
{
    AheadFolders folders(m_request.outputFolder);
    int chunk = 1;
    int first = 0;
    int count = 0;
    while (claim(chunk, first, count)) {
        const auto began = std::chrono::steady_clock::now();
        int index = first;
        for (bool goOn = true; goOn && index < first + count; ++index) {
            EncodedAhead entry;
            {
                // A file of its own on this thread: one processor fewer for other files' bands meanwhile.
                const BandPool::Busy busy(&m_bands);
                entry = encode(index, folders);
            }
            goOn = publish(index, std::move(entry));
        }
        const auto each = (std::chrono::steady_clock::now() - began) / std::max(1, index - first);
        // Halved, not reset: a thread held up once by the machine's other work keeps most of its chunk.
        chunk = each < kQuickEntry ? std::min(chunk * 2, m_maxChunk) : std::max(1, chunk / 2);
    }
}
