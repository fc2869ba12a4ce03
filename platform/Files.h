// Reading a file whole, and creating a file that holds exactly the given bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The whole file, read at once and closed again. EFOpenError when it cannot be opened (also a folder);
// EReadError when reading it fails midway; EOutOfMemory when it does not fit in memory.
std::vector<std::uint8_t> readWholeFile(const std::string &path);

enum class Durability { Ordinary, Synced };

// Creates (or empties) the file and writes the pieces one after another, as one stream. An existing file
// without any write permission bit is refused, also for root, and stays unchanged. EFCreateError when the
// file cannot be created; EWriteError when the bytes do not all reach it, and then the partial file is
// removed. Synced flushes the file to the disk before it is closed.
void writeWholeFile(const std::string &path, std::span<const std::span<const std::uint8_t>> pieces,
                    Durability durability = Durability::Ordinary);

// Removes a file; never a folder. The result tells whether it was removed.
bool deleteFile(const std::string &path);
