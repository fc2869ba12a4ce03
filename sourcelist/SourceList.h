// The source list: an ordered list of full paths, as the file system's bytes, with at most one selection.
#pragma once

#include "platform/Exceptions.h"

#include <string>
#include <vector>

class SourceList {
public:
    virtual ~SourceList() = default;

    virtual int count() const = 0;
    bool isEmpty() const { return count() == 0; }

    // EStringListError "List index out of bounds (%d)" outside 0..count-1, -1 included.
    std::string at(int index) const
    {
        if (index < 0 || index >= count()) throw EStringListError(index);
        return entryAt(index);
    }

    // The path becomes the last entry. EOutOfResources "Unable to insert a line" when it cannot be taken.
    virtual void append(const std::string &path) = 0;
    virtual int selectedIndex() const = 0; // -1 when none
    virtual void removeSelected() = 0;     // the entries behind move up; afterwards none is selected
    virtual void clear() = 0;              // no entries, no selection

protected:
    virtual std::string entryAt(int index) const = 0; // index already checked
};

// The list held in memory, for the batch command and for tests.
class VectorSourceList final : public SourceList {
public:
    int count() const override { return static_cast<int>(m_entries.size()); }
    void append(const std::string &path) override;
    int selectedIndex() const override { return m_selected; }
    void select(int index) { m_selected = index; }
    void removeSelected() override;
    void clear() override;
    const std::vector<std::string> &entries() const { return m_entries; }

protected:
    std::string entryAt(int index) const override { return m_entries[static_cast<std::size_t>(index)]; }

private:
    std::vector<std::string> m_entries;
    int m_selected = -1;
};
