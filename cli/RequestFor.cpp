// Each option of the run in one place.
#include "cli/RequestFor.h"

SourcesAfterRun sourcesAfterRunFor(const Options &options)
{
    // --trash wins whenever it is given, even without --delete-sources.
    if (options.trash) return SourcesAfterRun::Trash;
    return options.deleteSources ? SourcesAfterRun::Delete : SourcesAfterRun::Keep;
}

RunRequest requestFor(const Options &options, std::vector<RunEntry> entries, const std::string &outputFolder,
                      bool deletion, const std::atomic<int> &stop)
{
    RunRequest request;
    request.entries = std::move(entries);
    request.outputFolder = outputFolder;
    // With -q the given value is passed as NotRecommended. Without it, kRecommendedQuality is
    // passed as Recommended.
    request.quality = resolvedQuality(options.quality ? Choice::NotRecommended : Choice::Recommended,
                                      options.quality.value_or(kRecommendedQuality));
    // A caller passing false keeps the sources whatever the options say.
    request.sources = deletion ? sourcesAfterRunFor(options) : SourcesAfterRun::Keep;
    request.options.jobs = options.jobs;
    request.options.onFailure = options.keepGoing ? OnFailure::KeepGoing : OnFailure::Stop;
    request.options.existing = options.noClobber ? ExistingOutput::Keep : ExistingOutput::Overwrite;
    // Only the address is stored, so `stop` must outlive the run built from this request.
    request.options.stopRequest = &stop;
    request.options.output = options.output;
    request.options.sha256 = !options.manifestFile.empty();
    request.options.otherFiles = options.replaceExisting ? OtherFiles::Replace : OtherFiles::Keep;
    return request;
}
