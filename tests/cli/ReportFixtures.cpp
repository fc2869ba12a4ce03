// What the tests of kelvor-convert's report share.
#include "tests/cli/ReportFixtures.h"

#include "tests/support/BmpWriter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

std::string makeFolder(const std::string &path)
{
    // create_directories also makes missing parents and does nothing when the folder already
    // exists, so calling it again on one path is harmless.
    std::filesystem::create_directories(path);
    return path;
}

std::vector<std::string> split(const std::string &text, const std::string &separator)
{
    // Each separator found closes one piece, and the text after the last one is always pushed. So
    // "a,,b" split at "," gives "a", "", "b"; a trailing separator adds a final empty piece; and
    // empty text gives one empty piece.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + separator.size())
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string hex(const std::string &bytes)
{
    std::string text;
    char pair[3];
    for (const char c : bytes) {
        // The cast to unsigned char stops bytes at or above 0x80 from sign-extending, so byte 0xE9
        // prints as "e9". pair holds the two digits and the terminating NUL.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        text += pair;
    }
    return text;
}

namespace {

// Prints each log line as tab-separated fields, the strings as the hex of the bytes they stand for; fails
// on anything that is not one JSON object with exactly the log's fields and their types.
const char *const kLogChecker = R"(
import json, sys
expected = {"source": str, "output": str, "status": str, "bytes": int, "pixels": int, "message": str,
            "deleted": bool, "reason": str}
raw = open(sys.argv[1], "rb").read()
assert raw.endswith(b"\n"), "the last line is not ended"
for line in raw.split(b"\n")[:-1]:
    record = json.loads(line.decode("utf-8"))  # strict UTF-8: escapes carry every other byte
    assert list(record) == list(expected), list(record)
    for key, kind in expected.items():
        assert type(record[key]) is kind, (key, record[key])
    assert record["status"] in ("converted", "skipped", "failed")
    def b(key):
        return record[key].encode("utf-8", "surrogateescape").hex()
    print("\t".join([record["status"], b("source"), b("output"), str(record["bytes"]), str(record["pixels"]),
                     b("message"), str(record["deleted"]).lower(), b("reason")]))
)";

// Runs python3 on `script` with `arguments`; its standard output.
std::string python(const std::string &script, const std::string &argument)
{
    // The script is written to a file in its own temporary folder, and its output is redirected to
    // another file there; both go when temp is destroyed.
    TempDir temp;
    writeBytes(temp.file("check.py"), std::vector<std::uint8_t>(script.begin(), script.end()));
    const std::string command =
        "python3 " + temp.file("check.py") + " " + argument + " > " + temp.file("out");
    // A failed assertion in the script makes python3 exit non-zero, so any malformed log line
    // yields this fixed text instead of partial output.
    if (std::system(command.c_str()) != 0) return "(python3 failed)";
    const std::vector<std::uint8_t> out = readBytes(temp.file("out"));
    return std::string(out.begin(), out.end());
}

} // namespace

std::string logFields(const std::string &logPath)
{
    return python(kLogChecker, logPath);
}

// Member initializers run in declaration order, so temp exists before src is made inside it, and
// out is made after src, also inside temp.
Collection::Collection(int count, const std::string &folder, int width) : src(makeFolder(temp.file(folder)))
{
    for (int i = 0; i < count; ++i) {
        char name[32];
        // Two-digit zero padding keeps name order equal to index order, f00 through f99.
        std::snprintf(name, sizeof name, "/f%02d.bmp", i);
        sources.push_back(src + name);
        // Each picture is one column wider than the last, 40, 41, 42 by 30 at the default width,
        // so no two bitmaps are alike.
        writeBmpFile(sources.back(), gradientPicture(width + i, 30));
    }
}
