// kelvor-convert --watch: a hot folder, each bitmap that arrives in the SOURCE folders converted once whole.
#pragma once

#include "cli/Options.h"

#include <atomic>

// Converts what the SOURCE folders hold, as a run without --watch does, then each batch of bitmaps that
// arrive and settle there (--settle), as a run of its own with the same options, until `stop` holds a
// signal's number. Returns the exit status.
int watchFolders(const Options &options, const std::atomic<int> &stop);
