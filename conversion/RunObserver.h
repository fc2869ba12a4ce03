// What a conversion run tells as it goes: the window's bar and boxes, the batch command's report.
#pragma once

#include "conversion/KeptReason.h"
#include "platform/Files.h"

#include <cstdint>
#include <exception>
#include <string>

// What became of one entry.
struct FileOutcome {
    enum class Status { Converted, Skipped, Failed };
    Status status = Status::Converted;
    std::string outputPath;
    std::uint64_t bytesWritten = 0;
    std::uint64_t pixels = 0;
    std::uint64_t bytesRead = 0; // of the source
    int replacedJpegOf = -1;     // an earlier entry with another source whose JPEG this one replaced
    std::string message;         // the failure's message, without the closing "."
    std::string note;            // what of the output options could not be kept
    std::string sha256;          // of the JPEG written, with RunOptions::sha256
    std::exception_ptr error;    // the failure itself, for reports that add the system's reason
    // Converted: the JPEG at its name as it was put there. Skipped with otherFileAtName: another file at
    // its JPEG's name was not the run's to replace, and stays.
    FileIdentity jpeg;
    bool otherFileAtName = false;
    // Converted: the rows its source's pixel data ended before, made black.
    std::int32_t rowsMissing = 0;
};

struct RunSummary;

// Every call comes on the thread that runs the run, entries in list order. Each default does nothing.
class RunObserver {
public:
    virtual ~RunObserver() = default;

    // The run has begun with this many entries.
    virtual void started(int entries) { static_cast<void>(entries); }
    // One step per entry, at its turn: once its bitmap is loaded, before the picture is handed to the
    // encoder (so a picture the encoder refuses has had its step), or when it is skipped. An entry whose
    // source fails to load gets none.
    virtual void advanced() {}
    // An entry is done; `soFar` counts it already.
    virtual void fileFinished(int index, const FileOutcome &outcome, const RunSummary &soFar)
    {
        static_cast<void>(index);
        static_cast<void>(outcome);
        static_cast<void>(soFar);
    }
    // Every entry is converted and no source is deleted yet; the deletion waits until this returns.
    virtual void completed() {}
    // The deletion, once per source at its first entry.
    virtual void sourceDeleted(int index) { static_cast<void>(index); }
    virtual void sourceKept(int index, KeptReason reason, const std::string &detail)
    {
        static_cast<void>(index);
        static_cast<void>(reason);
        static_cast<void>(detail);
    }
    // Neither deleted nor kept: it was gone already when its turn came (another run may have deleted it).
    virtual void sourceGone(int index) { static_cast<void>(index); }
};
