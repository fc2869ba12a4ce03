// The JPEGs of a completed run as its deletion looks at them: through the folders they were written into.
#pragma once

#include "conversion/SourceDeletion.h"
#include "platform/Files.h"

#include <cstdint>
#include <optional>
#include <string>

// What the read-back of a JPEG found: whether it holds the bytes written, and its change time then.
struct JpegReadBack {
    bool asWritten = false;
    std::uint64_t changed = 0;
};

// The JPEGs, looked at through the folders they were written into; the folder last opened is kept for the
// entries that follow into it.
class JpegLookup {
public:
    explicit JpegLookup(const std::string &root) : m_root(root) {}

    // The folder the JPEG of `record` lies in, or no descriptor.
    int folderOf(const EntryRecord &record);
    std::optional<FileIdentity> identity(const EntryRecord &record)
    {
        const int folder = folderOf(record);
        return folder < 0 ? std::nullopt : identityAt(folder, std::string(record.entry->jpegName()));
    }
    // Whether the JPEG that `record` wrote reads back from the storage as it was written: the flush has
    // left its pages clean, so the page cache can let them go and the read comes from the disk.
    JpegReadBack readBack(const EntryRecord &record);
    // Whether the JPEG at the name of `record` is still the one read back as `readBack` tells.
    bool stillAsReadBack(const EntryRecord &record, const JpegReadBack &readBack)
    {
        const std::optional<FileIdentity> now = identity(record);
        return now && *now == record.writtenAs && now->changed == readBack.changed;
    }

private:
    const std::string &m_root;
    std::string m_openPath;
    OutputFolder m_open;
};
