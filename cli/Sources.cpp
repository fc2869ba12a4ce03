// The SOURCE arguments, through the same folder scan as the window's source-folder button.
#include "cli/Sources.h"

#include "platform/Descriptors.h"
#include "platform/Exceptions.h"
#include "platform/FolderHandle.h"
#include "platform/Folders.h"
#include "platform/Paths.h"
#include "platform/Spread.h"
#include "platform/UniqueFd.h"
#include "sourcelist/FindBmpFiles.h"
#include "sourcelist/FolderEntries.h"
#include "sourcelist/SourceList.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <set>
#include <utility>

namespace {

// How many of the deepest levels on the stack keep their folder open, besides the SOURCE's: a tree as
// deep as most is walked with each folder opened once; in a deeper one, a level whose folder was closed
// opens it again on the way back.
constexpr std::size_t kOpenLevels = 8;

// `folder` cut to `length`, then "/" and `name`; "/" + "a" is "/a".
void replaceLastName(std::string &folder, std::size_t length, const std::string &name)
{
    folder.resize(length);
    if (folder != "/") folder += '/';
    folder += name;
}

// The path of a folder text, which is the path with its "/", or "/" for the root.
std::string pathOf(const std::string &text)
{
    return text == "/" ? text : text.substr(0, text.size() - 1);
}

// The folder `name` in `parent`, when it is the very folder `expected` (device and inode); else no
// descriptor and the errno value, ENOENT where another folder took the name, as fts says it.
Descriptor openSameFolder(int parent, const std::string &name, const FileIdentity &expected)
{
    Descriptor opened = openFolderAt(parent, name);
    if (!opened.fd) return opened;
    const Examination found = examine(opened.fd.get());
    if (found.error != 0) return {UniqueFd(), found.error};
    if (found.identity.sameFile(expected)) return opened;
    return {UniqueFd(), ENOENT};
}

// A folder's bitmaps as the scan finds them, to be put in name order before they are listed.
class FoundPaths final : public SourceList {
public:
    int count() const override { return static_cast<int>(m_paths.size()); }
    void append(const std::string &path) override { m_paths.push_back(path); }
    int selectedIndex() const override { return -1; }
    void removeSelected() override {}
    void clear() override { m_paths.clear(); }
    std::vector<std::string> &paths() { return m_paths; }

protected:
    std::string entryAt(int index) const override { return m_paths[static_cast<std::size_t>(index)]; }

private:
    std::vector<std::string> m_paths;
};

// The file system yields names in an order of its own (a hash, the order of creation); ls, file managers and
// other converters show them by name. Bytes are compared, as with LC_ALL=C: the order is the same in every
// locale, and names that are not text keep a place.
void sortByName(std::vector<std::string> &names)
{
    std::sort(names.begin(), names.end());
}

// How far the look for bitmaps below a folder goes, at most: a hint must not cost what a run does, and a tree
// of scans is rarely deeper than a year, a month and a day.
constexpr int kHintDepth = 8;
constexpr int kHintFolders = 4096;

// Whether a bitmap lies in the open folder `fd` or below it, within `depth` levels of sub-folders and the
// `folders` still to be looked into. Looks only: nothing set aside is put back, no failure is reported.
bool holdsBitmaps(int fd, int depth, int &folders)
{
    const FolderStream stream = folderStream(fd);
    if (!stream.dir) return false;
    bool found = false;
    std::vector<std::string> subFolders;
    readFolderEntries(stream.dir.get(), SubFolders::Yield, [&](const char *name, FoundKind kind) {
        if (kind == FoundKind::Bitmap)
            found = true;
        else if (!found)
            subFolders.emplace_back(name);
    });
    if (found) return true;
    if (depth == 0) return false;
    for (const std::string &name : subFolders) {
        if (--folders < 0) return false;
        const Descriptor sub = openFolderAt(fd, name);
        if (sub.fd && holdsBitmaps(sub.fd.get(), depth - 1, folders)) return true;
    }
    return false;
}

// The tree of one SOURCE at a time, walked depth first over a stack of levels instead of recursion, so that
// no depth exhausts the stack, and with a bounded number of folders open (kOpenLevels), so that no depth
// exhausts the descriptors: a level further down keeps only its identity, its place in the path and the
// names of its sub-folders still to walk.
class TreeScan {
public:
    TreeScan(SourceListing &listing, Scan scan) : m_listing(listing), m_scan(scan) {}

    // `fd` is the folder `path`, open.
    void source(UniqueFd fd, const std::string &path, const std::string &outputFolder)
    {
        m_visited.clear();
        m_text = path == "/" ? path : path + "/";
        m_output = outputFolder;
        enter(std::move(fd), path);
        while (!m_levels.empty()) {
            Level &top = m_levels.back();
            if (top.next == top.subFolders.size()) {
                leave();
                continue;
            }
            const std::string &name = top.subFolders[top.next++];
            m_text.resize(top.textLength);
            m_text.append(name).push_back('/');
            replaceLastName(m_output, top.outputLength, name);
            // Relative to its parent, so that no path longer than one name is opened, and never through a
            // link: a folder swapped for a link since it was read is not entered either.
            Descriptor sub = openFolderAt(top.fd.get(), name);
            if (!sub.fd) {
                unreadable(pathOf(m_text), sub.error, UnreadableFolder::Step::Open);
                continue;
            }
            enter(std::move(sub.fd), name);
        }
    }

    void unreadable(const std::string &path, int errorCode, UnreadableFolder::Step step)
    {
        m_listing.unreadable.push_back({path, errorCode, step});
    }

private:
    struct Level {
        UniqueFd fd; // closed while kOpenLevels deeper levels are on the stack, except the SOURCE's
        FileIdentity identity;
        std::shared_ptr<const FolderHandle> handle; // through which its bitmaps are reached
        std::size_t textLength = 0;                 // of m_text and m_output at this level
        std::size_t outputLength = 0;
        std::vector<std::string> subFolders;
        std::size_t next = 0; // the sub-folder to walk next; the one before it is the next level down
    };

    // Lists the folder of m_text, open as `fd` (`name` in the level above, or the SOURCE's path), into
    // m_output, and puts it on the stack when it has sub-folders to walk.
    void enter(UniqueFd fd, const std::string &name)
    {
        // A folder reached twice (through a bind mount, or named twice below one SOURCE) is scanned once per
        // SOURCE: nothing can make the scan go round.
        const Examination examined = examine(fd.get());
        if (examined.error != 0)
            return unreadable(pathOf(m_text), examined.error, UnreadableFolder::Step::Open);
        const FileIdentity &identity = examined.identity;
        if (!m_visited.insert({identity.device, identity.inode}).second) return;

        FoundPaths found;
        std::vector<std::string> subFolders;
        const int failed =
            FindBmpFilesIn(fd.get(), m_text, found, m_scan == Scan::Recursive ? &subFolders : nullptr);
        // The paths share the folder's text, so they sort as their names do.
        sortByName(found.paths());
        sortByName(subFolders);
        // Only a folder with bitmaps keeps a descriptor of its own for them; its parents are reached by name.
        UniqueFd held = found.paths().empty() ? UniqueFd() : duplicate(fd.get()).fd;
        auto handle = m_levels.empty()
                          ? FolderHandle::first(name, identity, std::move(held))
                          : FolderHandle::below(m_levels.back().handle, name, identity, std::move(held));
        const FolderPath output(m_output, handle);
        for (std::string &file : found.paths())
            m_listing.entries.push_back({std::move(file), output});
        if (failed != 0) return unreadable(pathOf(m_text), failed, UnreadableFolder::Step::Read);
        if (subFolders.empty()) return;
        m_levels.push_back({std::move(fd), identity, std::move(handle), m_text.size(), m_output.size(),
                            std::move(subFolders)});
        if (m_levels.size() > kOpenLevels + 1) m_levels[m_levels.size() - 1 - kOpenLevels].fd.close();
    }

    // Takes the top level off the stack; the level it returns to is open again.
    void leave()
    {
        const UniqueFd child = std::move(m_levels.back().fd);
        m_levels.pop_back();
        if (m_levels.empty() || m_levels.back().fd) return;
        // As fts climbs back: ".." of the folder just left, which is the level's folder also where it was
        // moved meanwhile, unless the folder just left was itself moved out of it.
        m_levels.back().fd = openSameFolder(child.get(), "..", m_levels.back().identity).fd;
        if (!m_levels.back().fd) reopenFromSource();
    }

    // Opens the levels again by their names from the SOURCE's down, each checked to be the folder that was
    // read there. A level no longer found there is reported and left with the levels below it; the walk
    // goes on from the level above it.
    void reopenFromSource()
    {
        UniqueFd fd;
        for (std::size_t i = 1; i < m_levels.size(); ++i) {
            const Level &parent = m_levels[i - 1];
            Descriptor next = openSameFolder(i == 1 ? parent.fd.get() : fd.get(),
                                             parent.subFolders[parent.next - 1], m_levels[i].identity);
            if (!next.fd) {
                unreadable(pathOf(m_text.substr(0, m_levels[i].textLength)), next.error,
                           UnreadableFolder::Step::Open);
                m_levels.erase(m_levels.begin() + static_cast<std::ptrdiff_t>(i), m_levels.end());
                break;
            }
            fd = std::move(next.fd);
        }
        if (fd) m_levels.back().fd = std::move(fd);
    }

    SourceListing &m_listing;
    const Scan m_scan;
    std::set<std::pair<dev_t, ino_t>> m_visited;
    std::vector<Level> m_levels;
    // The folder text of the folder walked last and its JPEGs' folder, each cut back to a level's length
    // and extended by a name on the way down, so that no level copies a path.
    std::string m_text;
    std::string m_output;
};

} // namespace

std::string unreadableFolderMessage(const UnreadableFolder &folder)
{
    const char *verb = folder.step == UnreadableFolder::Step::Open ? "open" : "read";
    return std::string("Cannot ") + verb + " folder \"" + fullPath(folder.path) + "\". " +
           systemErrorText(folder.errorCode);
}

SourceListing listSources(std::vector<std::string> sources, const std::string &outputFolder, Scan scan,
                          int threads)
{
    SourceListing listing;
    listing.entries.reserve(sources.size()); // exact for a list of files, the common large case
    const FolderPath root(outputFolder);
    TreeScan tree(listing, scan);
    std::vector<char> folder(sources.size()); // a byte each, so that threads set their own apart
    spreadOver(sources.size(), threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            folder[i] = examine(sources[i], Links::Follow).folder() ? 1 : 0;
    });
    for (std::size_t i = 0; i < sources.size(); ++i) {
        std::string &source = sources[i];
        if (folder[i] == 0) {
            listing.entries.push_back({std::move(source), root});
            continue;
        }
        const std::string path = withoutTrailingSlash(source);
        Descriptor opened = openFolder(source, Links::Follow);
        if (!opened.fd) {
            tree.unreadable(path, opened.error, UnreadableFolder::Step::Open);
            continue;
        }
        const std::size_t listedBefore = listing.entries.size();
        const std::size_t failedBefore = listing.unreadable.size();
        const Descriptor kept =
            scan == Scan::TopLevel ? duplicate(opened.fd.get()) : Descriptor{UniqueFd(), 0};
        tree.source(std::move(opened.fd), path, outputFolder);
        int folders = kHintFolders;
        if (kept.fd && listing.entries.size() == listedBefore && listing.unreadable.size() == failedBefore &&
            holdsBitmaps(kept.fd.get(), kHintDepth, folders))
            listing.bitmapsOnlyBelow.push_back(path);
    }
    return listing;
}
