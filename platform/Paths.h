// Path texts: the full path of a file, as error messages name it, and a folder's text.
#pragma once

#include <optional>
#include <string>

// The absolute path: relative paths are taken from the working folder, "." and ".." folded lexically,
// repeated "/" kept as one, links not resolved. An empty path stays empty.
std::string fullPath(const std::string &path);

// The folder text without trailing "/" ("/" stays the root), as folder fields hold it.
std::string withoutTrailingSlash(const std::string &folder);

// The absolute path with every link, "." and ".." resolved by the file system, of something that exists;
// nothing where it cannot be resolved.
std::optional<std::string> resolvedPath(const std::string &path);
