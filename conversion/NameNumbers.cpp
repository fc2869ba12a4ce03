// Numbers for names in folders: folders by identity, names by their bytes, found by hash and confirmed in
// full.
#include "conversion/NameNumbers.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

// Linear probing stays short below three quarters full.
std::size_t slotsFor(std::size_t names)
{
    // For 100 expected names: 100 / 3 * 4 + 4 = 136 slots, which hold 102 names before add grows
    // the table; never fewer than 16.
    return std::max<std::size_t>(16, names / 3 * 4 + 4);
}

std::uint64_t mixedHash(NameNumbers::Id folder, std::string_view name)
{
    // Adding one to the folder keeps folder 0 from leaving the name's hash unmixed.
    return std::hash<std::string_view>()(name) ^ ((folder + 1) * 0x9E3779B97F4A7C15ull);
}

// A slot holds the hash's upper 32 bits and, below them, the name's id plus one, so zero marks an
// empty slot.
constexpr std::uint64_t kUpperHalf = 0xFFFFFFFF00000000ull;

} // namespace

NameNumbers::NameNumbers(std::size_t expected, Hash hash)
    : m_hash(hash ? hash : mixedHash), m_slots(slotsFor(expected), 0)
{
    m_stored.reserve(expected);
}

std::string_view NameNumbers::keep(std::string_view text)
{
    // Leftover space in a full block is skipped; blocks never move, so views handed out earlier
    // stay valid.
    if (text.size() > m_blockLeft) {
        const std::size_t size = std::max(kBlockSize, text.size());
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        m_blockEnd = m_blocks.back().get();
        m_blockLeft = size;
    }
    char *at = m_blockEnd;
    std::memcpy(at, text.data(), text.size());
    m_blockEnd += text.size();
    m_blockLeft -= text.size();
    return {at, text.size()};
}

std::optional<NameNumbers::Id> NameNumbers::folderOf(const NameInFolder &inFolder) const
{
    // Examined folders are keyed by device and inode, the others by their text.
    if (inFolder.examined) {
        const auto found = m_examined.find({inFolder.device, inFolder.inode});
        return found == m_examined.end() ? std::nullopt : std::optional<Id>(found->second);
    }
    const auto found = m_unexamined.find(inFolder.unexamined);
    return found == m_unexamined.end() ? std::nullopt : std::optional<Id>(found->second);
}

NameNumbers::Id NameNumbers::addFolder(const NameInFolder &inFolder)
{
    if (const std::optional<Id> known = folderOf(inFolder)) return *known;
    if (inFolder.examined)
        m_examined.emplace(std::pair(inFolder.device, inFolder.inode), m_folders);
    else
        m_unexamined.emplace(keep(inFolder.unexamined), m_folders);
    // Folder ids count up from zero in the order the folders are first added.
    return m_folders++;
}

std::size_t NameNumbers::slotOf(Id folder, std::string_view name, std::uint64_t hash) const
{
    std::size_t at = hash % m_slots.size();
    // Linear probing with wrap-around ends because add keeps the table at most three quarters
    // full, leaving an empty slot.
    for (;; at = at + 1 == m_slots.size() ? 0 : at + 1) {
        const std::uint64_t slot = m_slots[at];
        if (slot == 0) return at;
        // A differing upper half settles the mismatch without touching the stored names.
        if ((slot & kUpperHalf) != (hash & kUpperHalf)) continue;
        // The hashes agree: only the folder and the whole name tell the names apart.
        const Stored &stored = m_stored[(slot & ~kUpperHalf) - 1];
        if (stored.folder == folder && std::string_view(stored.name, stored.length) == name) return at;
    }
}

void NameNumbers::grow()
{
    // Slots keep only half of each hash, so each stored name is hashed again and put in the first
    // empty slot from its home.
    m_slots.assign(m_slots.size() * 2, 0);
    for (Id id = 0; id < m_stored.size(); ++id) {
        const Stored &stored = m_stored[id];
        const std::uint64_t hash = m_hash(stored.folder, {stored.name, stored.length});
        std::size_t at = hash % m_slots.size();
        while (m_slots[at] != 0)
            at = at + 1 == m_slots.size() ? 0 : at + 1;
        m_slots[at] = (hash & kUpperHalf) | (std::uint64_t(id) + 1);
    }
}

NameNumbers::Id NameNumbers::add(const NameInFolder &inFolder)
{
    const Id folder = addFolder(inFolder);
    const std::uint64_t hash = m_hash(folder, inFolder.name);
    std::size_t at = slotOf(folder, inFolder.name, hash);
    if (m_slots[at] != 0) return static_cast<Id>((m_slots[at] & ~kUpperHalf) - 1);
    // Checked before the name is stored; grow moves entries, so the slot is searched again. With
    // 16 slots the 13th name gives 52 > 48 and doubles the table to 32.
    if ((m_stored.size() + 1) * 4 > m_slots.size() * 3) {
        grow();
        at = slotOf(folder, inFolder.name, hash);
    }
    const Id id = static_cast<Id>(m_stored.size());
    const std::string_view name = keep(inFolder.name);
    m_stored.push_back({name.data(), folder, static_cast<std::uint32_t>(name.size())});
    m_slots[at] = (hash & kUpperHalf) | (std::uint64_t(id) + 1);
    return id;
}
