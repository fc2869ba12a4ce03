// A tmpfs of a few kilobytes, mounted for one test, to run out of room for real.
#pragma once

#include "tests/support/TempDir.h"

#include <cstddef>
#include <string>

class SmallFileSystem {
public:
    // Mounting needs root (or CAP_SYS_ADMIN); mounted() tells whether it worked.
    explicit SmallFileSystem(std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem &) = delete;
    SmallFileSystem &operator=(const SmallFileSystem &) = delete;

    bool mounted() const { return m_mounted; }
    const std::string &path() const { return m_folder.path(); }
    std::string file(const std::string &name) const { return m_folder.file(name); }

private:
    TempDir m_folder;
    bool m_mounted = false;
};
