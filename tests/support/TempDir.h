// A temporary folder for one test, removed with everything in it when the test ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

void writeBytes(const std::string &path, const std::vector<std::uint8_t> &bytes);
std::vector<std::uint8_t> readBytes(const std::string &path); // empty when the file is missing
bool fileExists(const std::string &path);
