// A whole file written as the run writes a JPEG: into a temporary beside the name, renamed onto it.
#include "tests/support/WholeFile.h"

#include "platform/Files.h"

void writeWholeFile(const std::string &path, std::span<const std::span<const std::uint8_t>> pieces)
{
    const UniqueFd folder = openFolderOf(path);
    const std::size_t slash = path.rfind('/');
    ReplacingFile file(folder.get(), slash == std::string::npos ? path : path.substr(slash + 1), path);
    file.write(pieces);
    file.commit();
}
