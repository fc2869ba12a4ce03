// The deletion rule of a completed run, and the run's guard against writing over its own sources.
#include "conversion/SourceDeletion.h"

#include <map>

ListedSources::ListedSources(const std::vector<std::string> &paths)
{
    for (const std::string &path : paths) {
        m_entries.push_back(entryKey(path));
        m_files.push_back(identityOf(path, Links::Follow));
    }
}

std::optional<int> ListedSources::destroyedBy(const std::string &outputEntry,
                                              const std::optional<FileIdentity> &atName,
                                              const std::optional<FileIdentity> &followed) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const std::optional<FileIdentity> &file = m_files[i];
        const bool sameFile =
            file && ((atName && atName->sameFile(*file)) || (followed && followed->sameFile(*file)));
        if (m_entries[i] == outputEntry || sameFile) return static_cast<int>(i);
    }
    return std::nullopt;
}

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
    std::map<std::string, int> lastWriter; // output entry -> the last entry that wrote it
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].written) lastWriter[records[i].outputEntry] = static_cast<int>(i);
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
            const int holder = lastWriter.at(r.outputEntry);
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
    std::map<std::string, std::size_t> firstOf;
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
