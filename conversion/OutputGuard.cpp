// Which listed source a write would destroy, and which entry wrote each JPEG last.
#include "conversion/OutputGuard.h"

OutputGuard::OutputGuard(const std::vector<RunEntry> &entries)
    : m_sources(entries), m_entryNumbers(2 * entries.size()) // each source and its JPEG
{
    m_entryOf.reserve(entries.size());
    m_firstWithFile.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int index = static_cast<int>(i);
        const std::string source(entries[i].source());
        const EntryNumbers::Id entry = m_entryNumbers.add(entryInFolderOf(source));
        m_entryOf.push_back(entry);
        if (entry == m_firstWithEntry.size()) m_firstWithEntry.push_back(index);
        if (const std::optional<FileIdentity> file = identityOf(source, Links::Follow))
            m_firstWithFile.try_emplace({file->device, file->inode}, index);
    }
}

std::optional<int> OutputGuard::firstWithFile(const std::optional<FileIdentity> &file) const
{
    if (!file) return std::nullopt;
    const auto found = m_firstWithFile.find({file->device, file->inode});
    return found == m_firstWithFile.end() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<int> OutputGuard::destroyedBy(EntryNumbers::Id outputEntry,
                                            const std::optional<FileIdentity> &atName,
                                            const std::optional<FileIdentity> &followed) const
{
    std::optional<int> first;
    const auto earliest = [&first](std::optional<int> candidate) {
        if (candidate && (!first || *candidate < *first)) first = candidate;
    };
    if (outputEntry < m_firstWithEntry.size()) earliest(m_firstWithEntry[outputEntry]);
    earliest(firstWithFile(atName));
    earliest(firstWithFile(followed));
    return first;
}

std::optional<int> JpegWriters::wrote(EntryNumbers::Id outputEntry, int index)
{
    if (outputEntry >= m_last.size()) m_last.resize(std::size_t(outputEntry) + 1, -1);
    const int earlier = m_last[outputEntry];
    m_last[outputEntry] = index;
    return earlier < 0 ? std::nullopt : std::optional<int>(earlier);
}
