// The hot folder's settle rule: which arrived bitmaps are whole and due, and which were dealt with already.
#pragma once

#include "platform/Files.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A bitmap the watch has seen: written and closed, moved in, or found by a scan of its folder.
struct Sighting {
    std::string path;
    std::string outputFolder; // where its JPEG goes
};

// A sighting that is due, with its identity as it settled.
struct Settled {
    Sighting file;
    FileIdentity identity;
    bool endedEarly = false; // its pixel data ended early still after the quiet time: taken as it is
};

class Arrivals {
public:
    using Clock = std::chrono::steady_clock;
    // What the path holds now, following a link; nothing when there is nothing there.
    using Examine = std::function<std::optional<FileIdentity>(const std::string &path)>;
    // False when the path's bitmap has all its headers and its pixel data end early: more may come.
    using Whole = std::function<bool(const std::string &path)>;

    // A file whose pixel data end early once it settled is held until it stayed the same for `quiet`,
    // counted from its last change, or until a close starts its settle time again.
    Arrivals(Clock::duration settle, Clock::duration quiet, Examine examine, Whole whole);

    // Written: closed after writing or moved in; Found: met by a scan of its folder.
    enum class Seen { Written, Found };

    // The file is watched until it settles; one being watched that is written again starts its settle time
    // again. A file that is still as it was dealt with (remembered) is not taken again.
    void sighted(const Sighting &file, Seen seen, Clock::time_point now);
    // Its name is gone (deleted, moved away): nothing is watched or remembered under it.
    void gone(const std::string &path);
    // Dealt with in this state (converted, skipped, failed or kept): it is not taken again until it changes.
    void remember(const std::string &path, const FileIdentity &identity);
    // Taken again without a settle time: a file that a batch could not finish with.
    void retake(const Settled &file);

    // The files whose size and modification time stayed the same for the settle time by `now` (for a held
    // one, the quiet time), each examined again now, in the order they were first seen; they are no longer
    // watched.
    std::vector<Settled> due(Clock::time_point now);

    bool waiting() const { return !m_watched.empty(); }

private:
    struct Watched {
        std::string outputFolder;
        FileIdentity identity;
        Clock::time_point since; // when it was first seen as it is now
        std::uint64_t order = 0;
        bool held = false; // its pixel data ended early once it settled
    };

    const Clock::duration m_settle;
    const Clock::duration m_quiet;
    const Examine m_examine;
    const Whole m_whole;
    std::map<std::string, Watched> m_watched;
    std::map<std::string, FileIdentity> m_remembered;
    std::uint64_t m_next = 0;
};
