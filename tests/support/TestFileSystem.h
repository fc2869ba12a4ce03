// Our own FUSE file system (tests/support/testfs.py) mounted for one test: a passthrough over a backing
// folder that lies about what it holds as asked and records the calls that put files on the disk.
#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TestFileSystemOptions {
    std::optional<std::uint64_t> zerosPast; // reads give zero bytes from this offset on, as a fake stick
    std::optional<std::uint64_t> flipByte;  // reads give the byte at this offset XOR 0xFF
    std::string only;                       // both lies only for paths ending so (".jpg"); empty: every file
    bool coarseTimes = false;               // stat's times rounded down to even seconds, as FAT and exFAT
    std::string record;                     // where the calls are recorded; empty: beside the mount point
};

class TestFileSystem {
public:
    // Mounts a file system over an empty backing folder and returns once it serves. mounted() is false
    // when /dev/fuse, fusermount3, python3 or fusepy is missing, and skipReason() says which; any other
    // failure throws, so that a broken file system fails its test instead of skipping it.
    // The server is told to unmount when the thread that made this object ends without destroying it
    // (a crash, a kill), so make it on the thread that runs the test.
    explicit TestFileSystem(const TestFileSystemOptions &options = {});
    // Unmounts (lazily when a file is still open on the mount) and ends the server, whatever the test did.
    ~TestFileSystem();
    TestFileSystem(const TestFileSystem &) = delete;
    TestFileSystem &operator=(const TestFileSystem &) = delete;

    bool mounted() const { return m_server > 0; }
    const std::string &skipReason() const { return m_skipReason; }

    const std::string &path() const { return m_mountPoint; }
    std::string file(const std::string &name) const { return m_mountPoint + "/" + name; }
    const std::string &backing() const { return m_backing; }
    // The calls recorded so far, one line each ("fsync /out/a.jpg"). A release is sent by the kernel after
    // close() returns, so its line may come later than the calls that follow the close.
    std::vector<std::string> recorded() const;
    // The server's process, for the test that none outlives its mount.
    pid_t serverPid() const { return m_server; }

private:
    std::vector<std::string> serverCommand(const std::string &python,
                                           const TestFileSystemOptions &options) const;
    void waitUntilMounted();
    [[noreturn]] void failToMount(const std::string &what);
    void stop() noexcept;

    TempDir m_folder;
    std::string m_mountPoint;
    std::string m_backing;
    std::string m_log;
    std::string m_record;
    std::string m_fusermount;
    std::string m_skipReason;
    pid_t m_server = -1;
};
