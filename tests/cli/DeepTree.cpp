// openat, mkdirat and unlinkat: no path longer than one name is ever handed to the system.
#include "tests/cli/DeepTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Lists a folder's entries by name, leaving out "." and "..". The descriptor is duplicated because
// closedir closes the one fdopendir took, and the caller's fd must stay open.
std::vector<std::string> namesIn(int fd)
{
    std::vector<std::string> names;
    if (DIR *dir = ::fdopendir(::dup(fd))) {
        while (const dirent *entry = ::readdir(dir)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names.push_back(entryName);
        }
        ::closedir(dir);
    }
    return names;
}

// Anything that does not open as a folder, without following links, is unlinked as a file. A
// folder has its children removed first and is then removed with AT_REMOVEDIR, which needs it
// empty. One descriptor stays open per level of depth while the levels below it are removed.
void removeBelow(int parent, const std::string &name)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name.c_str(), 0);
        return;
    }
    const std::vector<std::string> names = namesIn(fd);
    for (const std::string &entryName : names)
        removeBelow(fd, entryName);
    ::close(fd);
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// An entry that does not open as a folder counts 1 when its name ends in `ending`. A folder counts
// the sum over its entries.
int countBelow(int parent, const std::string &name, const std::string &ending)
{
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return name.ends_with(ending) ? 1 : 0;
    int count = 0;
    const std::vector<std::string> names = namesIn(fd);
    for (const std::string &entryName : names)
        count += countBelow(fd, entryName, ending);
    ::close(fd);
    return count;
}

// Splits `path` at its last slash into the parent folder, which is opened, and the last name,
// which goes out through `name`. A slash at index 0 means the parent is "/".
int openParentOf(const std::string &path, std::string &name)
{
    const std::size_t slash = path.rfind('/');
    name = path.substr(slash + 1);
    return ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

// Each name is padded to `nameLength`. For example, level 3 with length 20 gives "3-" plus 14 'f'
// plus ".bmp", and "3-" plus 18 'd'. `nameLength` must cover the tag plus 4 at every level.
std::vector<std::string> buildDeepTree(const std::string &root, int levels, std::size_t nameLength,
                                       const std::vector<std::uint8_t> &bytes)
{
    std::vector<std::string> files;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + root);
    std::string path = root;
    for (int level = 0; level < levels; ++level) {
        const std::string tag = std::to_string(level) + "-";
        const std::string file = tag + std::string(nameLength - tag.size() - 4, 'f') + ".bmp";
        const std::string folder = tag + std::string(nameLength - tag.size(), 'd');
        const int out = ::openat(fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool written =
            out >= 0 && ::write(out, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (out >= 0) ::close(out);
        // The next folder is made only once the file is fully written. The parent's descriptor is
        // closed either way before a failure throws.
        const int sub = written && ::mkdirat(fd, folder.c_str(), 0755) == 0
                            ? ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                            : -1;
        ::close(fd);
        if (sub < 0) throw std::runtime_error("cannot build the tree at level " + std::to_string(level));
        // The full path is recorded for naming only, since deep paths run past what the system
        // opens.
        files.push_back(path + "/" + file);
        fd = sub;
        path += "/" + folder;
    }
    ::close(fd);
    return files;
}

// A parent that cannot be opened leaves nothing to remove, so this returns quietly.
void removeDeepTree(const std::string &path)
{
    std::string name;
    const int fd = openParentOf(path, name);
    if (fd < 0) return;
    removeBelow(fd, name);
    ::close(fd);
}

int countDeepFiles(const std::string &path, const std::string &ending)
{
    std::string name;
    const int fd = openParentOf(path, name);
    if (fd < 0) return 0;
    const int count = countBelow(fd, name, ending);
    ::close(fd);
    return count;
}
