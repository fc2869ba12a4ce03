// Writes a whole file at a path through the engine's ReplacingFile, for tests and benchmarks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// Writes the pieces as the whole new content of the file at `path`, through a ReplacingFile in its folder:
// the file appears whole or not at all (EFCreateError, EWriteError).
void writeWholeFile(const std::string &path, std::span<const std::span<const std::uint8_t>> pieces);
