// The --files-from list: sources handed over by another tool, one per line or NUL-separated.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

enum class ListSeparator { Newline, Nul };

// The names in a list's bytes, in order. Empty names (blank lines, a trailing separator) are no names.
// Newline-separated names are taken byte for byte: only NUL separation carries any name (one with a
// newline in it too).
std::vector<std::string> namesInList(std::string_view bytes, ListSeparator separator);

// The names in the list file, "-" for standard input, read to its end, or none once `stopRequest` is
// non-zero (a signal number). EFOpenError when it cannot be opened; an Exception "Cannot read file
// "FULL PATH". Reason" when reading it fails.
std::vector<std::string> readFileList(const std::string &path, ListSeparator separator,
                                      const std::atomic<int> *stopRequest = nullptr);
