// Converts one bitmap file into one JPEG file in the output folder.
#pragma once

#include "platform/Files.h"
#include "platform/JpegEncoder.h"
#include "platform/OutputOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// A source encoded in memory, not yet written.
struct EncodedFile {
    std::string outputPath;
    std::string outputFileName; // the last part of outputPath
    JpegStream stream;
    std::uint64_t pixels = 0;    // the picture's width times height
    FileIdentity sourceIdentity; // the source as it was when it was opened
    bool sourceComplete = true;  // false when its pixel data ended early
    std::string note;            // what of the output options could not be kept, for the file's report
};

// The steps before the write, in this order: load the bitmap, derive the output name, hand the picture and
// the quality setting to the encoder, call `advance` (the run moves its progress here), encode. Nothing is
// written; a failure leaves no trace. Throws the failures of reading and encoding, and EStopped when
// `stopRequest` turns non-zero while the rows are encoded.
EncodedFile encodeFile(const std::string &sourcePath, const std::string &outputFolder,
                       std::int32_t resolvedQuality, const std::function<void()> &advance,
                       const std::atomic<int> *stopRequest = nullptr, const OutputOptions &output = {});

// Writes the whole stream as the output file, which appears at its name only once complete
// (EFCreateError, EWriteError).
void writeEncodedFile(const EncodedFile &file);

// encodeFile then writeEncodedFile: the output file is created only once the whole picture is encoded.
// Returns the output path written.
std::string convertFile(const std::string &sourcePath, const std::string &outputFolder,
                        std::int32_t resolvedQuality, const std::function<void()> &advance);
