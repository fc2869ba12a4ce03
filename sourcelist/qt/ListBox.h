// The list box ListBox1: a single-selection QListWidget that reports the user's selections, its presses
// and its context-menu requests the way the window's handlers expect them.
#pragma once

#include <QListWidget>
#include <QPoint>

class ListBox : public QListWidget {
    Q_OBJECT

public:
    explicit ListBox(QWidget *parent = nullptr);

    int selectedRow() const; // -1 when no entry is selected

    // Selects the entry under `pos` (viewport coordinates) as a left press there would, and reports the
    // selection when there is an entry or when the press cleared one.
    void selectEntryAt(const QPoint &pos);

    // The width in pixels over which the entries can be scrolled sideways; 0 (the start) allows none.
    void setHorizontalExtent(int pixels);
    int horizontalExtent() const { return m_horizontalExtent; }

signals:
    // The user selected an entry, or cleared the selection, by mouse or keyboard; never for an append,
    // a removal or an emptying by the program.
    void selectionReported();
    // A mouse press, after the list's own handling of it; `pos` in viewport coordinates.
    void mousePressed(Qt::MouseButton button, const QPoint &pos);
    // The context menu is asked for: at the pointer, or at the list's top-left corner from the keyboard.
    void menuRequested(const QPoint &globalPos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void updateGeometries() override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex &index,
                                                         const QEvent *event = nullptr) const override;

private:
    void reportIfChanged(int rowBefore);

    int m_horizontalExtent = 0;
};
