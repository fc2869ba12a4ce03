// The JPEGs that earlier runs of one process wrote of sources they left in place, which a JPEG of the same
// source may replace.
#pragma once

#include "platform/Files.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>

// The watch's memory across its batches. Its JPEG of a source it kept holds no picture that the source does
// not hold, so the next conversion of that source may write over it; one of a source it took away may be
// the last copy of its picture, and is not remembered. At most one JPEG per source, forgotten once the
// source goes, so a watch that runs for months holds no more than the sources it left in place.
class EarlierJpegs {
public:
    // `source` was converted into `jpeg`, as it was renamed into place, and stays where it was.
    void remember(std::string_view source, const FileIdentity &jpeg);
    // `source` went (deleted, moved to the Trash or away), or its JPEG is no longer the one remembered.
    void forget(std::string_view source);
    // Whether `atName` is the JPEG remembered of `source`, in the size and modification time it was written
    // with.
    bool holds(std::string_view source, const FileIdentity &atName) const;

private:
    std::map<std::string, FileIdentity, std::less<>> m_jpegs;
};
