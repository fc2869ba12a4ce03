// The list box's input handling.
#include "sourcelist/qt/ListBox.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

ListBox::ListBox(QWidget *parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Until an extent is set the entries cannot be scrolled sideways, whatever their width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setContextMenuPolicy(Qt::DefaultContextMenu);
}

int ListBox::selectedRow() const
{
    const QList<QListWidgetItem *> items = selectedItems();
    return items.isEmpty() ? -1 : row(items.first());
}

void ListBox::selectEntryAt(const QPoint &pos)
{
    const int before = selectedRow();
    if (QListWidgetItem *entry = itemAt(pos)) {
        setCurrentItem(entry, QItemSelectionModel::ClearAndSelect);
        emit selectionReported();
        return;
    }
    // The empty part below the last entry selects nothing.
    clearSelection();
    reportIfChanged(before);
}

void ListBox::setHorizontalExtent(int pixels)
{
    m_horizontalExtent = std::max(0, pixels);
    // A bar shown only as needed would take height from the viewport, bring up the vertical bar, narrow
    // the viewport and change the range again: the layout would never settle. The extent exceeds the
    // list's width, so the bar stays.
    setHorizontalScrollBarPolicy(m_horizontalExtent > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    updateGeometries();
}

void ListBox::updateGeometries()
{
    QListWidget::updateGeometries();
    // The extent, not the entries' own widths, sets how far the list scrolls sideways.
    QScrollBar *bar = horizontalScrollBar();
    bar->setRange(0, std::max(0, m_horizontalExtent - viewport()->width()));
    bar->setPageStep(viewport()->width());
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex &index,
                                                              const QEvent *event) const
{
    // Qt lets Ctrl+click and Ctrl+Space deselect the entry of a single-selection list; a single-selection
    // list box cannot be emptied by the user, so they select it as the plain click and key do.
    const QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
    if (command.testFlag(QItemSelectionModel::Deselect) && index.isValid())
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return command;
}

void ListBox::reportIfChanged(int rowBefore)
{
    if (selectedRow() != rowBefore) emit selectionReported();
}

void ListBox::mousePressEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const int before = selectedRow();
        QListWidget::mousePressEvent(event);
        // A click on an entry is reported even when it was selected already.
        if (itemAt(pos) != nullptr)
            emit selectionReported();
        else
            reportIfChanged(before);
    } else {
        // Only the left button selects by itself; the right press is the window's to handle, and a
        // middle press does nothing.
        event->accept();
    }
    emit mousePressed(event->button(), pos);
}

void ListBox::mouseMoveEvent(QMouseEvent *event)
{
    const int before = selectedRow();
    if (event->buttons() & Qt::LeftButton) QListWidget::mouseMoveEvent(event);
    reportIfChanged(before);
}

void ListBox::mouseReleaseEvent(QMouseEvent *event)
{
    const int before = selectedRow();
    if (event->button() == Qt::LeftButton) QListWidget::mouseReleaseEvent(event);
    reportIfChanged(before);
}

void ListBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click is a press like the first; editing is off.
    mousePressEvent(event);
}

void ListBox::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        emit menuRequested(mapToGlobal(QPoint(0, 0)));
        event->accept();
        return;
    }
    const int before = selectedRow();
    QListWidget::keyPressEvent(event);
    reportIfChanged(before);
}

void ListBox::contextMenuEvent(QContextMenuEvent *event)
{
    // From the keyboard (the menu key) the menu opens at the list's top-left corner with no new selection.
    const QPoint at =
        event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(0, 0)) : event->globalPos();
    emit menuRequested(at);
    event->accept();
}
