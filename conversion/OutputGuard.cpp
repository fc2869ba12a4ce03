// Which listed source a write would destroy, and which entry wrote each JPEG last.
#include "conversion/OutputGuard.h"

OutputGuard::OutputGuard(const std::vector<RunEntry> &entries)
    : m_sources(entries), m_numbers(2 * entries.size()) // each source and its JPEG
{
    m_sourceNumbers.reserve(entries.size());
    m_firstWithFile.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int index = static_cast<int>(i);
        const std::string source(entries[i].source());
        const NameNumbers::Id entry = m_numbers.add(nameInFolderOf(source));
        m_sourceNumbers.push_back(entry);
        if (entry == m_firstWithNumber.size()) m_firstWithNumber.push_back(index);
        if (const std::optional<FileIdentity> file = sourceIdentityOf(entries[i]))
            m_firstWithFile.try_emplace({file->device, file->inode}, index);
    }
}

std::optional<int> OutputGuard::firstWithFile(const std::optional<FileIdentity> &file) const
{
    if (!file) return std::nullopt;
    const auto found = m_firstWithFile.find({file->device, file->inode});
    return found == m_firstWithFile.end() ? std::nullopt : std::optional<int>(found->second);
}

std::optional<int> OutputGuard::destroyedBy(NameNumbers::Id outputNumber,
                                            const std::optional<FileIdentity> &atName,
                                            const std::optional<FileIdentity> &followed) const
{
    std::optional<int> first;
    const auto earliest = [&first](std::optional<int> candidate) {
        if (candidate && (!first || *candidate < *first)) first = candidate;
    };
    if (outputNumber < m_firstWithNumber.size()) earliest(m_firstWithNumber[outputNumber]);
    earliest(firstWithFile(atName));
    earliest(firstWithFile(followed));
    return first;
}

std::optional<int> JpegWriters::wrote(NameNumbers::Id outputNumber, int index)
{
    if (outputNumber >= m_last.size()) m_last.resize(std::size_t(outputNumber) + 1, -1);
    const int earlier = m_last[outputNumber];
    m_last[outputNumber] = index;
    return earlier < 0 ? std::nullopt : std::optional<int>(earlier);
}
