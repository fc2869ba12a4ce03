// A run entry's source and JPEG name, derived once and kept in one block.
#include "conversion/RunRequest.h"

#include "conversion/OutputName.h"
#include "platform/Exceptions.h"

#include <algorithm>
#include <utility>

namespace {

// Makes one block holding `first` then `second`, with no terminator: the inner copy returns the
// end of `first`, which is where `second` starts. For example "d/a.bmp" and "a.jpg" give a block
// of 12 characters.
std::unique_ptr<char[]> joined(std::string_view first, std::string_view second)
{
    auto text = std::make_unique_for_overwrite<char[]>(first.size() + second.size());
    std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), text.get()));
    return text;
}

} // namespace

RunEntry::RunEntry(std::string source, FolderPath outputFolder) : m_outputFolder(std::move(outputFolder))
{
    // The JPEG's name is derived from the whole source path, and both are stored in one block; the
    // two sizes are what split it again.
    const std::string jpegName = jpegNameOf(source);
    m_text = joined(source, jpegName);
    m_sourceSize = static_cast<std::uint32_t>(source.size());
    m_jpegNameSize = static_cast<std::uint32_t>(jpegName.size());
}

// A copy gets its own block of text but shares the folder with the original.
RunEntry::RunEntry(const RunEntry &other)
    : m_text(joined(other.source(), other.jpegName())), m_sourceSize(other.m_sourceSize),
      m_jpegNameSize(other.m_jpegNameSize), m_outputFolder(other.m_outputFolder)
{
}

// The sizes are zeroed so that the moved-from entry's views read as "" rather than pointing into
// the taken block.
RunEntry::RunEntry(RunEntry &&other) noexcept
    : m_text(std::move(other.m_text)), m_sourceSize(std::exchange(other.m_sourceSize, 0)),
      m_jpegNameSize(std::exchange(other.m_jpegNameSize, 0)), m_outputFolder(std::move(other.m_outputFolder))
{
}

RunEntry &RunEntry::operator=(RunEntry &&other) noexcept
{
    if (this == &other) return *this;
    m_text = std::move(other.m_text);
    m_sourceSize = std::exchange(other.m_sourceSize, 0);
    m_jpegNameSize = std::exchange(other.m_jpegNameSize, 0);
    m_outputFolder = std::move(other.m_outputFolder);
    return *this;
}

RunEntry &RunEntry::operator=(const RunEntry &other)
{
    // Builds the copy first and then moves it in, so a failed allocation leaves `*this` as it was.
    if (this != &other) *this = RunEntry(other);
    return *this;
}

std::string RunEntry::jpegPath() const
{
    const std::string &folder = m_outputFolder.str();
    std::string path;
    path.reserve(folder.size() + 1 + m_jpegNameSize);
    return path.append(folder).append("/").append(jpegName());
}

std::string_view RunEntry::sourceName() const
{
    const std::string_view path = source();
    // "dir/a.bmp" gives "a.bmp"; a path without "/" is its own name.
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

OpenedFile openSourceOf(const RunEntry &entry)
{
    const std::string path(entry.source());
    const FolderHandle *folder = entry.sourceFolder();
    // Without a folder handle, the source is opened by its path.
    if (!folder) return openRegularFile(path);
    const FolderHandle::Opened opened = folder->open();
    if (opened.fd < 0) throw EFOpenError(path, opened.error);
    // The source is opened by its name inside the opened folder, and the full path is passed along
    // as well.
    return openRegularFileAt(opened.fd, std::string(entry.sourceName()), path);
}

std::optional<FileIdentity> sourceIdentityOf(const RunEntry &entry)
{
    const FolderHandle *folder = entry.sourceFolder();
    if (!folder) return identityOf(std::string(entry.source()), Links::Follow);
    const FolderHandle::Opened opened = folder->open();
    // A folder that cannot be opened gives nothing here rather than an exception.
    if (opened.fd < 0) return std::nullopt;
    return identityAt(opened.fd, std::string(entry.sourceName()), Links::Follow);
}
