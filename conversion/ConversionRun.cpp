// The conversion run of the "转换" button, shared with the batch command.
#include "conversion/ConversionRun.h"

#include "conversion/ConvertFile.h"
#include "conversion/ParallelRun.h"
#include "conversion/Quality.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

namespace {

struct WrittenEntry {
    std::string outputPath;
    std::string outputFolder;
    std::string outputKey;
};

bool stopRequested(const RunOptions &options)
{
    return options.stopRequest && options.stopRequest->load() != 0;
}

// Equal for the same file under any spelling; a path that cannot be examined stands for itself.
std::string fileKey(const std::string &path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return "file:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    return "path:" + fullPath(path);
}

// The folders from `root` down to `folder`, `root` first. A folder outside the root stands alone.
std::vector<std::string> foldersDownTo(const std::string &root, const std::string &folder)
{
    if (folder == root) return {root};
    const bool below = folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                       (root.back() == '/' || folder[root.size()] == '/');
    if (!below) return {folder};
    std::vector<std::string> chain{root};
    for (std::size_t at = root.size() + 1; at < folder.size(); ++at) {
        if (folder[at] == '/' && folder[at - 1] != '/') chain.push_back(folder.substr(0, at));
    }
    if (folder.back() != '/') chain.push_back(folder);
    return chain;
}

// The root itself is never made: a missing output folder fails the write, as it does in the window.
void createFoldersBelow(const std::string &root, const std::string &folder)
{
    const std::vector<std::string> chain = foldersDownTo(root, folder);
    for (std::size_t i = 1; i < chain.size(); ++i) {
        // A folder that cannot be made shows as the write's failure to create the file in it.
        if (::mkdir(chain[i].c_str(), 0777) != 0 && errno != EEXIST) return;
    }
}

bool syncPath(const std::string &path, int flags)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    return fd && ::fsync(fd.get()) == 0;
}

// The run's JPEG files and the folder entries that name them reach the disk before any source goes, so
// a crash between the two cannot lose both a picture and its JPEG.
bool makeDurable(const std::string &root, const std::vector<std::optional<WrittenEntry>> &written,
                 Durability writtenWith)
{
    std::set<std::string> folders;
    for (const std::optional<WrittenEntry> &entry : written) {
        if (!entry) continue;
        if (writtenWith != Durability::Synced && !syncPath(entry->outputPath, 0)) return false;
        for (const std::string &folder : foldersDownTo(root, entry->outputFolder))
            folders.insert(folder);
    }
    return std::all_of(folders.begin(), folders.end(),
                       [](const std::string &folder) { return syncPath(folder, O_DIRECTORY); });
}

// Deletes the sources of a completed run when Che is ticked, each entry's path in list order; a deletion
// that fails is ignored, without a message. Nothing goes unless every JPEG of the run is on the disk, and a
// source whose JPEG a later, different source overwrote is kept: its picture exists nowhere else.
void DeleteSourceFiles(RunControls &controls, const std::vector<std::optional<WrittenEntry>> &written,
                       Durability writtenWith, const RunOptions &options)
{
    if (!controls.deleteSourcesTicked()) return;
    const int count = controls.sourceCount();
    if (count != static_cast<int>(written.size()) || stopRequested(options)) return;
    if (!makeDurable(controls.outputFolder(), written, writtenWith)) return;

    std::vector<std::string> sources;
    std::vector<std::optional<std::string>> outputs;
    for (int i = 0; i < count; ++i) {
        sources.push_back(fileKey(controls.sourceAt(i)));
        const std::optional<WrittenEntry> &entry = written[static_cast<std::size_t>(i)];
        outputs.push_back(entry ? std::optional<std::string>(entry->outputKey) : std::nullopt);
    }
    const std::vector<bool> deletable = sourcesToDelete(sources, outputs);
    for (int i = 0; i < count; ++i) {
        if (stopRequested(options)) return;
        if (deletable[static_cast<std::size_t>(i)]) deleteFile(controls.sourceAt(i));
    }
}

} // namespace

std::vector<bool> sourcesToDelete(const std::vector<std::string> &sources,
                                  const std::vector<std::optional<std::string>> &outputs)
{
    std::map<std::string, std::size_t> lastWriter;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i]) lastWriter[*outputs[i]] = i;
    }
    std::vector<bool> deletable(sources.size(), false);
    for (std::size_t i = 0; i < sources.size() && i < outputs.size(); ++i) {
        if (!outputs[i] || lastWriter.contains(sources[i])) continue;
        deletable[i] = sources[lastWriter.at(*outputs[i])] == sources[i];
    }
    return deletable;
}

RunSummary runConversion(RunControls &controls, const RunOptions &options)
{
    RunSummary summary;
    if (controls.sourceCount() == 0 || controls.outputFolder().empty()) {
        controls.showMessage(kMissingInputMessage);
        return summary;
    }
    const std::int32_t quality =
        resolvedQuality(controls.recommendedChosen() ? Choice::Recommended : Choice::NotRecommended,
                        controls.customQuality());
    const int count = controls.sourceCount();
    controls.setProgressMax(count);
    const std::string root = controls.outputFolder();
    // The JPEGs of a run whose sources are to go are flushed as they are written; the deletion checks
    // again, so a late tick of Che is safe too.
    const Durability durability = controls.deleteSourcesTicked() ? Durability::Synced : Durability::Ordinary;
    const auto advance = [&controls] { controls.setProgressPosition(controls.progressPosition() + 1); };

    std::unique_ptr<ParallelEncoder> encoder;
    if (options.jobs > 1 && count > 1) {
        std::vector<EncodeJob> jobs;
        for (int i = 0; i < count; ++i)
            jobs.push_back({controls.sourceAt(i), controls.outputFolderAt(i)});
        encoder = std::make_unique<ParallelEncoder>(std::move(jobs), options.jobs, quality, options.existing,
                                                    options.onFailure, options.stopRequest);
    }

    std::vector<std::optional<WrittenEntry>> written(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (stopRequested(options)) {
            summary.end = RunSummary::End::Interrupted;
            return summary;
        }
        EncodeResult result;
        std::string folder;
        if (encoder) {
            std::optional<ParallelEncoder::Taken> taken = encoder->take(i);
            if (!taken) {
                summary.end = RunSummary::End::Interrupted;
                return summary;
            }
            if (taken->advanced) advance();
            result = std::move(taken->result);
            folder = controls.outputFolderAt(i);
        } else {
            folder = controls.outputFolderAt(i);
            result = encodeEntry({controls.sourceAt(i), folder}, quality, options.existing, advance);
        }

        FileOutcome outcome;
        outcome.outputPath = result.outputPath;
        if (!result.error && !result.skipped) {
            if (stopRequested(options)) {
                summary.end = RunSummary::End::Interrupted;
                return summary;
            }
            // An earlier entry of this run may have written the same JPEG since the entry was encoded.
            result.skipped = options.existing == ExistingOutput::Keep && outputExists(result.outputPath);
        }
        if (!result.error && !result.skipped) {
            try {
                createFoldersBelow(root, folder);
                writeEncodedFile(*result.encoded, durability);
            } catch (...) {
                result.error = std::current_exception();
            }
            if (!result.error && stopRequested(options)) {
                // The signal came while the file was written: it goes, like a file cut off midway.
                deleteFile(result.outputPath);
                summary.end = RunSummary::End::Interrupted;
                return summary;
            }
        }

        if (result.error) {
            ++summary.failed;
            outcome.status = FileOutcome::Status::Failed;
            outcome.message = messageOf(result.error);
            controls.fileFinished(i, outcome);
            if (options.onFailure == OnFailure::Stop) {
                encoder.reset(); // no later entry is written, and none is still being encoded
                std::rethrow_exception(result.error);
            }
            continue;
        }
        if (result.skipped) {
            ++summary.skipped;
            outcome.status = FileOutcome::Status::Skipped;
            controls.fileFinished(i, outcome);
            continue;
        }
        ++summary.converted;
        outcome.status = FileOutcome::Status::Converted;
        outcome.bytesWritten = result.encoded->stream.size();
        outcome.pixels = result.encoded->pixels;
        summary.bytesWritten += outcome.bytesWritten;
        summary.pixels += outcome.pixels;
        written[static_cast<std::size_t>(i)] =
            WrittenEntry{result.outputPath, folder, fileKey(result.outputPath)};
        result.encoded.reset();
        controls.fileFinished(i, outcome);
    }
    encoder.reset();

    if (summary.failed > 0) {
        summary.end = RunSummary::End::Failed;
        return summary;
    }
    controls.showMessage(kCompletedMessage);
    DeleteSourceFiles(controls, written, durability, options);
    if (stopRequested(options)) {
        summary.end = RunSummary::End::Interrupted;
        return summary;
    }
    summary.end = RunSummary::End::Completed;
    controls.emptySources();
    controls.openFolder(root);
    return summary;
}
