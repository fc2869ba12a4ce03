// What the tests of kelvor-convert's report share: a folder of bitmaps, the log read back field by field,
// and stderr cut into its parts.
#pragma once

#include "tests/support/TempDir.h"

#include <string>
#include <vector>

std::string makeFolder(const std::string &path); // with its parents; returns `path`

std::vector<std::string> split(const std::string &text, const std::string &separator);

// The hex of each byte, so that a comparison shows names that are not UTF-8 or hold control characters.
std::string hex(const std::string &bytes);

// Each line of the --log file at `logPath` as tab-separated fields, the strings as the hex of the bytes
// they stand for: status, source, output, bytes, pixels, message, deleted, reason. Python's own JSON
// reader checks that each line is one JSON object with exactly the log's fields and their types; a failure
// gives "(python3 failed)".
std::string logFields(const std::string &logPath);

// A folder of `count` distinct bitmaps, listed in name order.
struct Collection {
    TempDir temp;
    std::string src;
    std::string out = makeFolder(temp.file("out"));
    std::vector<std::string> sources;

    explicit Collection(int count, const std::string &folder = "src", int width = 40);
};
