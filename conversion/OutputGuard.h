// The run's guard against writing over its own sources, and the record of which entry wrote each JPEG.
#pragma once

#include "conversion/EntryNumbers.h"
#include "conversion/RunRequest.h"
#include "platform/Files.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The run's listed sources as they were before anything was written, so that no JPEG replaces one of them.
// Looked up by hash, so that a run of any length checks each write in constant time. The folder entries of
// the run's JPEGs are numbered here too, so that one that is a source's has the source's number.
class OutputGuard {
public:
    // The entries outlive the guard; their paths are not copied.
    explicit OutputGuard(const std::vector<RunEntry> &entries);

    // The number of the folder entry a JPEG is written at.
    EntryNumbers::Id outputEntry(const EntryInFolder &entry) { return m_entryNumbers.add(entry); }

    // The first listed source that a JPEG written at this folder entry would destroy: the entry itself, or
    // the file at it (`atName` as it is, `followed` through a link) when that is a listed source's file.
    std::optional<int> destroyedBy(EntryNumbers::Id outputEntry, const std::optional<FileIdentity> &atName,
                                   const std::optional<FileIdentity> &followed) const;

    // The folder entry of the source at `index`; two entries of one source have the same.
    EntryNumbers::Id entryOf(int index) const { return m_entryOf[static_cast<std::size_t>(index)]; }
    // The sources in the list, each counted once whatever the spellings of its path.
    int distinctSources() const { return static_cast<int>(m_firstWithEntry.size()); }
    std::string_view sourceOf(int index) const { return m_sources[static_cast<std::size_t>(index)].source(); }

private:
    struct FileHash {
        std::size_t operator()(const std::pair<dev_t, ino_t> &file) const noexcept
        {
            return std::hash<ino_t>()(file.second) * 31 + std::hash<dev_t>()(file.first);
        }
    };
    std::optional<int> firstWithFile(const std::optional<FileIdentity> &file) const;

    const std::vector<RunEntry> &m_sources;
    EntryNumbers m_entryNumbers; // the sources' first, so that their numbers are 0, 1, ...
    std::vector<EntryNumbers::Id> m_entryOf;
    std::vector<int> m_firstWithEntry; // by a source's folder entry
    std::unordered_map<std::pair<dev_t, ino_t>, int, FileHash> m_firstWithFile;
};

// The last entry that wrote each output entry (a folder entry's number).
class JpegWriters {
public:
    // Records that `index` wrote `outputEntry`; returns the entry that wrote it before, if any.
    std::optional<int> wrote(EntryNumbers::Id outputEntry, int index);
    // The last entry that wrote `outputEntry`, which one must have.
    int lastOf(EntryNumbers::Id outputEntry) const { return m_last.at(outputEntry); }
    bool contains(EntryNumbers::Id outputEntry) const
    {
        return outputEntry < m_last.size() && m_last[outputEntry] >= 0;
    }

private:
    std::vector<int> m_last; // -1: not written
};
