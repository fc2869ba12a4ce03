// inotify over the hot folder's folders, with a scan of their own for the polled ones and after an overflow.
#include "cli/WatchFolders.h"

#include "cli/Readable.h"

#include "platform/Descriptors.h"
#include "platform/DiskKind.h"
#include "platform/Exceptions.h"
#include "platform/Folders.h"
#include "platform/Inotify.h"
#include "platform/SetAside.h"
#include "platform/TrashFolders.h"
#include "sourcelist/BitmapName.h"
#include "sourcelist/FindBmpFiles.h"
#include "sourcelist/SourceList.h"

#include <sys/inotify.h>

#include <cerrno>
#include <cstdio>

namespace {

// A bitmap's last close after writing and its arrival by rename say that it may be whole; its deletion
// and its move away that its name is free. A folder moved away or deleted ends its watch (IN_IGNORED).
// A bitmap made by a link (`ln`, `ln -s`, `cp -l`) has no close: its creation tells it.
constexpr std::uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
constexpr std::uint32_t kFolderEvents = IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// The folder's JPEG folder below its parent's, as the tree scan names it.
std::string subOutput(const std::string &outputFolder, const std::string &name)
{
    return outputFolder == "/" ? "/" + name : outputFolder + "/" + name;
}

// The path of a folder text, which is the path with its "/", or "/" for the root.
std::string pathOf(const std::string &text)
{
    return text == "/" ? text : text.substr(0, text.size() - 1);
}

// A name made whole by a link: a symbolic link to a regular file, or a file with a name elsewhere already. A
// file made by a writer has one name and is told again at its close.
bool arrivedByLink(const std::string &path)
{
    const Examination entry = examine(path, Links::DoNotFollow);
    if (entry.error == 0 && S_ISLNK(entry.mode)) return examine(path, Links::Follow).regular();
    return entry.regular() && entry.links > 1;
}

} // namespace

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return counted(std::string(text), "second", "seconds");
}

FolderWatch::FolderWatch(Scan scan, double pollSeconds, Say say)
    : m_scan(scan), m_pollSeconds(pollSeconds), m_say(std::move(say))
{
    Descriptor started = startInotify();
    m_inotify = std::move(started.fd);
    if (!m_inotify)
        m_say("kelvor-convert: cannot watch folders (" + systemErrorText(started.error) +
              "); every folder is polled every " + secondsText(m_pollSeconds));
}

void FolderWatch::add(const std::string &path, const std::string &outputFolder,
                      std::vector<FolderEvent> *events)
{
    const std::string text = path == "/" ? path : path + "/";
    addTree(text, outputFolder, true, false, events);
    // Gone since the run's check: looked for again as a folder that went later is.
    if (!m_folders.contains(text)) m_missing.push_back({text, outputFolder});
}

void FolderWatch::addTree(const std::string &text, const std::string &outputFolder, bool source,
                          bool parentPolled, std::vector<FolderEvent> *events)
{
    // Depth first over a stack instead of recursion, so that no depth exhausts the stack.
    std::vector<Pending> pending{{text, outputFolder, parentPolled}};
    while (!pending.empty()) {
        const Pending folder = std::move(pending.back());
        pending.pop_back();
        addOne(folder, source, events, pending);
        source = false;
    }
}

void FolderWatch::addOne(const Pending &folder, bool source, std::vector<FolderEvent> *events,
                         std::vector<Pending> &pending)
{
    if (m_folders.contains(folder.text)) return;
    const std::string path = pathOf(folder.text);
    // A SOURCE may be a link to a folder; inside, links to folders are not followed, as in the scan.
    const Descriptor opened = openFolder(path, source ? Links::Follow : Links::DoNotFollow);
    if (!opened.fd) {
        // A SOURCE that cannot be read is named by the run's own scan; one made later is named here.
        const UnreadableFolder unreadable{path, opened.error};
        if (!source && unreadable.errorCode != ENOENT)
            m_say("kelvor-convert: " + path + ": " + withClosingDot(unreadableFolderMessage(unreadable)));
        return;
    }
    bool polled = false;
    // Where a change made by another machine, or by the server of a FUSE disk, reaches no inotify watch.
    if (const char *kind = diskKindName(diskKindOf(opened.fd.get()))) {
        polled = true;
        if (!folder.parentPolled)
            m_say("kelvor-convert: " + path + ": on a " + kind +
                  " disk, where changes made elsewhere reach no watch; polled every " +
                  secondsText(m_pollSeconds));
    }
    // Watched before it is read: a file that arrives meanwhile is read or told, and maybe both.
    const int watch = watchFolder(path, polled);
    m_folders[folder.text] = {folder.outputFolder, examine(opened.fd.get()).identity, watch, polled, source};
    if (source) m_sourceTexts.insert(folder.text);
    if (watch >= 0) {
        // The kernel hands an inode's watch back to each add: the folder may be known under another path.
        std::vector<std::string> &texts = m_byWatch[watch];
        std::erase(texts, folder.text);
        texts.push_back(folder.text);
    }
    VectorSourceList found;
    std::vector<std::string> subFolders;
    FindBmpFilesIn(opened.fd.get(), folder.text, found, m_scan == Scan::Recursive ? &subFolders : nullptr);
    if (events)
        for (const std::string &file : found.entries())
            events->push_back({FolderEvent::Kind::Found, {file, folder.outputFolder}});
    for (const std::string &name : subFolders)
        pending.push_back({folder.text + name + "/", subOutput(folder.outputFolder, name), polled});
}

int FolderWatch::watchFolder(const std::string &path, bool &polled)
{
    if (!m_inotify) {
        polled = true;
        return -1;
    }
    const std::uint32_t mask = kFileEvents | kFolderEvents;
    const AddedWatch added = addWatch(m_inotify.get(), path, mask);
    if (added.watch >= 0) return added.watch;
    const int error = added.error;
    if (!polled) {
        // Not a gap without a word: the folder is polled instead, and the message says how to watch it.
        if (error != ENOSPC)
            m_say("kelvor-convert: " + path + ": cannot watch (" + systemErrorText(error) +
                  "); polled every " + secondsText(m_pollSeconds));
        else if (!m_outOfWatchesSaid)
            m_say(
                "kelvor-convert: " + path +
                ": no inotify watch left (the limit is sysctl fs.inotify.max_user_watches); this folder and "
                "every further one without a watch are polled every " +
                secondsText(m_pollSeconds) + "; raise the limit to watch them");
    }
    if (error == ENOSPC) m_outOfWatchesSaid = true;
    polled = true;
    return -1;
}

bool FolderWatch::read(std::vector<FolderEvent> &events)
{
    if (!m_inotify) return true;
    bool whole = true;
    alignas(inotify_event) char buffer[64 * 1024];
    // A bounded number of reads, so that a steady stream of events cannot hold off the batches.
    for (int reads = 0; reads < 64; ++reads) {
        const Transfer got = readSome(m_inotify.get(), buffer, sizeof buffer);
        if (got.error != 0 || got.bytes == 0) break;
        for (std::size_t at = 0; at < got.bytes;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                whole = false;
            else
                take(*event, events);
            at += sizeof(inotify_event) + event->len;
        }
    }
    return whole;
}

void FolderWatch::take(const inotify_event &event, std::vector<FolderEvent> &events)
{
    const auto known = m_byWatch.find(event.wd);
    if (known == m_byWatch.end()) return;
    if (event.mask & (IN_IGNORED | IN_MOVE_SELF)) return takeWatchEnd(event);
    if (event.len == 0) return;
    const std::string text = known->second.back();
    const auto folder = m_folders.find(text);
    if (folder == m_folders.end()) return;
    if (event.mask & IN_ISDIR) return takeFolderEvent(event, text, events);
    const std::string name = event.name;
    if (!hasBitmapName(name)) return;
    const Sighting file{text + name, folder->second.outputFolder};
    if (event.mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) events.push_back({FolderEvent::Kind::Written, file});
    if (event.mask & (IN_DELETE | IN_MOVED_FROM)) events.push_back({FolderEvent::Kind::Gone, file});
    // Made whole at once, with no writer's close to come: taken once it stays the same, as a scan's find.
    if ((event.mask & IN_CREATE) && arrivedByLink(file.path))
        events.push_back({FolderEvent::Kind::Found, file});
}

void FolderWatch::takeFolderEvent(const inotify_event &event, const std::string &text,
                                  std::vector<FolderEvent> &events)
{
    const std::string name = event.name;
    if (name == kSetAsideFolder) return; // a deleting run's own, never a sub-folder of the tree
    if (event.mask & (IN_MOVED_FROM | IN_DELETE)) removeTree(text + name + "/");
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && m_scan == Scan::Recursive && !isTrash(text, name)) {
        const Folder &folder = m_folders.at(text);
        addTree(text + name + "/", subOutput(folder.outputFolder, name), false, folder.polled, &events);
    }
}

// Deleted, unmounted or moved: each path of the folder that no longer names it is taken out, and a SOURCE
// among them looked for again. A path that the move itself gave it, known already (it was moved into a
// watched tree), keeps the kernel's watch.
void FolderWatch::takeWatchEnd(const inotify_event &event)
{
    const bool dropped = (event.mask & IN_IGNORED) != 0;
    const std::vector<std::string> texts = m_byWatch.at(event.wd);
    for (const std::string &text : texts) {
        const auto folder = m_folders.find(text);
        if (folder == m_folders.end() || (!dropped && stillNamed(text, folder->second))) continue;
        removeTree(text, dropped ? event.wd : -1);
    }
}

bool FolderWatch::stillNamed(const std::string &text, const Folder &folder) const
{
    const Examination now = examine(pathOf(text), folder.source ? Links::Follow : Links::DoNotFollow);
    return now.folder() && now.identity.sameFile(folder.identity);
}

// A folder made in a watched one is left alone as the scans leave it, a Trash made by this run's --trash
// above all: its files would be converted and trashed again, without end.
bool FolderWatch::isTrash(const std::string &text, const std::string &name) const
{
    const Descriptor parent = openFolder(pathOf(text), Links::Follow);
    return parent.fd && TrashFolders().isTrash(parent.fd.get(), name.c_str(), 0);
}

void FolderWatch::removeTree(const std::string &text, int dropped)
{
    // Texts end in "/", so those that begin with `text` are the folder and the folders below it.
    for (auto it = m_folders.lower_bound(text); it != m_folders.end() && it->first.starts_with(text);) {
        if (it->second.watch >= 0) forgetWatch(it->second.watch, it->first, it->second.watch == dropped);
        if (it->second.source) {
            m_say("kelvor-convert: " + pathOf(it->first) + ": gone; watched again once it is back");
            m_missing.push_back({it->first, it->second.outputFolder});
            m_sourceTexts.erase(it->first);
        }
        it = m_folders.erase(it);
    }
}

void FolderWatch::forgetWatch(int watch, const std::string &text, bool dropped)
{
    const auto known = m_byWatch.find(watch);
    if (known == m_byWatch.end()) return;
    std::erase(known->second, text);
    if (!known->second.empty()) return; // the same folder at another path keeps it
    if (!dropped) removeWatch(m_inotify.get(), watch);
    m_byWatch.erase(known);
}

void FolderWatch::lookAgain(std::vector<FolderEvent> &events)
{
    // Replaced with no word to its watch: a disk mounted over it, a folder swapped on a polled disk.
    std::vector<std::string> replaced;
    for (const std::string &text : m_sourceTexts)
        if (!stillNamed(text, m_folders.at(text))) replaced.push_back(text);
    for (const std::string &text : replaced)
        removeTree(text);
    std::erase_if(m_missing, [&](const Missing &folder) { return cameBack(folder, events); });
}

bool FolderWatch::cameBack(const Missing &folder, std::vector<FolderEvent> &events)
{
    addTree(folder.text, folder.outputFolder, true, false, &events);
    if (!m_folders.contains(folder.text)) return false;
    m_say("kelvor-convert: " + pathOf(folder.text) + ": there again; watched");
    return true;
}

void FolderWatch::sweep(Which which, std::vector<FolderEvent> &events)
{
    std::vector<std::string> texts;
    for (const auto &[text, folder] : m_folders)
        if (which == Which::All || folder.polled) texts.push_back(text);
    for (const std::string &text : texts) {
        const auto folder = m_folders.find(text);
        if (folder == m_folders.end()) continue; // taken out with a folder above it
        const Folder found = folder->second;
        const std::string path = pathOf(text);
        const Descriptor opened = openFolder(path, found.source ? Links::Follow : Links::DoNotFollow);
        if (!opened.fd) {
            // A sub-folder that no longer is one (a watched one would have told) is forgotten.
            if (!found.source && (opened.error == ENOENT || opened.error == ENOTDIR || opened.error == ELOOP))
                removeTree(text);
            continue;
        }
        VectorSourceList files;
        std::vector<std::string> subFolders;
        FindBmpFilesIn(opened.fd.get(), text, files, m_scan == Scan::Recursive ? &subFolders : nullptr);
        for (const std::string &file : files.entries())
            events.push_back({FolderEvent::Kind::Found, {file, found.outputFolder}});
        // A sub-folder made while the events were lost, or on a polled disk.
        for (const std::string &name : subFolders)
            addTree(text + name + "/", subOutput(found.outputFolder, name), false, found.polled, &events);
    }
}

bool FolderWatch::polls() const
{
    for (const auto &[text, folder] : m_folders)
        if (folder.polled) return true;
    return false;
}
