// The full path of a file, made absolute and folded lexically without asking the file system, or resolved by
// it.
#include "platform/Paths.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <vector>

namespace {

std::string workingFolder()
{
    std::vector<char> buffer(PATH_MAX);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

} // namespace

std::string fullPath(const std::string &path)
{
    if (path.empty()) return path;
    const std::string absolute = path.front() == '/' ? path : workingFolder() + "/" + path;

    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string::npos) end = absolute.size();
        const std::string part = absolute.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }

    std::string folded;
    for (const std::string &part : parts)
        folded += "/" + part;
    // A trailing "/" says the path names a folder; the full path keeps it, so a message names it as given.
    if (absolute.back() == '/' && !folded.empty()) folded += "/";
    return folded.empty() ? "/" : folded;
}

std::string withoutTrailingSlash(const std::string &folder)
{
    std::string text = folder;
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

std::optional<std::string> resolvedPath(const std::string &path)
{
    const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}
