// Where a test acts, as another program would, at an exact moment of a deleting run, or stands in for a
// disk the machine does not have. Set by tests only; a run without them behaves as the system does.
#pragma once

#include "platform/DiskKind.h"

#include <functional>
#include <optional>

struct EntryRecord;

// The last instant of a source, step by step, in the order they come; a step is told once it is done.
enum class LastInstantStep {
    ReadBack,   // its JPEG was read back (as written or not)
    Opened,     // the source is open at its name and still as it was read
    Leased,     // its read lease is held, or the disk refused one
    SetAside,   // it is set aside, and the file there is the one open
    JpegLooked, // its JPEG was found at its name as it was written and read back
    Hashed,     // its bytes were checksummed once more
};

struct RunSeams {
    // Each record as the run makes it, before the deletion reads it: a test may spoil a checksum.
    std::function<void(EntryRecord &)> recorded;
    // At each step of a source's last instant, with the index of its entry, on the deletion's threads.
    std::function<void(int entry, LastInstantStep step)> step;
    // As on a disk without leases: the checks fall back on the descriptor's fstat.
    bool refuseLeases = false;
    // The kind every JPEG's disk is taken for by the flush rule.
    std::optional<DiskKind> diskKind;
    // Each JPEG and folder the flush rule flushes one by one, as its descriptor.
    std::function<void(int fd)> flushedOne;
};
