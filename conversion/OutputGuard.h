// The run's guard against writing over its own sources, and the record of which entry wrote each JPEG.
#pragma once

#include "conversion/NameNumbers.h"
#include "conversion/RunRequest.h"
#include "platform/Files.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The run's listed sources as they were before anything was written, so that no JPEG replaces one of them.
// Their files are looked up in one sorted table, so that a run of any length checks each write in a few
// steps and holds 24 bytes per source for it. The names in folders
// of the run's JPEGs are numbered here too, so that one that is a source's has the source's number.
class OutputGuard {
public:
    // The entries outlive the guard; their paths are not copied. Their files are looked at on up to
    // `threads` threads.
    explicit OutputGuard(const std::vector<RunEntry> &entries, int threads = 1);

    // The number of the name in its folder that a JPEG is written at.
    NameNumbers::Id outputNumber(const NameInFolder &jpeg) { return m_numbers.add(jpeg); }

    // The first listed source that a JPEG written at this name would destroy: the source of that name, or
    // the file at it (`atName` as it is, `followed` through a link) when that is a listed source's file.
    std::optional<int> destroyedBy(NameNumbers::Id outputNumber, const std::optional<FileIdentity> &atName,
                                   const std::optional<FileIdentity> &followed) const;

    // The number of the source's name at `index`; two entries of one source have the same.
    NameNumbers::Id sourceNumberOf(int index) const
    {
        return m_sourceNumbers[static_cast<std::size_t>(index)];
    }
    // The sources in the list, each counted once whatever the spellings of its path.
    int distinctSources() const { return static_cast<int>(m_firstWithNumber.size()); }
    std::string_view sourceOf(int index) const { return m_sources[static_cast<std::size_t>(index)].source(); }

private:
    // A listed source's file and the first entry that lists it.
    struct ListedFile {
        dev_t device;
        ino_t inode;
        int first;
    };
    std::optional<int> firstWithFile(const std::optional<FileIdentity> &file) const;

    const std::vector<RunEntry> &m_sources;
    NameNumbers m_numbers; // the sources' first, so that their numbers are 0, 1, ...
    std::vector<NameNumbers::Id> m_sourceNumbers;
    std::vector<int> m_firstWithNumber;      // by a source's number
    std::vector<ListedFile> m_firstWithFile; // by device and inode, each file once
};

// The last entry that wrote at each JPEG's name (by its number).
class JpegWriters {
public:
    // Records that `index` wrote `outputNumber`; returns the entry that wrote it before, if any.
    std::optional<int> wrote(NameNumbers::Id outputNumber, int index);
    // The last entry that wrote `outputNumber`, which one must have.
    int lastOf(NameNumbers::Id outputNumber) const { return m_last.at(outputNumber); }
    bool contains(NameNumbers::Id outputNumber) const
    {
        return outputNumber < m_last.size() && m_last[outputNumber] >= 0;
    }

private:
    std::vector<int> m_last; // -1: not written
};
