// The run's names in folders, each given a number: one number for a name in a folder under any spelling of
// its path, and different numbers for different names.
#pragma once

#include "platform/Files.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A run of a million sources holds two million names (each source's and its JPEG's), so a name costs a
// number of its folder, its bytes once and a slot of an open-addressed table, instead of a string key and
// its hash nodes. A lookup compares the stored name in full wherever the hashes agree.
class NameNumbers {
public:
    using Id = std::uint32_t;
    using Hash = std::uint64_t (*)(Id folder, std::string_view name);

    // `expected` names fit without the table growing. `hash` is for tests that make every name collide.
    explicit NameNumbers(std::size_t expected = 0, Hash hash = nullptr);

    // The name's number: an earlier one when it was added before, else the next (0, 1, ...).
    Id add(const NameInFolder &inFolder);
    std::size_t size() const { return m_stored.size(); }

private:
    // Folders are numbered by their device and inode, or by their lexical path (its bytes kept in the
    // blocks) where they could not be examined.
    struct FolderHash {
        std::size_t operator()(const std::pair<dev_t, ino_t> &folder) const noexcept
        {
            return std::hash<ino_t>()(folder.second) * 31 + std::hash<dev_t>()(folder.first);
        }
    };
    struct Stored {
        const char *name;
        Id folder;
        std::uint32_t length;
    };

    std::optional<Id> folderOf(const NameInFolder &inFolder) const;
    Id addFolder(const NameInFolder &inFolder);
    // The slot that holds the name, or the empty one where it would go.
    std::size_t slotOf(Id folder, std::string_view name, std::uint64_t hash) const;
    void grow();
    std::string_view keep(std::string_view text);

    Hash m_hash;
    std::vector<Stored> m_stored;
    // Each slot: the hash's upper half, then the name's number + 1; 0 for an empty slot.
    std::vector<std::uint64_t> m_slots;
    std::unordered_map<std::pair<dev_t, ino_t>, Id, FolderHash> m_examined;
    std::unordered_map<std::string_view, Id> m_unexamined;
    Id m_folders = 0;
    // The names' bytes, in blocks that never move, so that Stored points into them.
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_blockLeft = 0;
    char *m_blockEnd = nullptr;
};
