// The deletion rule of a completed run, and the deletion itself.
#include "conversion/SourceDeletion.h"

#include "conversion/OutputGuard.h"
#include "platform/Exceptions.h"

#include <unordered_map>

std::string keptReasonText(KeptReason reason, const std::string &detail)
{
    switch (reason) {
    case KeptReason::PixelDataEndedEarly:
        return "its pixel data ended early";
    case KeptReason::ChangedSinceRead:
        return "it changed since it was read";
    case KeptReason::Overwritten:
        return "its JPEG was overwritten by a later source, \"" + detail + "\"";
    case KeptReason::JpegGone:
        return "its JPEG is gone";
    case KeptReason::FlushFailed:
        return "the JPEGs could not be flushed to the disk (" + detail + ")";
    case KeptReason::DeleteFailed:
        return "it could not be deleted (" + detail + ")";
    }
    return {};
}

std::vector<DeletionDecision>
decideDeletions(const std::vector<EntryRecord> &records,
                const std::function<std::optional<FileIdentity>(const EntryRecord &)> &sourceNow,
                const std::function<std::optional<FileIdentity>(const EntryRecord &)> &outputNow)
{
    JpegWriters writers;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].written) writers.wrote(records[i].outputEntry, static_cast<int>(i));
    }

    // Each entry on its own: Delete when the JPEG at its name holds this source's picture as it is now.
    std::vector<DeletionDecision> own(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const EntryRecord &r = records[i];
        DeletionDecision &d = own[i];
        if (!r.written) {
            d.action = DeletionDecision::Action::None; // skipped: the run did not convert it
        } else if (!r.complete) {
            d.reason = KeptReason::PixelDataEndedEarly;
        } else if (sourceNow(r) != r.readAs) {
            d.reason = KeptReason::ChangedSinceRead;
        } else {
            const int holder = writers.lastOf(r.outputEntry);
            const EntryRecord &h = records[static_cast<std::size_t>(holder)];
            if (outputNow(r) != h.writtenAs) {
                d.reason = KeptReason::JpegGone;
            } else if (h.readAs != r.readAs) {
                d.reason = KeptReason::Overwritten;
                d.overwrittenBy = holder;
            } else {
                // This entry's JPEG, or a later one made from the very same file.
                d.action = DeletionDecision::Action::Delete;
            }
        }
    }

    // One decision per source, at its first entry: deleted when any of its entries may delete it, else kept
    // with the reason of its first entry that has one; a source that was only skipped is left alone.
    std::unordered_map<std::string, std::size_t> firstOf;
    std::vector<DeletionDecision> decisions(records.size(), {DeletionDecision::Action::None});
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto at = firstOf.try_emplace(records[i].sourceEntry, i).first;
        DeletionDecision &group = decisions[at->second];
        const bool decides = own[i].action == DeletionDecision::Action::Delete ||
                             (own[i].action == DeletionDecision::Action::Keep &&
                              group.action == DeletionDecision::Action::None);
        if (decides && group.action != DeletionDecision::Action::Delete) group = own[i];
    }
    return decisions;
}

namespace {

bool stopRequested(const std::atomic<int> *stopRequest)
{
    return stopRequest && stopRequest->load() != 0;
}

std::string detailOf(const DeletionDecision &decision, const std::vector<EntryRecord> &records, int error)
{
    if (decision.reason == KeptReason::Overwritten)
        return records[static_cast<std::size_t>(decision.overwrittenBy)].sourcePath;
    if (decision.reason == KeptReason::FlushFailed || decision.reason == KeptReason::DeleteFailed)
        return systemErrorText(error);
    return {};
}

// A source decided for deletion goes only if it is still the very file that was read at this moment: the
// decisions were taken for all sources at once. `error` receives the system's reason of a failure.
DeletionDecision deleteNow(const EntryRecord &record, int &error)
{
    if (identityOf(record.sourcePath, Links::Follow) != record.readAs)
        return {DeletionDecision::Action::Keep, KeptReason::ChangedSinceRead};
    if ((error = removeFile(record.sourcePath)) != 0)
        return {DeletionDecision::Action::Keep, KeptReason::DeleteFailed};
    return {DeletionDecision::Action::Delete};
}

} // namespace

DeletionCount DeleteSourceFiles(const std::vector<EntryRecord> &records, int flushError,
                                RunObserver &observer, const std::atomic<int> *stopRequest)
{
    DeletionCount count;
    const std::vector<DeletionDecision> decisions = decideDeletions(
        records, [](const EntryRecord &r) { return identityOf(r.sourcePath, Links::Follow); },
        [](const EntryRecord &r) { return identityOf(r.outputPath, Links::DoNotFollow); });
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (stopRequested(stopRequest)) break;
        DeletionDecision decision = decisions[i];
        if (decision.action == DeletionDecision::Action::None) continue;
        int error = flushError;
        if (decision.action == DeletionDecision::Action::Delete)
            decision = flushError != 0
                           ? DeletionDecision{DeletionDecision::Action::Keep, KeptReason::FlushFailed}
                           : deleteNow(records[i], error);
        const int index = static_cast<int>(i);
        if (decision.action == DeletionDecision::Action::Delete) {
            ++count.deleted;
            observer.sourceDeleted(index);
        } else {
            ++count.kept;
            observer.sourceKept(index, decision.reason, detailOf(decision, records, error));
        }
    }
    return count;
}
