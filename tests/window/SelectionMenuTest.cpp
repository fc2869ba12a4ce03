// The list's selection, SelectedIndex and the context menu: preview, remove, empty.
#include "WindowHarness.h"

#include "sourcelist/qt/ListBox.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWindow>

namespace {

using Kind = RecordingShell::Launch::Kind;

} // namespace

class ListMenu : public WindowTest {
protected:
    // Appends straight through the source list, as the program itself does, so the user's
    // SelectedIndex stays as it was.
    void listEntries(std::initializer_list<const char *> paths)
    {
        for (const char *path : paths)
            form->sourceList().append(path);
    }
    // Shift+F10 is the keyboard's context-menu request; the list takes focus first so that it
    // receives the key.
    void openMenuFromKeyboard()
    {
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier);
    }
    // Builds the launches the recording shell should hold after previews: one File launch for each
    // path, in order.
    std::vector<RecordingShell::Launch> opened(std::initializer_list<const char *> paths) const
    {
        std::vector<RecordingShell::Launch> launches;
        for (const char *path : paths)
            launches.push_back({Kind::File, path});
        return launches;
    }
};

TEST_F(ListMenu, LeftPressSelectsTheEntryAndStoresItsIndexWithoutAMenu)
{
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});
    pressOnList(Qt::LeftButton, entryCentre(1));
    EXPECT_EQ(list()->selectedRow(), 1);
    EXPECT_EQ(SelectedIndex, 1);
    // openMenu yields nullptr when no menu is up, so a left press opens none.
    EXPECT_EQ(openMenu(), nullptr);
}

TEST_F(ListMenu, CtrlClickAndCtrlSpaceSelectAsThePlainClickAndNeverEmptyTheSelection)
{
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});
    pressOnList(Qt::LeftButton, entryCentre(1));
    ASSERT_EQ(SelectedIndex, 1);

    // In a single-selection list a Ctrl-click or Ctrl+Space would usually toggle the row off; here
    // both act as a plain selection, so the selection never empties.
    pressOnList(Qt::LeftButton, entryCentre(1), Qt::ControlModifier);
    EXPECT_EQ(list()->selectedRow(), 1) << "a Ctrl+click on the selected entry keeps it selected";
    EXPECT_EQ(SelectedIndex, 1);
    pressOnList(Qt::LeftButton, entryCentre(2), Qt::ControlModifier);
    EXPECT_EQ(list()->selectedRow(), 2);
    EXPECT_EQ(SelectedIndex, 2);
    QTest::keyClick(list(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(list()->selectedRow(), 2);
    EXPECT_EQ(SelectedIndex, 2);

    // So the preview opens the entry, rather than failing on index -1.
    openMenuFromKeyboard();
    // N2 opens c, the entry SelectedIndex points at, instead of failing on -1.
    chooseFromMenu("N2");
    EXPECT_EQ(shell.launches, opened({"/p/c.bmp"}));
}

TEST_F(ListMenu, MiddlePressChangesNothing)
{
    listEntries({"/p/a.bmp", "/p/b.bmp"});
    pressOnList(Qt::MiddleButton, entryCentre(1));
    EXPECT_EQ(list()->selectedRow(), -1);
    // Nothing is selected, yet SelectedIndex keeps its start value of 0.
    EXPECT_EQ(SelectedIndex, 0);
    EXPECT_EQ(openMenu(), nullptr);
}

TEST_F(ListMenu, KeyboardMovesReportTheSelectionButTheProgramsChangesDoNot)
{
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});
    pressOnList(Qt::LeftButton, entryCentre(0));
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Down);
    EXPECT_EQ(list()->selectedRow(), 2);
    EXPECT_EQ(SelectedIndex, 2);

    // Appending, removing and emptying by the program leave SelectedIndex where the user put it.
    form->sourceList().append("/p/d.bmp");
    // With a, b, c and d listed, the selected row 2 is c; it is removed and the list keeps no
    // selection.
    form->sourceList().removeSelected();
    EXPECT_EQ(list()->selectedRow(), -1);
    form->sourceList().clear();
    // Only the user's own selections write SelectedIndex; the program's list changes leave it at
    // 2.
    EXPECT_EQ(SelectedIndex, 2);
}

TEST_F(ListMenu, RightPressSelectsTheEntryUnderThePointerBeforeTheMenuOpensThere)
{
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});
    pressOnList(Qt::LeftButton, entryCentre(0));
    ASSERT_EQ(SelectedIndex, 0);

    pressOnList(Qt::RightButton, entryCentre(2));
    QMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), QStringLiteral("PopupMenu1"));
    EXPECT_EQ(list()->selectedRow(), 2);
    EXPECT_EQ(SelectedIndex, 2);
    // The menu opens at the pressed point, mapped to the screen from viewport coordinates.
    EXPECT_EQ(menu->pos(), list()->viewport()->mapToGlobal(entryCentre(2)));

    chooseFromMenu("N2");
    EXPECT_EQ(openMenu(), nullptr);
    EXPECT_EQ(shell.launches, opened({"/p/c.bmp"}));

    pressOnList(Qt::RightButton, entryCentre(1));
    chooseFromMenu("N1");
    // Removing b leaves a and c. SelectedIndex stays 1, which now points at c.
    EXPECT_EQ(listTexts(), (QStringList{"/p/a.bmp", "/p/c.bmp"}));
    EXPECT_EQ(list()->selectedRow(), -1);
    EXPECT_EQ(SelectedIndex, 1);
}

TEST_F(ListMenu, RightPressOnTheEmptyPartSelectsNothingAndStillOpensTheMenu)
{
    listEntries({"/p/a.bmp", "/p/b.bmp"});
    pressOnList(Qt::RightButton, belowLastEntry());
    ASSERT_NE(openMenu(), nullptr);
    EXPECT_EQ(list()->selectedRow(), -1);
    EXPECT_EQ(SelectedIndex, 0);
    // N1 removes by the list's selection, not by SelectedIndex: with no row selected nothing goes,
    // although SelectedIndex 0 names a.
    chooseFromMenu("N1");
    EXPECT_EQ(list()->count(), 2);
}

TEST_F(ListMenu, OnAnEmptyListEveryCommandDoesNothing)
{
    // On an empty list, even a preview through SelectedIndex 0 launches nothing and shows no box.
    for (const char *command : {"N2", "N1", "N4"}) {
        pressOnList(Qt::RightButton, belowLastEntry());
        ASSERT_NE(openMenu(), nullptr) << command;
        chooseFromMenu(command);
        EXPECT_EQ(list()->count(), 0);
        EXPECT_EQ(SelectedIndex, 0);
    }
    EXPECT_TRUE(shell.launches.empty());
}

TEST_F(ListMenu, KeyboardOpensTheMenuAtTheListsCornerAndPreviewsEntryZeroBeforeAnySelection)
{
    listEntries({"/p/a.bmp", "/p/b.bmp"});
    openMenuFromKeyboard();
    QMenu *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    // Opened from the keyboard, the menu goes to the list's top-left corner, not to the viewport
    // or the pointer.
    EXPECT_EQ(menu->pos(), list()->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(list()->selectedRow(), -1);
    chooseFromMenu("N2");
    // With no selection made yet, SelectedIndex is still 0, so the preview opens a.
    EXPECT_EQ(shell.launches, opened({"/p/a.bmp"}));

    // The menu key arrives as a keyboard context-menu request, wherever the pointer is.
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(200, 100),
                              list()->mapToGlobal(QPoint(200, 100)));
    QApplication::sendEvent(list(), &request);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->pos(), list()->mapToGlobal(QPoint(0, 0)));
    // Closed here so that the menu is not left open after the test.
    menu->close();
}

TEST_F(ListMenu, PreviewOfARemovedLastEntryShowsTheIndexErrorAndOpensNothing)
{
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});
    pressOnList(Qt::RightButton, entryCentre(2));
    // Removing c leaves two entries, while SelectedIndex is still 2.
    chooseFromMenu("N1");
    ASSERT_EQ(list()->count(), 2);

    openMenuFromKeyboard();
    SeenBox error;
    modals.expectBox(error);
    chooseFromMenu("N2");
    EXPECT_EQ(error.title, QStringLiteral("Kelvor_BMP批量JPEG转换"));
    EXPECT_EQ(error.icon, QMessageBox::Critical);
    // Index 2 against two entries: the list's range error, shown through the guard, with nothing
    // launched.
    EXPECT_EQ(error.text, QStringLiteral("List index out of bounds (2)"));
    EXPECT_TRUE(shell.launches.empty());
    EXPECT_EQ(list()->count(), 2);
    EXPECT_EQ(SelectedIndex, 2);
}

TEST_F(ListMenu, PreviewAfterTheMiddleEntryWasRemovedOpensTheOneThatMovedUp)
{
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});
    pressOnList(Qt::RightButton, entryCentre(1));
    chooseFromMenu("N1");
    openMenuFromKeyboard();
    chooseFromMenu("N2");
    // After b goes, index 1 names c, which moved up.
    EXPECT_EQ(shell.launches, opened({"/p/c.bmp"}));
}

TEST_F(ListMenu, RemoveTwiceWithoutANewSelectionRemovesOnlyOnce)
{
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});
    pressOnList(Qt::RightButton, entryCentre(0));
    chooseFromMenu("N1");
    openMenuFromKeyboard();
    // The first removal cleared the selection, so this N1 removes nothing, although SelectedIndex
    // 0 now names b.
    chooseFromMenu("N1");
    EXPECT_EQ(listTexts(), (QStringList{"/p/b.bmp", "/p/c.bmp"}));
}

TEST_F(ListMenu, EmptyRemovesEveryEntryAndKeepsSelectedIndex)
{
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});
    pressOnList(Qt::RightButton, entryCentre(1));
    chooseFromMenu("N4");
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(list()->selectedRow(), -1);
    // Emptying the list clears the selection, but SelectedIndex keeps 1.
    EXPECT_EQ(SelectedIndex, 1);
}

TEST_F(ListMenu, PreviewWithAnIndexLeftOverFromBeforeARunShowsTheIndexError)
{
    TempDir sources;
    TempDir outputs;
    for (int i = 0; i < 8; ++i) {
        const std::string path = sources.file("f" + std::to_string(i) + ".bmp");
        writeBmpFile(path, gradientPicture(4, 4));
        form->sourceList().append(path);
    }
    // The list shows only a few rows, so entry 7 is scrolled into view before it is clicked.
    list()->scrollToItem(list()->item(7));
    pressOnList(Qt::LeftButton, entryCentre(7));
    ASSERT_EQ(SelectedIndex, 7);

    control<QLineEdit>("Edit2")->setText(QString::fromStdString(outputs.path()));
    SeenBox done;
    modals.expectBox(done);
    // The run converts all eight files, shows its completion box and empties the list, while
    // SelectedIndex stays 7.
    click("Button4");
    ASSERT_EQ(list()->count(), 0);
    listEntries({"/p/a.bmp", "/p/b.bmp", "/p/c.bmp"});

    openMenuFromKeyboard();
    SeenBox error;
    modals.expectBox(error);
    chooseFromMenu("N2");
    // Index 7 against the three new entries gives the range error.
    EXPECT_EQ(error.text, QStringLiteral("List index out of bounds (7)"));
    // The single launch is the output folder, which the run opened; the preview added none.
    EXPECT_EQ(shell.launches.size(), 1u) << "only the run's file manager";
}

TEST_F(ListMenu, EntriesKeepTheBytesOfANameThatIsNoUtf8)
{
    const std::string path = "/p/bild-\xff\xfe.bmp";
    form->sourceList().append(path);
    // The list keeps the raw bytes of the path; only the displayed text loses the bytes that are
    // not UTF-8.
    EXPECT_EQ(form->sourceList().at(0), path);
    EXPECT_TRUE(listTexts().at(0).startsWith(QStringLiteral("/p/bild-")));
    openMenuFromKeyboard();
    chooseFromMenu("N2");
    ASSERT_EQ(shell.launches.size(), 1u);
    // The preview hands the shell exactly those bytes, so the file can be found.
    EXPECT_EQ(shell.launches[0].path, path);
}
