// The JPEG path as the run's own entry derives it.
#include "tests/support/OutputPath.h"

#include "conversion/RunRequest.h"

std::string outputPath(std::string_view outputFolder, std::string_view sourcePath)
{
    return RunEntry(std::string(sourcePath), FolderPath(std::string(outputFolder))).jpegPath();
}
