// Which listed source a write would destroy, and which entry wrote each JPEG last.
#include "conversion/OutputGuard.h"

#include "platform/Spread.h"

#include <algorithm>
#include <tuple>
#include <utility>

// Builds two lookups from the entries: their source files sorted by device and inode, each file
// once, and one number per source name, given out before any JPEG name is numbered.
OutputGuard::OutputGuard(const std::vector<RunEntry> &entries, int threads)
    : m_sources(entries), m_numbers(2 * entries.size()) // each source and its JPEG
{
    m_sourceNumbers.reserve(entries.size());
    // Each entry's file, in its place; an entry with nothing to examine is marked by -1 and goes below.
    m_firstWithFile.resize(entries.size());
    // Each worker writes only its own range of slots, which is why the vector is sized beforehand.
    spreadOver(entries.size(), threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::optional<FileIdentity> file = sourceIdentityOf(entries[i]);
            m_firstWithFile[i] =
                file ? ListedFile{file->device, file->inode, static_cast<int>(i)} : ListedFile{0, 0, -1};
        }
    });
    // Entries whose file could not be examined are dropped; their names still get numbers below.
    std::erase_if(m_firstWithFile, [](const ListedFile &file) { return file.first < 0; });
    NamesInFolders names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Sources are numbered first and in order, so a new number equals the count of distinct
        // names so far: entries "a/x.bmp", "./a/x.bmp", "b.bmp" give 0, 0, 1 and m_firstWithNumber
        // {0, 2}.
        const NameNumbers::Id entry = m_numbers.add(names.of(std::string(entries[i].source())));
        m_sourceNumbers.push_back(entry);
        if (entry == m_firstWithNumber.size()) m_firstWithNumber.push_back(static_cast<int>(i));
    }
    // Sorted by file, then by entry, so that the first of each file's entries is the one kept.
    std::sort(m_firstWithFile.begin(), m_firstWithFile.end(), [](const ListedFile &a, const ListedFile &b) {
        return std::tie(a.device, a.inode, a.first) < std::tie(b.device, b.inode, b.first);
    });
    const auto sameFile = [](const ListedFile &a, const ListedFile &b) {
        return a.device == b.device && a.inode == b.inode;
    };
    // After the sort, the first entry of each file's run is the lowest index, and unique keeps
    // exactly that one.
    m_firstWithFile.erase(std::unique(m_firstWithFile.begin(), m_firstWithFile.end(), sameFile),
                          m_firstWithFile.end());
    m_firstWithFile.shrink_to_fit();
}

std::optional<int> OutputGuard::firstWithFile(const std::optional<FileIdentity> &file) const
{
    if (!file) return std::nullopt;
    // This works because the sort orders by device and then inode.
    const auto found =
        std::lower_bound(m_firstWithFile.begin(), m_firstWithFile.end(), std::pair(file->device, file->inode),
                         [](const ListedFile &a, const std::pair<dev_t, ino_t> &b) {
                             return std::pair(a.device, a.inode) < b;
                         });
    // lower_bound may land on the next larger file, so the match is checked.
    if (found == m_firstWithFile.end() || found->device != file->device || found->inode != file->inode)
        return std::nullopt;
    return found->first;
}

std::optional<int> OutputGuard::destroyedBy(NameNumbers::Id outputNumber,
                                            const std::optional<FileIdentity> &atName,
                                            const std::optional<FileIdentity> &followed) const
{
    std::optional<int> first;
    // Keeps the lowest entry index among the candidates.
    const auto earliest = [&first](std::optional<int> candidate) {
        if (candidate && (!first || *candidate < *first)) first = candidate;
    };
    // Numbers past the sources' count belong to names only JPEGs have, so no source holds them.
    if (outputNumber < m_firstWithNumber.size()) earliest(m_firstWithNumber[outputNumber]);
    earliest(firstWithFile(atName));
    earliest(firstWithFile(followed));
    return first;
}

std::optional<int> JpegWriters::wrote(NameNumbers::Id outputNumber, int index)
{
    // Numbers never written before read as -1.
    if (outputNumber >= m_last.size()) m_last.resize(std::size_t(outputNumber) + 1, -1);
    const int earlier = m_last[outputNumber];
    m_last[outputNumber] = index;
    // For example, wrote(5, 3) then wrote(5, 7) returns 3 and leaves 7 as the last writer.
    return earlier < 0 ? std::nullopt : std::optional<int>(earlier);
}
