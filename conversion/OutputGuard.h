// The run's guard against writing over its own sources, and the record of which entry wrote each JPEG.
#pragma once

#include "conversion/RunRequest.h"
#include "platform/Files.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The run's listed sources as they were before anything was written, so that no JPEG replaces one of them.
// Looked up by hash, so that a run of any length checks each write in constant time.
class OutputGuard {
public:
    // The entries outlive the guard; their paths are not copied.
    explicit OutputGuard(const std::vector<RunEntry> &entries);

    // The first listed source that a JPEG written at this folder entry would destroy: the entry itself, or
    // the file at it (`atName` as it is, `followed` through a link) when that is a listed source's file.
    std::optional<int> destroyedBy(const std::string &outputEntry, const std::optional<FileIdentity> &atName,
                                   const std::optional<FileIdentity> &followed) const;

    // entryKey of the source at `index`.
    const std::string &entryOf(int index) const { return m_entries[static_cast<std::size_t>(index)]; }
    const std::string &sourceOf(int index) const { return m_sources[static_cast<std::size_t>(index)].source; }

private:
    struct FileHash {
        std::size_t operator()(const std::pair<dev_t, ino_t> &file) const noexcept
        {
            return std::hash<ino_t>()(file.second) * 31 + std::hash<dev_t>()(file.first);
        }
    };
    std::optional<int> firstWithFile(const std::optional<FileIdentity> &file) const;

    const std::vector<RunEntry> &m_sources;
    std::vector<std::string> m_entries; // never grows after the constructor: the map's keys point into it
    std::unordered_map<std::string_view, int> m_firstWithEntry;
    std::unordered_map<std::pair<dev_t, ino_t>, int, FileHash> m_firstWithFile;
};

// The last entry that wrote each output entry (a folder entry, entryKey).
class JpegWriters {
public:
    // Records that `index` wrote `outputEntry`, whose text outlives the record (the entry's own record
    // holds it); returns the entry that wrote it before, if any.
    std::optional<int> wrote(std::string_view outputEntry, int index);
    // The last entry that wrote `outputEntry`, which one must have.
    int lastOf(std::string_view outputEntry) const { return m_last.at(outputEntry); }
    bool contains(std::string_view outputEntry) const { return m_last.contains(outputEntry); }

private:
    std::unordered_map<std::string_view, int> m_last;
};
