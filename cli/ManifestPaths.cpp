// Both folders are resolved by the file system: a link or ".." in either spelling must not hide that the
// JPEGs lie below the manifest.
#include "cli/ManifestPaths.h"

#include "platform/Paths.h"

namespace {

// The folder that holds the file `path` names, as given: "." for a bare name.
std::string folderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

ManifestPaths::ManifestPaths(const std::string &manifest, const std::string &outputFolder)
    : m_outputFolder(outputFolder), m_resolvedOutput(resolvedPath(outputFolder)),
      m_manifestFolder(resolvedPath(folderOf(manifest)))
{
}

std::string ManifestPaths::of(const std::string &jpegPath) const
{
    // Where a folder cannot be resolved (it went away since the run began), the path as the log gives it.
    const bool inOutput = jpegPath.compare(0, m_outputFolder.size(), m_outputFolder) == 0 &&
                          (m_outputFolder == "/" || jpegPath[m_outputFolder.size()] == '/');
    if (!m_resolvedOutput || !m_manifestFolder || !inOutput) return jpegPath;
    // The run's folders below its output folder are made by the run and are never links: the rest of the
    // path stands as it is.
    const std::size_t below = jpegPath.find_first_not_of('/', m_outputFolder.size());
    const std::string rest = below == std::string::npos ? std::string() : jpegPath.substr(below);
    const std::string absolute = (*m_resolvedOutput == "/" ? "/" : *m_resolvedOutput + "/") + rest;
    const std::string &folder = *m_manifestFolder;
    if (folder == "/") return absolute.substr(1);
    if (absolute.size() > folder.size() + 1 && absolute.compare(0, folder.size(), folder) == 0 &&
        absolute[folder.size()] == '/')
        return absolute.substr(folder.size() + 1);
    return absolute;
}
