// The deletion rule of a completed run, and the deletion itself.
#include "conversion/SourceDeletion.h"

#include "conversion/JpegLookup.h"
#include "conversion/LastInstant.h"
#include "conversion/OutputGuard.h"
#include "conversion/RunSeams.h"
#include "platform/ContentHash.h"
#include "platform/Descriptors.h"
#include "platform/Exceptions.h"
#include "platform/OpenFileLimit.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

std::string keptReasonText(KeptReason reason, const std::string &detail)
{
    switch (reason) {
    case KeptReason::PixelDataEndedEarly:
        return "its pixel data ended early";
    case KeptReason::ChangedSinceRead:
        return "it changed since it was read";
    case KeptReason::OpenForWriting:
        return "it is open for writing";
    case KeptReason::Overwritten:
        return "its JPEG was overwritten by a later source, \"" + detail + "\"";
    case KeptReason::JpegGone:
        return "its JPEG is gone";
    case KeptReason::JpegNotAsWritten:
        return "its JPEG did not read back as written";
    case KeptReason::FlushFailed:
        return "the JPEGs could not be flushed to the disk (" + detail + ")";
    case KeptReason::DeleteFailed:
        return "it could not be deleted (" + detail + ")";
    case KeptReason::TrashFailed:
        return "it could not be moved to the Trash (" + detail + ")";
    case KeptReason::OtherFileAtName:
        return "another file is at its JPEG's name";
    case KeptReason::LeftAside:
        return "it could not be put back under its name after its checks; it lies at \"" + detail + "\"";
    }
    return {};
}

namespace {

using IdentityNow = std::function<std::optional<FileIdentity>(const EntryRecord &)>;

// The entry on its own: Delete when the JPEG at its name holds this source's picture as it is now.
DeletionDecision ownDecision(const std::vector<EntryRecord> &records, std::size_t index,
                             const JpegWriters &writers, const IdentityNow &sourceNow,
                             const IdentityNow &outputNow)
{
    const EntryRecord &r = records[index];
    DeletionDecision d;
    const std::optional<FileIdentity> now = r.written ? sourceNow(r) : std::nullopt;
    if (r.otherFileAtName) {
        d.reason = KeptReason::OtherFileAtName;
    } else if (!r.written) {
        d.action = DeletionDecision::Action::None; // skipped: the run did not convert it
    } else if (!r.complete) {
        d.reason = KeptReason::PixelDataEndedEarly;
    } else if (!now) {
        d.action = DeletionDecision::Action::Gone;
    } else if (!r.steady || !now->untouchedSince(r.readAs)) {
        d.reason = KeptReason::ChangedSinceRead;
    } else {
        const int holder = writers.lastOf(r.outputNumber);
        const EntryRecord &h = records[static_cast<std::size_t>(holder)];
        if (outputNow(r) != h.writtenAs) {
            d.reason = KeptReason::JpegGone;
        } else if (h.readAs != r.readAs) {
            d.reason = KeptReason::Overwritten;
            d.overwrittenBy = holder;
        } else {
            // This entry's JPEG, or a later one made from the very same file.
            d.action = DeletionDecision::Action::Delete;
            d.jpegOf = holder;
        }
    }
    return d;
}

} // namespace

std::vector<DeletionDecision> decideDeletions(const std::vector<EntryRecord> &records,
                                              const IdentityNow &sourceNow, const IdentityNow &outputNow)
{
    JpegWriters writers;
    NameNumbers::Id numbers = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].written) writers.wrote(records[i].outputNumber, static_cast<int>(i));
        numbers = std::max(numbers, records[i].sourceNumber + 1);
    }

    // One decision per source, at its first entry: deleted when any of its entries may delete it, else kept
    // with the reason of its first entry that has one; a source that was only skipped is left alone. The
    // names' numbers are dense, so the first entry of each is found by its number.
    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> firstOf(numbers, kNone);
    std::vector<DeletionDecision> decisions(records.size(), {DeletionDecision::Action::None});
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::uint32_t &first = firstOf[records[i].sourceNumber];
        if (first == kNone) first = static_cast<std::uint32_t>(i);
        DeletionDecision &group = decisions[first];
        const DeletionDecision own = ownDecision(records, i, writers, sourceNow, outputNow);
        const bool decides =
            own.action == DeletionDecision::Action::Delete ||
            (own.action != DeletionDecision::Action::None && group.action == DeletionDecision::Action::None);
        if (decides && group.action != DeletionDecision::Action::Delete) group = own;
    }
    return decisions;
}

namespace {

bool stopRequested(const std::atomic<int> *stopRequest)
{
    return stopRequest && stopRequest->load() != 0;
}

std::string detailOf(const LastInstant &last, const std::vector<EntryRecord> &records)
{
    if (last.decision.reason == KeptReason::Overwritten)
        return std::string(records[static_cast<std::size_t>(last.decision.overwrittenBy)].entry->source());
    return last.detail;
}

DeletionDecision keep(KeptReason reason)
{
    return {DeletionDecision::Action::Keep, reason};
}

// The last instants of a completed run's sources, taken on a few threads and handed over in list order.
// Each waits for the disk (the JPEG's read-back past the page cache, the checksum of the source), so
// several are kept in flight; each thread holds a folder, a set-aside folder, a source and a JPEG with its
// folder open, and half the files the open-file limit leaves stay for the rest of the run. No thread takes
// a source more than a window ahead of the one handed over, so what waits to be told stays small.
class LastInstants {
public:
    LastInstants(const std::vector<EntryRecord> &records, const std::vector<DeletionDecision> &decisions,
                 const std::string &root, int threads, SourcesAfterRun removal,
                 const std::atomic<int> *stopRequest, const RunSeams *seams)
        : m_records(records), m_decisions(decisions), m_root(root), m_removal(removal),
          m_stopRequest(stopRequest), m_seams(seams)
    {
        constexpr int kDescriptorsPerThread = 6;
        const int fit = descriptorsFree() / (2 * kDescriptorsPerThread);
        // One thread: the caller's, which takes each source in turn and stops exactly between two.
        const int wanted = std::min({fit, threads, 4});
        if (wanted <= 1) return;
        try {
            for (int i = 0; i < wanted; ++i)
                m_threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Fewer threads take the same steps, only later; with none, the caller's thread takes them.
        }
    }
    ~LastInstants()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_roomFreed.notify_all();
        for (std::thread &thread : m_threads)
            thread.join();
    }
    LastInstants(const LastInstants &) = delete;
    LastInstants &operator=(const LastInstants &) = delete;

    // The last instant of the next source in list order, or nothing once a stop request ended them.
    std::optional<LastInstant> next()
    {
        if (m_told == m_records.size()) return std::nullopt;
        if (m_threads.empty()) {
            if (stopRequested(m_stopRequest)) return std::nullopt;
            return takeOrKeep(m_told++, m_alone);
        }
        std::unique_lock lock(m_mutex);
        std::optional<LastInstant> &slot = m_window[m_told % kWindow];
        m_done.wait(lock, [&] { return slot || (m_stopped && m_told == m_taken); });
        if (!slot) return std::nullopt;
        std::optional<LastInstant> last = std::move(slot);
        slot.reset();
        ++m_told;
        lock.unlock();
        m_roomFreed.notify_all();
        return last;
    }

private:
    static constexpr std::size_t kWindow = 1024;

    // What one thread keeps from source to source: the folder last opened on each side.
    struct Places {
        Places(const std::string &root, AsideFolders &asides) : jpegs(root), folders(asides) {}
        JpegLookup jpegs;
        SourceFolders folders;
    };

    LastInstant take(std::size_t i, Places &places)
    {
        LastInstant last{m_decisions[i], {}};
        if (last.decision.action != DeletionDecision::Action::Delete) return last;
        const EntryRecord &holder = m_records[static_cast<std::size_t>(last.decision.jpegOf)];
        const JpegReadBack back = places.jpegs.readBack(holder);
        if (m_seams && m_seams->step) m_seams->step(static_cast<int>(i), LastInstantStep::ReadBack);
        const JpegAtTheEnd jpeg{back.asWritten, [&] { return places.jpegs.stillAsReadBack(holder, back); }};
        return takeAwayNow(m_records[i], jpeg, places.folders, m_removal, static_cast<int>(i), m_seams);
    }

    // A step that could not get its memory keeps the source.
    LastInstant takeOrKeep(std::size_t i, Places &places)
    {
        try {
            return take(i, places);
        } catch (const std::bad_alloc &) {
            const KeptReason reason =
                m_removal == SourcesAfterRun::Trash ? KeptReason::TrashFailed : KeptReason::DeleteFailed;
            return {keep(reason), systemErrorText(ENOMEM)};
        }
    }

    void work()
    {
        Places places(m_root, m_asides);
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(m_mutex);
                m_roomFreed.wait(lock, [&] { return m_ended || m_stopped || m_taken < m_told + kWindow; });
                if (m_ended || m_stopped || m_taken == m_records.size()) return;
                if (stopRequested(m_stopRequest)) {
                    m_stopped = true;
                    lock.unlock();
                    m_done.notify_all();
                    return;
                }
                i = m_taken++;
            }
            LastInstant last = takeOrKeep(i, places);
            {
                const std::lock_guard lock(m_mutex);
                m_window[i % kWindow] = std::move(last);
            }
            m_done.notify_all();
        }
    }

    const std::vector<EntryRecord> &m_records;
    const std::vector<DeletionDecision> &m_decisions;
    const std::string &m_root;
    const SourcesAfterRun m_removal;
    const std::atomic<int> *const m_stopRequest;
    const RunSeams *const m_seams;
    AsideFolders m_asides; // removes the set-aside folders once the threads have ended
    Places m_alone{m_root, m_asides};

    std::mutex m_mutex;
    std::condition_variable m_done;      // a last instant is in the window, or the threads stopped
    std::condition_variable m_roomFreed; // the window moved on, or the run ends
    std::vector<std::optional<LastInstant>> m_window = std::vector<std::optional<LastInstant>>(kWindow);
    std::size_t m_taken = 0; // sources a thread has taken
    std::size_t m_told = 0;  // last instants handed over
    bool m_stopped = false;  // a stop request ended the taking
    bool m_ended = false;
    std::vector<std::thread> m_threads; // last: they start once everything else is there
};

void tell(RunObserver &observer, int index, const DeletionDecision &decision, const std::string &detail,
          DeletionCount &count)
{
    switch (decision.action) {
    case DeletionDecision::Action::Delete:
        ++count.deleted;
        observer.sourceDeleted(index);
        break;
    case DeletionDecision::Action::Keep:
        ++count.kept;
        observer.sourceKept(index, decision.reason, detail);
        break;
    case DeletionDecision::Action::Gone:
        ++count.gone;
        observer.sourceGone(index);
        break;
    case DeletionDecision::Action::None:
        break;
    }
}

} // namespace

DeletionCount DeleteSourceFiles(const std::vector<EntryRecord> &records, const std::string &root,
                                int flushError, RunObserver &observer, const std::atomic<int> *stopRequest,
                                int threads, SourcesAfterRun removal, const RunSeams *seams)
{
    DeletionCount count;
    JpegLookup jpegs(root);
    const std::vector<DeletionDecision> decisions = decideDeletions(
        records, [](const EntryRecord &r) { return sourceIdentityOf(*r.entry); },
        [&jpegs](const EntryRecord &r) { return jpegs.identity(r); });
    if (flushError != 0) {
        // Nothing is read back, nothing goes.
        for (std::size_t i = 0; i < records.size() && !stopRequested(stopRequest); ++i) {
            const bool deletes = decisions[i].action == DeletionDecision::Action::Delete;
            const LastInstant last =
                deletes ? LastInstant{keep(KeptReason::FlushFailed), systemErrorText(flushError)}
                        : LastInstant{decisions[i], {}};
            tell(observer, static_cast<int>(i), last.decision, detailOf(last, records), count);
        }
        return count;
    }
    LastInstants instants(records, decisions, root, threads, removal, stopRequest, seams);
    for (int i = 0; const std::optional<LastInstant> last = instants.next(); ++i)
        tell(observer, i, last->decision, detailOf(*last, records), count);
    return count;
}
