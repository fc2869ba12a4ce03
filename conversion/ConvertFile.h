// Converts one bitmap file into one JPEG file in the output folder.
#pragma once

#include "platform/Files.h"

#include <cstdint>
#include <functional>
#include <string>

// In this order: load the bitmap, derive the output name, hand the picture and the quality setting to the
// encoder, call `advance` (the run moves its progress here), encode, write the file, release. A failure
// before `advance` leaves no trace; the output file is created only once the whole picture is encoded.
// Returns the output path written. Throws the failures of reading, encoding and writing.
std::string convertFile(const std::string &sourcePath, const std::string &outputFolder,
                        std::int32_t resolvedQuality, const std::function<void()> &advance,
                        Durability durability = Durability::Ordinary);
