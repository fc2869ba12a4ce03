// Which listed source a write would destroy, and which entry wrote each JPEG last.
#include "conversion/OutputGuard.h"

OutputGuard::OutputGuard(const std::vector<RunEntry> &entries) : m_sources(entries)
{
    m_entries.reserve(entries.size());
    for (const RunEntry &entry : entries)
        m_entries.push_back(entryKey(entry.source));
    m_firstWithEntry.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int index = static_cast<int>(i);
        m_firstWithEntry.try_emplace(m_entries[i], index);
        if (const std::optional<FileIdentity> file = identityOf(entries[i].source, Links::Follow))
            m_firstWithFile.try_emplace({file->device, file->inode}, index);
    }
}

std::optional<int> OutputGuard::firstWithFile(const std::optional<FileIdentity> &file) const
{
    if (!file) return std::nullopt;
    const auto found = m_firstWithFile.find({file->device, file->inode});
    return found == m_firstWithFile.end() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<int> OutputGuard::destroyedBy(const std::string &outputEntry,
                                            const std::optional<FileIdentity> &atName,
                                            const std::optional<FileIdentity> &followed) const
{
    std::optional<int> first;
    const auto earliest = [&first](std::optional<int> candidate) {
        if (candidate && (!first || *candidate < *first)) first = candidate;
    };
    if (const auto found = m_firstWithEntry.find(outputEntry); found != m_firstWithEntry.end())
        earliest(found->second);
    earliest(firstWithFile(atName));
    earliest(firstWithFile(followed));
    return first;
}

std::optional<int> JpegWriters::wrote(std::string_view outputEntry, int index)
{
    const auto [at, first] = m_last.try_emplace(outputEntry, index);
    if (first) return std::nullopt;
    const int earlier = at->second;
    at->second = index;
    return earlier;
}
