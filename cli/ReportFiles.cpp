// Names are compared first, so that a run of any length costs one pass and a folder lookup per match.
#include "cli/ReportFiles.h"

#include "platform/Exceptions.h"
#include "platform/Files.h"

#include <optional>
#include <string_view>

namespace {

std::string_view fileNameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    // A path without a slash is its own name. One ending in "/" gives an empty name.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

void refuseReportOverRunFiles(const std::string &option, const std::string &path, const RunRequest &request)
{
    const std::string_view name = fileNameOf(path);
    std::optional<NameInFolder> named;
    // The folder lookup for `path` is made at most once, and only on the first entry whose plain
    // name matches. Entries with other names cost only a string comparison.
    const auto sameName = [&](const std::string &other) {
        if (!named) named = nameInFolderOf(path);
        return nameInFolderOf(other) == *named;
    };
    for (const RunEntry &entry : request.entries) {
        const std::string_view source = entry.source();
        // A log named "out/a.jpg" costs lookups only for entries whose source or JPEG is also
        // named "a.jpg". The first match throws, so later entries are not checked.
        if (fileNameOf(source) == name && sameName(std::string(source)))
            throw Exception(option + " names a listed source: " + std::string(source));
        if (entry.jpegName() == name && sameName(entry.jpegPath()))
            throw Exception(option + " names the JPEG of " + std::string(source) + ": " + entry.jpegPath());
    }
}

void refuseReportsOverRunFiles(const Options &options, const RunRequest &request)
{
    if (!options.logFile.empty()) refuseReportOverRunFiles("--log", options.logFile, request);
    if (!options.manifestFile.empty()) refuseReportOverRunFiles("--manifest", options.manifestFile, request);
}
