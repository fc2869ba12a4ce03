// Looks at a run's JPEGs through their folders, and reads them back past the page cache.
#include "conversion/JpegLookup.h"

#include "platform/ContentHash.h"
#include "platform/Descriptors.h"
#include "platform/Exceptions.h"

int JpegLookup::folderOf(const EntryRecord &record)
{
    const std::string &folder = record.entry->outputFolder();
    // The folder is reopened only when it differs or its last open failed, so a failed open is
    // tried again by the next entry.
    if (folder != m_openPath || !m_open.fd) {
        m_open = openOutputFolder(m_root, folder, MissingFolders::Report);
        m_openPath = folder;
    }
    return m_open.fd.get();
}

JpegReadBack JpegLookup::readBack(const EntryRecord &record)
{
    const int folder = folderOf(record);
    if (folder < 0) return {};
    const Descriptor jpeg = openForReadingAt(folder, std::string(record.entry->jpegName()));
    if (!jpeg.fd) return {};
    const Examination info = examine(jpeg.fd.get());
    // A JPEG whose identity differs from the one recorded when it was written is never hashed, and
    // reads as not as written.
    if (info.error != 0 || info.identity != record.writtenAs) return {};
    dropCachedPages(jpeg.fd.get());
    try {
        const bool same =
            hashFileContent(jpeg.fd.get(), static_cast<std::uint64_t>(info.identity.size)) == record.jpegHash;
        return {same, info.identity.changed};
    } catch (const EReadError &) {
        return {};
    }
}
