// kelvor-convert --watch started over a source folder of a test, with the means to wait for what it does.
#pragma once

#include "tests/cli/ToolRun.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Waits until `done` holds, looking every few milliseconds, at most `limit`; returns whether it held.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A bitmap of a picture of its own: `variant` changes every pixel, never the size.
std::vector<std::uint8_t> watchBitmap(int width, int height, int variant = 0);
// The JPEG that a run without --watch writes for these bitmap bytes.
std::vector<std::uint8_t> jpegOfOneRun(const std::vector<std::uint8_t> &bitmap,
                                       const std::vector<std::string> &options = {});

// Writes the file with one open and one close, as a scanner drops it.
void dropFile(const std::string &path, const std::vector<std::uint8_t> &bytes);

// Queues more events in `folder` than the system's queue of inotify events holds
// (fs.inotify.max_queued_events, read, never set): a file renamed to and fro. False where that limit is too
// high to reach in a test.
bool overflowEventQueue(const std::string &folder);

struct WatchSetup {
    std::vector<std::string> options; // before -o OUT, beside --watch, -v and --log
    std::vector<std::string> wrapper; // a program that runs the shell that runs the tool (unshare ...)
    std::string before;               // shell commands run first, in the wrapper's setting
    std::string source;               // the folder watched; empty: SRC of the test's folder
};

class WatchedFolder {
public:
    WatchedFolder();
    ~WatchedFolder();

    const std::string &src() const { return m_src; }
    const std::string &out() const { return m_out; }
    std::string file(const std::string &name) const { return m_temp.file(name); }

    // Starts the watch and waits until it says that it watches (its first run is done).
    void start(const WatchSetup &setup);
    // Starts it without waiting.
    void launch(const WatchSetup &setup);
    // The same with these options alone.
    void startWith(const std::vector<std::string> &options);
    void launchWith(const std::vector<std::string> &options);
    // Sends SIGTERM and waits for the end; `err` is what the tool printed on stderr.
    ToolResult stop();
    // Waits for the end the watch comes to by itself, at most `limit`.
    ToolResult waitForEnd(std::chrono::milliseconds limit);
    // Stops the watch's process where it is (SIGSTOP) and lets it go on (SIGCONT): the events meanwhile
    // wait in the system's queue.
    void pause() const;
    void resume() const;

    std::string err() const;
    // The processor time the watch has used so far, in seconds.
    double processorSeconds() const;
    // The lines of the --log file with status "converted", of each source as the log writes it.
    std::map<std::string, int> conversionsBySource() const;
    int conversionsOf(const std::string &source) const; // a source without '"' or '\'
    int conversions() const;                            // of any source
    // Names in OUT (recursively, relative) that are temporaries.
    std::vector<std::string> temporaries() const;

private:
    TempDir m_temp;
    std::string m_src;
    std::string m_out;
    std::string m_log;
    std::string m_errors;
    std::string m_pid; // the file the shell writes its process number into, which the tool's becomes
    std::unique_ptr<ToolRun> m_tool;
};
