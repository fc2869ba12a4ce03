// The deletion rule of a completed run, and the deletion itself.
#include "conversion/SourceDeletion.h"

#include "conversion/LastInstant.h"
#include "conversion/OutputGuard.h"
#include "conversion/RunSeams.h"
#include "platform/ContentHash.h"
#include "platform/Descriptors.h"
#include "platform/Exceptions.h"
#include "platform/OpenFileLimit.h"

#include <algorithm>
#include <cerrno>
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

// What the read-back of a JPEG found: whether it holds the bytes written, and its change time then.
struct JpegReadBack {
    bool asWritten = false;
    std::timespec changed{};
};

// The JPEGs, looked at through the folders they were written into; the folder last opened is kept for the
// entries that follow into it.
class JpegLookup {
public:
    explicit JpegLookup(const std::string &root) : m_root(root) {}

    // The folder the JPEG of `record` lies in, or no descriptor.
    int folderOf(const EntryRecord &record)
    {
        const std::string &folder = record.entry->outputFolder();
        if (folder != m_openPath || !m_open.fd) {
            m_open = openOutputFolder(m_root, folder, MissingFolders::Report);
            m_openPath = folder;
        }
        return m_open.fd.get();
    }
    std::optional<FileIdentity> identity(const EntryRecord &record)
    {
        const int folder = folderOf(record);
        return folder < 0 ? std::nullopt : identityAt(folder, std::string(record.entry->jpegName()));
    }
    // Whether the JPEG that `record` wrote reads back from the storage as it was written: the flush has
    // left its pages clean, so the page cache can let them go and the read comes from the disk.
    JpegReadBack readBack(const EntryRecord &record)
    {
        const int folder = folderOf(record);
        if (folder < 0) return {};
        const Descriptor jpeg = openForReadingAt(folder, std::string(record.entry->jpegName()));
        if (!jpeg.fd) return {};
        const Examination info = examine(jpeg.fd.get());
        if (info.error != 0 || info.identity != record.writtenAs) return {};
        dropCachedPages(jpeg.fd.get());
        try {
            const bool same =
                hashFileContent(jpeg.fd.get(), static_cast<std::uint64_t>(info.identity.size)) ==
                record.jpegHash;
            return {same, info.identity.changed};
        } catch (const EReadError &) {
            return {};
        }
    }
    // Whether the JPEG at the name of `record` is still the one read back as `readBack` tells.
    bool stillAsReadBack(const EntryRecord &record, const JpegReadBack &readBack)
    {
        const std::optional<FileIdentity> now = identity(record);
        return now && *now == record.writtenAs && now->changed.tv_sec == readBack.changed.tv_sec &&
               now->changed.tv_nsec == readBack.changed.tv_nsec;
    }

private:
    const std::string &m_root;
    std::string m_openPath;
    OutputFolder m_open;
};

// Reads back, after the flush, the JPEG of every source decided for deletion: whether each reads as
// written. Each read waits for the disk, so a few threads keep several reads in flight; each holds a folder
// and a JPEG open, and half the files the open-file limit leaves stay for the deletion itself.
std::vector<JpegReadBack> readBack(const std::vector<DeletionDecision> &decisions,
                                   const std::vector<EntryRecord> &records, const std::string &root)
{
    constexpr int kDescriptorsPerReader = 2;
    const int readersThatFit = descriptorsFree() / (2 * kDescriptorsPerReader);
    const auto readerCount = static_cast<unsigned>(std::clamp(readersThatFit, 1, 4));
    std::vector<JpegReadBack> asWritten(records.size());
    std::atomic<std::size_t> next{0};
    const auto read = [&] {
        JpegLookup jpegs(root);
        for (std::size_t i = next++; i < records.size(); i = next++) {
            if (decisions[i].action != DeletionDecision::Action::Delete) continue;
            asWritten[i] = jpegs.readBack(records[static_cast<std::size_t>(decisions[i].jpegOf)]);
        }
    };
    std::vector<std::thread> readers;
    try {
        for (unsigned i = 1; i < readerCount; ++i)
            readers.emplace_back(read);
    } catch (const std::system_error &) {
        // Fewer readers read the same, only later.
    }
    read();
    for (std::thread &reader : readers)
        reader.join();
    return asWritten;
}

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
                                SourcesAfterRun removal, const RunSeams *seams)
{
    DeletionCount count;
    JpegLookup jpegs(root);
    const std::vector<DeletionDecision> decisions = decideDeletions(
        records, [](const EntryRecord &r) { return sourceIdentityOf(*r.entry); },
        [&jpegs](const EntryRecord &r) { return jpegs.identity(r); });
    const std::vector<JpegReadBack> readBacks =
        flushError == 0 ? readBack(decisions, records, root) : std::vector<JpegReadBack>();
    if (seams && seams->readBack) seams->readBack();
    SourceFolders folders;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (stopRequested(stopRequest)) break;
        LastInstant last{decisions[i], {}};
        if (last.decision.action == DeletionDecision::Action::Delete && flushError != 0) {
            last = {keep(KeptReason::FlushFailed), systemErrorText(flushError)};
        } else if (last.decision.action == DeletionDecision::Action::Delete) {
            const EntryRecord &holder = records[static_cast<std::size_t>(last.decision.jpegOf)];
            const JpegReadBack &back = readBacks[i];
            const JpegAtTheEnd jpeg{back.asWritten, [&] { return jpegs.stillAsReadBack(holder, back); }};
            last = takeAwayNow(records[i], jpeg, folders, removal, static_cast<int>(i), seams);
        }
        tell(observer, static_cast<int>(i), last.decision, detailOf(last, records), count);
    }
    return count;
}
