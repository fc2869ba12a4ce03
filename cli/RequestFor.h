// The run that the command line's options ask for, over any list of entries: the batch command's run and
// each batch of the watch.
#pragma once

#include "cli/Options.h"
#include "conversion/RunRequest.h"

#include <atomic>
#include <string>
#include <vector>

// What becomes of the sources after a run that may remove them: --trash with --delete-sources too takes
// the removal that can be undone.
SourcesAfterRun sourcesAfterRunFor(const Options &options);

// `deletion`: the sources may go after the run, as --delete-sources asks, which a caller that met a
// failure already (a folder it could not read) turns off.
RunRequest requestFor(const Options &options, std::vector<RunEntry> entries, const std::string &outputFolder,
                      bool deletion, const std::atomic<int> &stop);
