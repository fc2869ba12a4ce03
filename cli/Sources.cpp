// The SOURCE arguments, through the same folder scan as the window's source-folder button.
#include "cli/Sources.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"
#include "sourcelist/FindBmpFiles.h"
#include "sourcelist/SourceList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>
#include <utility>

namespace {

// "/" + "a.bmp" is "/a.bmp", any other folder gains one "/".
std::string folderPrefix(const std::string &folder)
{
    return folder == "/" ? folder : folder + "/";
}

class TreeScan {
public:
    TreeScan(SourceListing &listing, Scan scan) : m_listing(listing), m_scan(scan) {}

    // `fd` is the folder `path`, open. It stays open while the sub-folders are scanned, which are opened
    // relative to it: a tree holds one descriptor per level, and no path longer than one name is opened.
    void folder(UniqueFd fd, const std::string &path, const std::string &outputFolder)
    {
        // A folder reached twice (through a bind mount, or named twice below one SOURCE) is scanned once per
        // SOURCE: nothing can make the scan go round.
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0) return unreadable(path, errno, UnreadableFolder::Step::Open);
        if (!m_visited.insert({info.st_dev, info.st_ino}).second) return;

        VectorSourceList found;
        const int failed = FindBmpFilesIn(fd.get(), folderPrefix(path), found);
        for (const std::string &file : found.entries())
            m_listing.entries.push_back({file, outputFolder});
        if (failed != 0) return unreadable(path, failed, UnreadableFolder::Step::Read);
        if (m_scan != Scan::Recursive) return;

        std::vector<std::string> subFolders;
        {
            const int own = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
            DirHandle dir(own >= 0 ? ::fdopendir(own) : nullptr);
            if (!dir) {
                const int error = errno;
                if (own >= 0) ::close(own);
                return unreadable(path, error, UnreadableFolder::Step::Read);
            }
            ::rewinddir(dir.get());
            for (;;) {
                errno = 0;
                const dirent *entry = ::readdir(dir.get());
                if (!entry) {
                    if (errno != 0) return unreadable(path, errno, UnreadableFolder::Step::Read);
                    break;
                }
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                // A link to a folder is not followed.
                if (isSubFolder(fd.get(), *entry)) subFolders.push_back(name);
            }
        }
        for (const std::string &name : subFolders) {
            const std::string subPath = folderPrefix(path) + name;
            // O_NOFOLLOW: a folder swapped for a link since the listing is not entered either.
            UniqueFd sub(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub) {
                unreadable(subPath, errno, UnreadableFolder::Step::Open);
                continue;
            }
            folder(std::move(sub), subPath, folderPrefix(outputFolder) + name);
        }
    }

    void restart() { m_visited.clear(); }

    void unreadable(const std::string &path, int errorCode, UnreadableFolder::Step step)
    {
        m_listing.unreadable.push_back({path, errorCode, step});
    }

private:
    static bool isSubFolder(int parent, const dirent &entry)
    {
#ifdef _DIRENT_HAVE_D_TYPE
        if (entry.d_type == DT_DIR) return true;
        if (entry.d_type != DT_UNKNOWN) return false;
#endif
        struct stat sub {};
        return ::fstatat(parent, entry.d_name, &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode);
    }

    SourceListing &m_listing;
    const Scan m_scan;
    std::set<std::pair<dev_t, ino_t>> m_visited;
};

} // namespace

std::string unreadableFolderMessage(const UnreadableFolder &folder)
{
    const char *verb = folder.step == UnreadableFolder::Step::Open ? "open" : "read";
    return std::string("Cannot ") + verb + " folder \"" + fullPath(folder.path) + "\". " +
           systemErrorText(folder.errorCode);
}

SourceListing listSources(const std::vector<std::string> &sources, const std::string &outputFolder, Scan scan)
{
    SourceListing listing;
    TreeScan tree(listing, scan);
    for (const std::string &source : sources) {
        struct stat info {};
        if (::stat(source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            listing.entries.push_back({source, outputFolder});
            continue;
        }
        const std::string path = withoutTrailingSlash(source);
        UniqueFd fd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) {
            tree.unreadable(path, errno, UnreadableFolder::Step::Open);
            continue;
        }
        tree.restart();
        tree.folder(std::move(fd), path, outputFolder);
    }
    return listing;
}
