// Worker threads that encode ahead of the run's writes, within a bounded window.
#include "conversion/ParallelRun.h"

#include "conversion/OutputName.h"
#include "conversion/OutputWriter.h"
#include "platform/Exceptions.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>

EncodeResult encodeEntry(const EncodeJob &job, std::int32_t quality, ExistingOutput existing,
                         const std::function<void()> &advance, const std::atomic<int> *stopRequest,
                         const OutputOptions &output, StreamTarget &target)
{
    EncodeResult result;
    try {
        if (existing == ExistingOutput::Keep) {
            result.outputPath = outputPath(job.outputFolder, job.source);
            if (outputExists(result.outputPath)) {
                result.skipped = true;
                advance();
                return result;
            }
        }
        result.encoded =
            encodeFile(job.source, job.outputFolder, quality, advance, stopRequest, output, &target);
        result.outputPath = result.encoded->outputPath;
    } catch (const OutputWriter::Kept &) {
        result.encoded.reset();
        result.outputPath = outputPath(job.outputFolder, job.source);
        result.skipped = true;
    } catch (...) {
        result.encoded.reset();
        result.error = std::current_exception();
        result.failedAfterFirstBytes = target.opened && dynamic_cast<OutputWriter::StreamAhead *>(&target);
    }
    return result;
}

bool outputExists(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

ParallelEncoder::ParallelEncoder(std::vector<EncodeJob> jobs, int threads, std::int32_t quality,
                                 ExistingOutput existing, OnFailure onFailure,
                                 const std::atomic<int> *stopRequest, OutputOptions output, std::string root)
    : m_jobs(std::move(jobs)), m_quality(quality), m_existing(existing), m_onFailure(onFailure),
      m_stopRequest(stopRequest), m_output(output), m_root(std::move(root)), m_window(threads + 2),
      m_slots(m_jobs.size()), m_end(static_cast<int>(m_jobs.size()))
{
    const int wanted = std::min(threads, static_cast<int>(m_jobs.size()));
    try {
        for (int i = 0; i < wanted; ++i)
            m_workers.emplace_back(&ParallelEncoder::work, this);
    } catch (const std::system_error &) {
        // Fewer threads than asked for still give the same result; none at all cannot.
        if (m_workers.empty()) throw EOutOfResources();
    }
}

ParallelEncoder::~ParallelEncoder()
{
    {
        const std::lock_guard lock(m_mutex);
        m_end = std::min(m_end, m_nextToStart);
    }
    m_roomFreed.notify_all();
    for (std::thread &worker : m_workers)
        worker.join();
}

void ParallelEncoder::stopAfter(int index)
{
    {
        const std::lock_guard lock(m_mutex);
        m_end = std::min(m_end, index + 1);
    }
    m_roomFreed.notify_all();
}

std::optional<ParallelEncoder::Taken> ParallelEncoder::take(int index)
{
    std::unique_lock lock(m_mutex);
    Slot &slot = m_slots[static_cast<std::size_t>(index)];
    while (!slot.done) {
        if (stopRequested() || index >= m_end) return std::nullopt;
        // A stop request is a flag set by a signal watcher, not a notification: look at it now and then.
        if (m_stopRequest)
            m_entryDone.wait_for(lock, std::chrono::milliseconds(20));
        else
            m_entryDone.wait(lock);
    }
    Taken taken{slot.advanced, std::move(slot.result)};
    slot.result = {};
    m_nextToTake = index + 1;
    lock.unlock();
    m_roomFreed.notify_all();
    return taken;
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

        bool advanced = false;
        const EncodeJob &job = m_jobs[static_cast<std::size_t>(index)];
        OutputWriter::StreamAhead target(m_root, job.outputFolder);
        EncodeResult result = encodeEntry(
            job, m_quality, m_existing, [&] { advanced = true; }, m_stopRequest, m_output, target);

        {
            const std::lock_guard lock(m_mutex);
            // With OnFailure::Stop nothing behind the first failure will ever be written: start none of it.
            // With ExistingOutput::Keep the failure is not final: the entry is skipped after all when an
            // earlier entry writes its JPEG meanwhile.
            if (result.error && m_onFailure == OnFailure::Stop && m_existing == ExistingOutput::Overwrite)
                m_end = std::min(m_end, index + 1);
            Slot &slot = m_slots[static_cast<std::size_t>(index)];
            slot.advanced = advanced;
            slot.result = std::move(result);
            slot.done = true;
        }
        m_entryDone.notify_all();
    }
}
