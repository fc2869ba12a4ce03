// The run's guard against writing over its own sources, and the record of which entry wrote each JPEG.
#pragma once

#include "platform/Files.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The run's listed sources as they were before anything was written, so that no JPEG replaces one of them.
// Looked up by hash, so that a run of any length checks each write in constant time.
class OutputGuard {
public:
    explicit OutputGuard(const std::vector<std::string> &paths);

    // The first listed source that a JPEG written at this folder entry would destroy: the entry itself, or
    // the file at it (`atName` as it is, `followed` through a link) when that is a listed source's file.
    std::optional<int> destroyedBy(const std::string &outputEntry, const std::optional<FileIdentity> &atName,
                                   const std::optional<FileIdentity> &followed) const;

    // entryKey of the source at `index`.
    const std::string &entryOf(int index) const { return m_entries[static_cast<std::size_t>(index)]; }

private:
    struct FileHash {
        std::size_t operator()(const std::pair<dev_t, ino_t> &file) const noexcept
        {
            return std::hash<ino_t>()(file.second) * 31 + std::hash<dev_t>()(file.first);
        }
    };
    std::optional<int> firstWithFile(const std::optional<FileIdentity> &file) const;

    std::vector<std::string> m_entries;
    std::unordered_map<std::string, int> m_firstWithEntry;
    std::unordered_map<std::pair<dev_t, ino_t>, int, FileHash> m_firstWithFile;
};

// The last entry that wrote each output entry (a folder entry, entryKey).
class JpegWriters {
public:
    // Records that `index` wrote `outputEntry`; returns the entry that wrote it before, if any.
    std::optional<int> wrote(const std::string &outputEntry, int index);
    // The last entry that wrote `outputEntry`, which one must have.
    int lastOf(const std::string &outputEntry) const { return m_last.at(outputEntry); }
    bool contains(const std::string &outputEntry) const { return m_last.contains(outputEntry); }

private:
    std::unordered_map<std::string, int> m_last;
};
