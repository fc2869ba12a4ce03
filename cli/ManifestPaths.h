// The path a --manifest line gives each JPEG: relative to the manifest's own folder, so that `sha256sum -c`
// checks the JPEGs from there wherever the folder is moved or copied.
#pragma once

#include <optional>
#include <string>

class ManifestPaths {
public:
    // `manifest` is the manifest's name and `outputFolder` the run's, both as given; each folder is resolved
    // once, here, so that any spelling of either (links, "..") gives the same lines.
    ManifestPaths(const std::string &manifest, const std::string &outputFolder);

    // `jpegPath` is the JPEG as the run names it, in the output folder or below it: the path below the
    // manifest's folder, or its absolute path where it lies outside that folder.
    std::string of(const std::string &jpegPath) const;

private:
    std::string m_outputFolder;                  // as given
    std::optional<std::string> m_resolvedOutput; // its absolute path, links resolved
    std::optional<std::string> m_manifestFolder; // the same for the manifest's folder
};
