// The conversion run of the "转换" button, shared with the batch command.
#include "conversion/ConversionRun.h"

#include "conversion/ConvertFile.h"
#include "conversion/OutputName.h"
#include "conversion/OutputWriter.h"
#include "conversion/ParallelRun.h"
#include "conversion/Quality.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

bool stopRequested(const RunOptions &options)
{
    return options.stopRequest && options.stopRequest->load() != 0;
}

OutputWriter::Existing existingFor(const RunOptions &options)
{
    return options.existing == ExistingOutput::Keep ? OutputWriter::Existing::Keep
                                                    : OutputWriter::Existing::Replace;
}

std::vector<std::string> listedPaths(const RunControls &controls, int count)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back(controls.sourceAt(i));
    return paths;
}

std::string detailOf(const DeletionDecision &decision, const std::vector<EntryRecord> &records, int error)
{
    if (decision.reason == KeptReason::Overwritten)
        return records[static_cast<std::size_t>(decision.overwrittenBy)].sourcePath;
    if (decision.reason == KeptReason::FlushFailed || decision.reason == KeptReason::DeleteFailed)
        return systemErrorText(error);
    return {};
}

// Deletes the sources of a completed run, in list order, once every JPEG of the run and the folder
// entries naming them are on the disk. A source goes only while it is the very file that was read and its
// JPEG is still at its name as it was written; every other source stays.
void DeleteSourceFiles(RunControls &controls, const std::vector<EntryRecord> &records, OutputWriter &writer,
                       const RunOptions &options, RunSummary &summary)
{
    if (stopRequested(options)) return;
    const int flushError = writer.flush();
    const std::vector<DeletionDecision> decisions = decideDeletions(
        records, [](const EntryRecord &r) { return identityOf(r.sourcePath, Links::Follow); },
        [](const EntryRecord &r) { return identityOf(r.outputPath, Links::DoNotFollow); });
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (stopRequested(options)) return;
        DeletionDecision decision = decisions[i];
        if (decision.action == DeletionDecision::Action::None) continue;
        int error = flushError;
        if (decision.action == DeletionDecision::Action::Delete && flushError != 0) {
            decision = {DeletionDecision::Action::Keep, KeptReason::FlushFailed};
        } else if (decision.action == DeletionDecision::Action::Delete) {
            // Looked at again just before it goes, since the decision was taken for all sources at once.
            if (identityOf(records[i].sourcePath, Links::Follow) != records[i].readAs)
                decision = {DeletionDecision::Action::Keep, KeptReason::ChangedSinceRead};
            else if ((error = removeFile(records[i].sourcePath)) != 0)
                decision = {DeletionDecision::Action::Keep, KeptReason::DeleteFailed};
        }
        const int index = static_cast<int>(i);
        if (decision.action == DeletionDecision::Action::Delete) {
            ++summary.deleted;
            controls.sourceDeleted(index);
        } else {
            ++summary.kept;
            controls.sourceKept(index, decision.reason, detailOf(decision, records, error));
        }
    }
}

// The run between the precondition and the completion message; leaves its outcome in `summary`.
void convertAll(RunControls &controls, const RunOptions &options, RunSummary &summary,
                std::vector<EntryRecord> &records, OutputWriter &writer,
                const std::vector<std::string> &paths)
{
    const std::int32_t quality =
        resolvedQuality(controls.recommendedChosen() ? Choice::Recommended : Choice::NotRecommended,
                        controls.customQuality());
    const int count = static_cast<int>(paths.size());
    const auto advance = [&controls] { controls.setProgressPosition(controls.progressPosition() + 1); };

    std::unique_ptr<ParallelEncoder> encoder;
    const int jobs = std::clamp(options.jobs, 1, std::min(count, kMaxJobs));
    if (jobs > 1) {
        std::vector<EncodeJob> work;
        for (int i = 0; i < count; ++i)
            work.push_back({paths[static_cast<std::size_t>(i)], controls.outputFolderAt(i)});
        encoder = std::make_unique<ParallelEncoder>(std::move(work), jobs, quality, options.existing,
                                                    options.onFailure, options.stopRequest, options.output,
                                                    writer.root());
    }

    std::map<std::string, int> writerOf; // output entry -> the last entry that wrote it
    for (int i = 0; i < count; ++i) {
        const auto interrupted = [&summary] { summary.end = RunSummary::End::Interrupted; };
        if (stopRequested(options)) return interrupted();
        const std::string &source = paths[static_cast<std::size_t>(i)];
        const std::string folder = controls.outputFolderAt(i);
        const std::string jpegPath = outputPath(folder, source);
        EncodeResult result;
        if (encoder) {
            std::optional<ParallelEncoder::Taken> taken = encoder->take(i);
            if (!taken) return interrupted();
            if (taken->advanced) advance();
            result = std::move(taken->result);
        } else {
            OutputWriter::StreamAtTurn target(writer, folder);
            result = encodeEntry({source, folder}, quality, options.existing, advance, options.stopRequest,
                                 options.output, target);
        }
        if (stopRequested(options)) return interrupted();
        // Whether a JPEG is there already is decided in list order, before the source counts: an entry
        // encoded ahead of the writes (or that failed) may find the JPEG an earlier entry has written since.
        if (options.existing == ExistingOutput::Keep && !result.skipped && outputExists(jpegPath))
            result = {true, jpegPath, std::nullopt, nullptr};

        EntryRecord &record = records[static_cast<std::size_t>(i)];
        FileOutcome outcome;
        outcome.outputPath = result.outputPath;
        if (!result.skipped && (!result.error || result.failedAfterFirstBytes)) {
            try {
                const OutputWriter::Step step =
                    result.error ? writer.failAfterFirstBytes(folder, jpegPath, outputName(source) + ".jpg",
                                                              result.error)
                                 : writer.write(folder, *result.encoded);
                result.skipped = step.skipped;
                if (step.skipped && result.error) {
                    result.error = nullptr;
                    outcome.outputPath = jpegPath;
                }
                if (!step.skipped) {
                    record.written = true;
                    record.readAs = result.encoded->sourceIdentity;
                    record.complete = result.encoded->sourceComplete;
                    record.outputEntry = step.outputEntry;
                    record.outputPath = result.outputPath;
                    record.writtenAs = step.written;
                    const auto [earlier, first] = writerOf.try_emplace(step.outputEntry, i);
                    if (!first &&
                        records[static_cast<std::size_t>(earlier->second)].sourceEntry != record.sourceEntry)
                        outcome.replacedJpegOf = earlier->second;
                    earlier->second = i;
                }
            } catch (...) {
                result.error = std::current_exception();
            }
        }

        if (result.error) {
            ++summary.failed;
            outcome.status = FileOutcome::Status::Failed;
            outcome.error = result.error;
            outcome.message = messageOf(result.error);
            if (!summary.failure) {
                summary.failure = result.error;
                summary.failedIndex = i;
            }
            controls.fileFinished(i, outcome);
            if (options.onFailure == OnFailure::Stop) return;
            continue;
        }
        if (result.skipped) {
            ++summary.skipped;
            outcome.status = FileOutcome::Status::Skipped;
            controls.fileFinished(i, outcome);
            continue;
        }
        ++summary.converted;
        outcome.bytesWritten = result.encoded->size;
        outcome.pixels = result.encoded->pixels;
        outcome.note = result.encoded->note;
        outcome.bytesRead = static_cast<std::uint64_t>(result.encoded->sourceIdentity.size);
        summary.bytesWritten += outcome.bytesWritten;
        summary.pixels += outcome.pixels;
        result.encoded.reset();
        controls.fileFinished(i, outcome);
    }
}

int countSources(const std::vector<EntryRecord> &records)
{
    std::set<std::string> distinct;
    for (const EntryRecord &record : records)
        distinct.insert(record.sourceEntry);
    return static_cast<int>(distinct.size());
}

void run(RunControls &controls, const RunOptions &options, RunSummary &summary)
{
    if (controls.sourceCount() == 0 || controls.outputFolder().empty()) {
        controls.showMessage(kMissingInputMessage);
        return;
    }
    const int count = controls.sourceCount();
    controls.setProgressMax(count);
    const std::string root = controls.outputFolder();
    const std::vector<std::string> paths = listedPaths(controls, count);
    // Taken before anything is written: the sources as they are, which no JPEG of the run may replace.
    const ListedSources listed(paths);
    std::vector<EntryRecord> records(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        records[i].sourcePath = paths[i];
        records[i].sourceEntry = listed.entryOf(static_cast<int>(i));
    }
    summary.sources = countSources(records);
    OutputWriter writer(root, listed, paths, existingFor(options));

    summary.end = RunSummary::End::Completed;
    convertAll(controls, options, summary, records, writer, paths);
    if (summary.end == RunSummary::End::Interrupted) return;
    if (summary.failed > 0) {
        summary.end = RunSummary::End::Failed;
        return;
    }
    controls.showMessage(kCompletedMessage);
    if (controls.deleteSourcesTicked()) DeleteSourceFiles(controls, records, writer, options, summary);
    if (stopRequested(options)) {
        summary.end = RunSummary::End::Interrupted;
        return;
    }
    controls.emptySources();
    controls.openFolder(root);
}

} // namespace

RunSummary runConversion(RunControls &controls, const RunOptions &options)
{
    RunSummary summary;
    try {
        run(controls, options, summary);
    } catch (...) {
        // A failure of the run itself, such as a list position that does not exist.
        summary.end = RunSummary::End::Failed;
        summary.failure = std::current_exception();
        summary.failedIndex = -1;
    }
    return summary;
}

std::vector<PlannedEntry> planConversion(const RunControls &controls, const RunOptions &options)
{
    const int count = controls.sourceCount();
    const std::vector<std::string> paths = listedPaths(controls, count);
    const ListedSources listed(paths);
    OutputWriter writer(controls.outputFolder(), listed, paths, existingFor(options), MissingFolders::Report);

    std::vector<PlannedEntry> plan(paths.size());
    std::vector<EntryRecord> records(paths.size());
    std::map<std::string, int> writerOf; // output entry -> the last entry planned to write it
    std::map<std::string, FileIdentity> planned;
    bool refused = false;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        PlannedEntry &entry = plan[at];
        EntryRecord &record = records[at];
        entry.source = paths[at];
        entry.outputPath = outputPath(controls.outputFolderAt(i), entry.source);
        record.sourcePath = entry.source;
        record.sourceEntry = listed.entryOf(i);
        try {
            const OutputWriter::Step step = writer.examine(controls.outputFolderAt(i), entry.outputPath,
                                                           outputName(entry.source) + ".jpg");
            if (step.skipped ||
                (options.existing == ExistingOutput::Keep && planned.contains(step.outputEntry))) {
                entry.action = PlannedEntry::Action::Skip;
                continue;
            }
            const auto earlier = writerOf.find(step.outputEntry);
            if (earlier != writerOf.end() &&
                records[static_cast<std::size_t>(earlier->second)].sourceEntry != record.sourceEntry)
                entry.sharesJpegWith = earlier->second;
            writerOf[step.outputEntry] = i;
            // Each planned write stands for a file of its own.
            const FileIdentity written{0, static_cast<ino_t>(i) + 1, 0, {}};
            planned[step.outputEntry] = written;
            record.written = true;
            record.readAs = identityOf(entry.source, Links::Follow).value_or(FileIdentity{});
            record.outputEntry = step.outputEntry;
            record.outputPath = entry.outputPath;
            record.writtenAs = written;
        } catch (...) {
            entry.action = PlannedEntry::Action::Refuse;
            entry.message = messageOf(std::current_exception());
            refused = true;
        }
    }
    // A run with a failure deletes nothing.
    if (!controls.deleteSourcesTicked() || refused) {
        for (PlannedEntry &entry : plan)
            entry.deletion.action = DeletionDecision::Action::None;
        return plan;
    }
    const std::vector<DeletionDecision> decisions = decideDeletions(
        records, [](const EntryRecord &r) { return std::optional<FileIdentity>(r.readAs); },
        [&planned](const EntryRecord &r) { return std::optional<FileIdentity>(planned.at(r.outputEntry)); });
    for (std::size_t i = 0; i < plan.size(); ++i)
        plan[i].deletion = decisions[i];
    return plan;
}
