// What a conversion run is asked to do: its entries, the quality, the deletion and the run's options.
#pragma once

#include "conversion/OutputOptions.h"
#include "conversion/Quality.h"
#include "platform/FolderHandle.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RunSeams;

// A folder's path, held once for all the entries that go to it: a run of a million sources into one folder
// keeps one copy of its path, not a million. It reads as the path itself. Where its entries are the bitmaps
// a scan found in one folder, it holds that folder's handle too, through which their sources are reached:
// shared by the same entries, it costs them nothing more.
class FolderPath {
public:
    FolderPath() = default;
    FolderPath(std::string path, std::shared_ptr<const FolderHandle> sourceFolder = nullptr)
        : m_folder(std::make_shared<const Folder>(Folder{std::move(path), std::move(sourceFolder)}))
    {
    }
    FolderPath(const char *path) : FolderPath(std::string(path)) {}

    const std::string &str() const { return m_folder ? m_folder->path : empty(); }
    operator const std::string &() const { return str(); }
    operator std::string_view() const { return str(); }
    friend bool operator==(const FolderPath &a, const FolderPath &b) { return a.str() == b.str(); }
    // The folder the entries' sources were found in, or nullptr.
    const FolderHandle *sourceFolder() const { return m_folder ? m_folder->sourceFolder.get() : nullptr; }

private:
    struct Folder {
        std::string path;
        std::shared_ptr<const FolderHandle> sourceFolder;
    };
    static const std::string &empty()
    {
        static const std::string none;
        return none;
    }

    std::shared_ptr<const Folder> m_folder;
};

// One source of the run's list with its JPEG: the folder the JPEG goes to (the request's output folder, or a
// folder below it, which the run makes as needed: a recursive scan keeps the source tree) and its name
// there, derived once, here, for the run, the dry run, the workers and the reports alike.
// A listing that found the source in a folder it opened gives that folder's handle with the output folder:
// the source is reached through it from its reading to its deletion, whatever the length of its path.
class RunEntry {
public:
    // `source` is taken over, so that a listing moved into its entries holds each path once.
    RunEntry(std::string source, FolderPath outputFolder);
    RunEntry(const RunEntry &other);
    RunEntry &operator=(const RunEntry &other);
    RunEntry(RunEntry &&other) noexcept;            // leaves `other` empty, its source and name ""
    RunEntry &operator=(RunEntry &&other) noexcept; // the same
    ~RunEntry() = default;

    std::string_view source() const { return {m_text.get(), m_sourceSize}; }
    // The folder the listing found the source in, or nullptr (then the source is reached by its path).
    const FolderHandle *sourceFolder() const { return m_outputFolder.sourceFolder(); }
    // The source's name in that folder: its path after the last "/".
    std::string_view sourceName() const;
    const FolderPath &outputFolder() const { return m_outputFolder; }
    std::string_view jpegName() const { return {m_text.get() + m_sourceSize, m_jpegNameSize}; }
    // The JPEG as messages name it: the folder and the name joined as they stand ("/" gives "//a.jpg").
    std::string jpegPath() const;

private:
    // A run of a million entries holds a million of these: the source's path and the JPEG's name share one
    // block, which costs what the path alone did, and the folder is shared by the entries that go to it.
    std::unique_ptr<char[]> m_text;
    std::uint32_t m_sourceSize = 0;
    std::uint32_t m_jpegNameSize = 0;
    FolderPath m_outputFolder;
};

// The entry's source, opened for reading (openRegularFile's rules), through its folder's handle where it has
// one. EFOpenError, naming its path.
OpenedFile openSourceOf(const RunEntry &entry);
// What the source's name leads to now, through a link; nothing when there is nothing to examine.
std::optional<FileIdentity> sourceIdentityOf(const RunEntry &entry);

enum class OnFailure { Stop, KeepGoing };
enum class ExistingOutput { Overwrite, Keep };
// Trash: where Delete would delete a source, after the same checks, it is moved into the freedesktop Trash.
enum class SourcesAfterRun { Keep, Delete, Trash };

// Whether the run takes its sources away once every JPEG is safe: deleted or moved to the Trash.
inline bool removesSources(SourcesAfterRun sources)
{
    return sources != SourcesAfterRun::Keep;
}

// What a run that removes its sources does with a file at a JPEG's name that the run did not write. Keep: the
// JPEG does not go there unless that file holds its very bytes, and its source stays; a JPEG of an earlier
// run may be the last copy of a picture whose source that run took away.
enum class OtherFiles { Replace, Keep };

class EarlierJpegs;

// Pictures smaller than this are encoded in one pass also where cores are idle: measured on two cores, the
// bands gain from about a megapixel (a tenth at 1.4 megapixels, a third at 12), and cost half a megapixel
// as much as they win.
inline constexpr std::uint64_t kBandsFromPixels = 1'000'000;

// Files encoded at once, at most: beyond the processors any machine has, and small enough that the window
// of streams held ahead of the writes cannot overflow.
inline constexpr int kMaxJobs = 256;

// How the run goes; the defaults are the run of one job that stops at the first failure.
struct RunOptions {
    int jobs = 1;                                        // files encoded at once; writes stay in list order
    OnFailure onFailure = OnFailure::Stop;               // KeepGoing: report each failure and go on
    ExistingOutput existing = ExistingOutput::Overwrite; // Keep: a source whose JPEG exists is skipped
    const std::atomic<int> *stopRequest = nullptr;       // non-zero: stop between steps (a signal number)
    OutputOptions output = {};                           // all off: the window's stream, byte for byte
    bool sha256 = false; // each JPEG's SHA-256, taken of its stream as written, in its FileOutcome
    std::uint64_t bandsFromPixels = kBandsFromPixels; // a picture this large may go over bands on idle cores
    OtherFiles otherFiles = OtherFiles::Replace;      // the window's: every JPEG goes to its name
    // With OtherFiles::Keep, the JPEGs of earlier runs of the same watch that a JPEG of the same source may
    // replace; outlives the run.
    const EarlierJpegs *earlierJpegs = nullptr;
    const RunSeams *seams = nullptr; // tests only
};

struct RunRequest {
    std::vector<RunEntry> entries;              // in list order; a source may stand more than once
    std::string outputFolder;                   // the folder the user chose; never made by the run
    std::int32_t quality = kRecommendedQuality; // the resolved quality, the same for every file
    SourcesAfterRun sources = SourcesAfterRun::Keep;
    RunOptions options;
};

// Whether the run's JPEGs keep off the files at their names that it did not write (OtherFiles::Keep).
inline bool sparesOtherFiles(const RunRequest &request)
{
    return removesSources(request.sources) && request.options.otherFiles == OtherFiles::Keep;
}
