// The in-memory source list of the batch command and the tests.
#include "sourcelist/SourceList.h"

#include <new>

void VectorSourceList::append(const std::string &path)
{
    // push_back gives the strong guarantee: on failure the list stays as it was.
    try {
        m_entries.push_back(path);
    } catch (const std::bad_alloc &) {
        throw EOutOfResources("Unable to insert a line");
    }
}

void VectorSourceList::removeSelected()
{
    if (m_selected < 0 || m_selected >= count()) return;
    m_entries.erase(m_entries.begin() + m_selected);
    m_selected = -1;
}

void VectorSourceList::clear()
{
    m_entries.clear();
    m_selected = -1;
}
