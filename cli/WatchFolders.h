// The hot folder's folders: watched through inotify, and polled where inotify cannot see (network and
// FUSE disks) or where the system has no watch left.
#pragma once

#include "cli/Sources.h"
#include "cli/WatchArrivals.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"

#include <sys/inotify.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

// Seconds as the watch's lines write them: "10 seconds", "1 second".
std::string secondsText(double seconds);

// What the watch has learnt of a bitmap, in the order it happened.
struct FolderEvent {
    enum class Kind { Written, Found, Gone };
    Kind kind = Kind::Written;
    Sighting file;
};

class FolderWatch {
public:
    using Say = std::function<void(const std::string &line)>;

    // `pollSeconds` is only said, in the lines that tell which folders are polled.
    FolderWatch(Scan scan, double pollSeconds, Say say);

    // Watches the SOURCE folder `path` and, with Scan::Recursive, its sub-folders, each before it is read,
    // so that nothing written meanwhile is missed. With `events`, the bitmaps they hold are told as Found.
    void add(const std::string &path, const std::string &outputFolder, std::vector<FolderEvent> *events);

    // The inotify descriptor to wait on; -1 when the system gave none (then every folder is polled).
    int descriptor() const { return m_inotify.get(); }
    // Reads what the system has queued, without waiting; returns false after an overflow of its queue,
    // when every folder must be scanned again.
    bool read(std::vector<FolderEvent> &events);

    enum class Which { All, Polled };
    // Reads the folders again (with Scan::Recursive, taking in sub-folders not watched yet) and tells
    // every bitmap they hold as Found.
    void sweep(Which which, std::vector<FolderEvent> &events);

    // Looks at the paths of the SOURCE folders: one that is gone or no longer names the folder watched (it
    // was replaced, or a disk was mounted over it) is taken out; one that is there again is watched again,
    // its bitmaps told as Found. Each is said.
    void lookAgain(std::vector<FolderEvent> &events);

    bool polls() const;
    std::size_t count() const { return m_folders.size(); }
    // The SOURCE folders watched now, and those gone that are looked for.
    std::size_t sources() const { return m_sourceTexts.size(); }
    std::size_t missing() const { return m_missing.size(); }

private:
    struct Folder {
        std::string outputFolder;
        FileIdentity identity; // of the folder its path named when it was added
        int watch = -1;        // the inotify watch, -1 for none
        bool polled = false;   // inotify cannot see all of its changes
        bool source = false;   // a SOURCE folder, looked for again when it goes
    };

    // A SOURCE folder whose path names nothing watched now.
    struct Missing {
        std::string text;
        std::string outputFolder;
    };

    // A folder still to add: its text, its JPEG folder, and whether its parent is polled.
    struct Pending {
        std::string text;
        std::string outputFolder;
        bool parentPolled = false;
    };

    void addTree(const std::string &text, const std::string &outputFolder, bool source, bool parentPolled,
                 std::vector<FolderEvent> *events);
    void addOne(const Pending &folder, bool source, std::vector<FolderEvent> *events,
                std::vector<Pending> &pending);
    int watchFolder(const std::string &path, bool &polled);
    void take(const inotify_event &event, std::vector<FolderEvent> &events);
    void takeFolderEvent(const inotify_event &event, const std::string &text,
                         std::vector<FolderEvent> &events);
    void takeWatchEnd(const inotify_event &event);
    // `dropped`: the watch the kernel has ended already, which is not removed again.
    void removeTree(const std::string &text, int dropped = -1);
    void forgetWatch(int watch, const std::string &text, bool dropped);
    bool stillNamed(const std::string &text, const Folder &folder) const;
    bool cameBack(const Missing &folder, std::vector<FolderEvent> &events);
    bool isTrash(const std::string &text, const std::string &name) const;

    const Scan m_scan;
    const double m_pollSeconds;
    const Say m_say;
    UniqueFd m_inotify;
    bool m_outOfWatchesSaid = false;
    // Each folder by its text, the path with its "/" as the scan writes it, so that its bitmaps have the
    // very paths the scan gives them.
    std::map<std::string, Folder> m_folders;
    // The texts of each watch: a folder met under two paths (moved while the events were lost, or moved into
    // a watched tree) has one watch, the kernel's, which is removed only when no path of it is left. The
    // last is the path it was met under last, which its events are told under.
    std::unordered_map<int, std::vector<std::string>> m_byWatch;
    std::vector<Missing> m_missing;
    std::set<std::string> m_sourceTexts; // of the SOURCE folders watched now
};
