// Converts one bitmap file into one JPEG file in the output folder.
#pragma once

#include "platform/Files.h"
#include "platform/JpegEncoder.h"

#include <cstdint>
#include <functional>
#include <string>

// A source encoded in memory, not yet written.
struct EncodedFile {
    std::string outputPath;
    JpegStream stream;
    std::uint64_t pixels = 0; // the picture's width times height
};

// The steps before the write, in this order: load the bitmap, derive the output name, hand the picture and
// the quality setting to the encoder, call `advance` (the run moves its progress here), encode. Nothing is
// written; a failure leaves no trace. Throws the failures of reading and encoding.
EncodedFile encodeFile(const std::string &sourcePath, const std::string &outputFolder,
                       std::int32_t resolvedQuality, const std::function<void()> &advance);

// Creates the output file with the whole stream (EFCreateError, EWriteError).
void writeEncodedFile(const EncodedFile &file, Durability durability = Durability::Ordinary);

// encodeFile then writeEncodedFile: the output file is created only once the whole picture is encoded.
// Returns the output path written.
std::string convertFile(const std::string &sourcePath, const std::string &outputFolder,
                        std::int32_t resolvedQuality, const std::function<void()> &advance,
                        Durability durability = Durability::Ordinary);
