// Converts one bitmap file into one JPEG file in the output folder.
#pragma once

#include "platform/Files.h"
#include "platform/JpegEncoder.h"
#include "platform/OutputOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A source encoded, not yet at its name: its stream in memory, or written into the JPEG's temporary.
struct EncodedFile {
    std::string outputPath;
    std::string outputFileName;               // the last part of outputPath
    JpegStream stream;                        // the stream, when it stayed in memory
    std::uint64_t size = 0;                   // the stream's size
    OutputFolder temporaryFolder;             // where `temporary` lies, when its target opened the folder
    std::unique_ptr<ReplacingFile> temporary; // the stream, when it went into the JPEG's temporary
    bool decided = false;        // the entry's write was decided at its first bytes (OutputWriter::Step)
    std::string outputEntry;     // then: the folder entry the JPEG is written at
    std::uint64_t pixels = 0;    // the picture's width times height
    FileIdentity sourceIdentity; // the source as it was when it was opened
    bool sourceComplete = true;  // false when its pixel data ended early
    std::string note;            // what of the output options could not be kept, for the file's report
};

// Where encodeFile writes the stream while it is produced. At the stream's first bytes, once libjpeg has
// accepted the picture, open() may set the file's `temporary`, which takes them; without it they stay in
// memory. What open() throws fails the entry.
class StreamTarget {
public:
    virtual ~StreamTarget() = default;
    virtual void open(EncodedFile &file) = 0;
    bool opened = false; // open() was called: the encoding reached its first bytes
};

// The steps before the write, in this order: load the bitmap, derive the output name, hand the picture and
// the quality setting to the encoder, call `advance` (the run moves its progress here), encode. Nothing is
// written; a failure leaves no trace. Throws the failures of reading and encoding, and EStopped when
// `stopRequest` turns non-zero while the rows are encoded.
EncodedFile encodeFile(const std::string &sourcePath, const std::string &outputFolder,
                       std::int32_t resolvedQuality, const std::function<void()> &advance,
                       const std::atomic<int> *stopRequest = nullptr, const OutputOptions &output = {},
                       StreamTarget *target = nullptr);

// Writes the whole stream kept in memory as the output file, which appears at its name only once complete
// (EFCreateError, EWriteError).
void writeEncodedFile(const EncodedFile &file);

// encodeFile then the write: the stream goes into the JPEG's temporary while it is encoded, which is renamed
// onto the output path once the whole picture is encoded. Returns the output path written.
std::string convertFile(const std::string &sourcePath, const std::string &outputFolder,
                        std::int32_t resolvedQuality, const std::function<void()> &advance);
