// The SOURCE arguments, through the same folder scan as the window's source-folder button.
#include "cli/Sources.h"

#include "sourcelist/FindBmpFiles.h"
#include "sourcelist/SourceList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <utility>

namespace {

struct DirCloser {
    void operator()(DIR *dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// "/" + "a.bmp" is "/a.bmp", any other folder gains one "/".
std::string folderPrefix(const std::string &folder)
{
    return folder == "/" ? folder : folder + "/";
}

class TreeScan {
public:
    TreeScan(std::vector<ListedSource> &listed, Scan scan) : m_listed(listed), m_scan(scan) {}

    void folder(const std::string &path, const std::string &outputFolder)
    {
        // A folder reached twice (through a bind mount, or named twice below one SOURCE) is scanned once per
        // SOURCE: nothing can make the scan go round.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !m_visited.insert({info.st_dev, info.st_ino}).second) return;

        VectorSourceList found;
        FindBmpFiles(folderPrefix(path), found);
        for (const std::string &file : found.entries())
            m_listed.push_back({file, outputFolder});
        if (m_scan != Scan::Recursive) return;

        std::vector<std::string> subFolders;
        {
            const DirHandle dir(::opendir(path.c_str()));
            if (!dir) return;
            while (const dirent *entry = ::readdir(dir.get())) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                struct stat sub {};
                // lstat: a link to a folder is not followed.
                if (::lstat((folderPrefix(path) + name).c_str(), &sub) == 0 && S_ISDIR(sub.st_mode))
                    subFolders.push_back(name);
            }
        }
        for (const std::string &name : subFolders)
            folder(folderPrefix(path) + name, folderPrefix(outputFolder) + name);
    }

    void restart() { m_visited.clear(); }

private:
    std::vector<ListedSource> &m_listed;
    const Scan m_scan;
    std::set<std::pair<dev_t, ino_t>> m_visited;
};

} // namespace

std::string withoutTrailingSlash(const std::string &folder)
{
    std::string text = folder;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::vector<ListedSource> listSources(const std::vector<std::string> &sources,
                                      const std::string &outputFolder, Scan scan)
{
    std::vector<ListedSource> listed;
    TreeScan tree(listed, scan);
    for (const std::string &source : sources) {
        struct stat info {};
        if (::stat(source.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            tree.restart();
            tree.folder(withoutTrailingSlash(source), outputFolder);
        } else {
            listed.push_back({source, outputFolder});
        }
    }
    return listed;
}
