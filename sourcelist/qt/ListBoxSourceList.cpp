// The source list's operations on the list box.
#include "sourcelist/qt/ListBoxSourceList.h"

#include "sourcelist/qt/ListBox.h"

#include <QByteArray>
#include <QFile>
#include <QListWidgetItem>

#include <new>

namespace {

// A name that is no valid UTF-8 decodes with replacement characters, so the path's own bytes ride along.
constexpr int kPathBytesRole = Qt::UserRole;

} // namespace

int ListBoxSourceList::count() const
{
    return m_list.count();
}

void ListBoxSourceList::append(const std::string &path)
{
    try {
        const QByteArray bytes = QByteArray::fromStdString(path);
        auto *entry = new QListWidgetItem(QFile::decodeName(bytes));
        entry->setData(kPathBytesRole, bytes);
        m_list.addItem(entry);
    } catch (const std::bad_alloc &) {
        throw EOutOfResources("Unable to insert a line");
    }
}

int ListBoxSourceList::selectedIndex() const
{
    return m_list.selectedRow();
}

void ListBoxSourceList::removeSelected()
{
    const int row = m_list.selectedRow();
    if (row < 0) return;
    delete m_list.takeItem(row);
    // The view would move the current entry to a neighbour; afterwards none is selected.
    m_list.clearSelection();
    m_list.setCurrentRow(-1);
}

void ListBoxSourceList::clear()
{
    m_list.clear();
}

std::string ListBoxSourceList::entryAt(int index) const
{
    return m_list.item(index)->data(kPathBytesRole).toByteArray().toStdString();
}
