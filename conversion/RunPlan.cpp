// The dry run, made of the run's write decision, its -n rule and its deletion rule.
#include "conversion/RunPlan.h"

#include "conversion/OutputGuard.h"
#include "conversion/OutputWriter.h"
#include "platform/Exceptions.h"

namespace {

// Each planned write stands for a file of its own.
FileIdentity plannedJpeg(int writer)
{
    return {0, static_cast<ino_t>(writer) + 1, 0, {}};
}

class Plan {
public:
    explicit Plan(const RunRequest &request)
        : m_request(request), m_guard(request.entries),
          m_writer(request.outputFolder, m_guard, MissingFolders::Report)
    {
        // Only the deletion's decisions look back at what each entry would leave.
        if (removesSources(request.sources)) m_records.resize(request.entries.size());
        // Whatever is at a name that an earlier entry would have written is that entry's JPEG by then.
        if (sparesOtherFiles(request))
            m_writer.spareOtherFiles(
                [this](NameNumbers::Id outputNumber, const FileIdentity &) {
                    return m_writers.contains(outputNumber);
                },
                request.options.earlierJpegs);
    }

    std::vector<DeletionDecision> make(const std::function<bool(int, const PlannedEntry &)> &planned)
    {
        bool refused = false;
        for (std::size_t i = 0; i < m_request.entries.size(); ++i) {
            PlannedEntry entry;
            refused = !planAt(static_cast<int>(i), entry) || refused;
            if (!planned(static_cast<int>(i), entry)) return {};
        }
        // A run with a failure deletes nothing.
        if (!removesSources(m_request.sources) || refused) return {};
        return decideDeletions(
            m_records, [](const EntryRecord &r) { return std::optional<FileIdentity>(r.readAs); },
            [this](const EntryRecord &r) {
                return std::optional<FileIdentity>(plannedJpeg(m_writers.lastOf(r.outputNumber)));
            });
    }

private:
    // False when the run would fail the entry.
    bool planAt(int index, PlannedEntry &plan)
    {
        const std::size_t at = static_cast<std::size_t>(index);
        const RunEntry &entry = m_request.entries[at];
        EntryRecord *record = m_records.empty() ? nullptr : &m_records[at];
        if (record) {
            record->entry = &entry;
            record->sourceNumber = m_guard.sourceNumberOf(index);
        }
        const bool keep = m_request.options.existing == ExistingOutput::Keep;
        try {
            if (skipsExisting(m_request.options.existing, entry)) {
                plan.action = PlannedEntry::Action::Skip;
                return true;
            }
            const WriteDecision decision = m_writer.decide(entry);
            const NameNumbers::Id outputNumber = decision.outputNumber;
            // -n also skips what an earlier entry of the run would have written.
            if (keep && m_writers.contains(outputNumber)) {
                plan.action = PlannedEntry::Action::Skip;
                return true;
            }
            // Unless the file there holds the very JPEG, which only the encoding would tell.
            if (decision.otherFile) {
                plan.action = PlannedEntry::Action::Spare;
                if (record) record->otherFileAtName = true;
                return true;
            }
            const std::optional<int> earlier = m_writers.wrote(outputNumber, index);
            if (earlier && m_guard.sourceNumberOf(*earlier) != m_guard.sourceNumberOf(index))
                plan.sharesJpegWith = *earlier;
            if (record) {
                record->outputNumber = outputNumber;
                record->written = true;
                record->readAs =
                    identityOf(std::string(entry.source()), Links::Follow).value_or(FileIdentity{});
                record->writtenAs = plannedJpeg(index);
            }
            return true;
        } catch (...) {
            plan.action = PlannedEntry::Action::Refuse;
            plan.message = messageOf(std::current_exception());
            return false;
        }
    }

    const RunRequest &m_request;
    OutputGuard m_guard;
    OutputWriter m_writer;
    JpegWriters m_writers;
    std::vector<EntryRecord> m_records; // where the run would remove its sources
};

} // namespace

std::vector<DeletionDecision>
planConversion(const RunRequest &request, const std::function<bool(int index, const PlannedEntry &)> &planned)
{
    return Plan(request).make(planned);
}
