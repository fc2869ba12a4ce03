// The --log file: one JSON object per line for every source of a run, written as each one is done.
#pragma once

#include "cli/AppendedFile.h"
#include "conversion/ConversionRun.h"

#include <cstdint>
#include <string>
#include <string_view>

struct LogRecord {
    std::string source; // as listed
    std::string output; // the JPEG's path; empty when the source got none
    FileOutcome::Status status = FileOutcome::Status::Converted;
    std::uint64_t bytes = 0; // of the JPEG written
    std::uint64_t pixels = 0;
    std::string message; // the failure's text, with its closing "."
    bool deleted = false;
    std::string reason;           // why the source was kept; empty when it went or no deletion was asked for
    std::int32_t missingRows = 0; // the rows a converted source's pixel data ended before, made black
};

// A JSON string literal of arbitrary bytes. Valid UTF-8 stays as it is; '"', '\' and control characters
// are escaped; a byte that is not part of valid UTF-8 becomes "\udcXX" with XX its value, the escape of
// Python's "surrogateescape", so that a reader can get the very bytes of any file name back
// (os.fsencode(json.loads(line)["source"])).
std::string jsonString(std::string_view bytes);

// {"source":...,"output":...,"status":"converted"|"skipped"|"failed","bytes":N,"pixels":N,"message":...,
// "deleted":true|false,"reason":...} and a newline; a source whose pixel data ended early has
// "missing_rows":N last, which no other record has, so that the lines of whole sources stay as they were.
std::string logLine(const LogRecord &record);

class RunLog {
public:
    // Opens the file for appending (EFCreateError); a FIFO waits for its reader until a stop request.
    explicit RunLog(const std::string &path, const std::atomic<int> *stopRequest = nullptr)
        : m_file(path, stopRequest)
    {
    }

    // Writes the record's line with one write. Returns 0, or the errno of a write that failed.
    int write(const LogRecord &record) { return m_file.append(logLine(record)); }

    const std::string &path() const { return m_file.path(); }
    bool stillAtItsPath() const { return m_file.stillAtItsPath(); }

private:
    AppendedFile m_file;
};
