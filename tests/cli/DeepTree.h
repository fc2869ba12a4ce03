// Folder trees deeper than the longest path the system opens, built and removed relative to each parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// `levels` folders one inside the next below `root`, each name `nameLength` bytes, with a file ending
// in ".bmp" holding `bytes` on each level. Returns the files' paths, top first.
std::vector<std::string> buildDeepTree(const std::string &root, int levels, std::size_t nameLength,
                                       const std::vector<std::uint8_t> &bytes);

// Removes `path` with everything below it, however deep (std::filesystem cannot).
void removeDeepTree(const std::string &path);

// How many files below `path`, however deep, have names ending in `ending`.
int countDeepFiles(const std::string &path, const std::string &ending);
