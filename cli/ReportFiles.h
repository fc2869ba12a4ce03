// The --log and --manifest files beside the run's own files.
#pragma once

#include "cli/Options.h"
#include "conversion/RunRequest.h"

#include <string>

// Fails (Exception) when the file at `path` is one of the run's listed sources, which its lines would
// destroy, or the name of a JPEG the run writes, which would take its lines' place. Compared as names in
// their folders (NameInFolder), so that any spelling of a path matches. `option` ("--log", "--manifest") is
// named in the message.
void refuseReportOverRunFiles(const std::string &option, const std::string &path, const RunRequest &request);

// The same for the --log and the --manifest that the options name, if any.
void refuseReportsOverRunFiles(const Options &options, const RunRequest &request);
