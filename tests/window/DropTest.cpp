// Files dropped onto the window, and the file URLs they arrive as.
#include "WindowHarness.h"

#include "platform/qt/LocalFileUrl.h"
#include "sourcelist/qt/ListBox.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <ostream>

#include <sys/stat.h>

namespace {

// What the window answered to each step of a drag: whether it took it, and as which action.
struct Answer {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
    // The defaulted == lets EXPECT_EQ compare whole answers. PrintTo makes gtest show a failed one
    // as words and a number instead of raw bytes.
    bool operator==(const Answer &) const = default;
    friend void PrintTo(const Answer &answer, std::ostream *out)
    {
        *out << (answer.accepted ? "accepted as action " : "refused, action ") << int(answer.action);
    }
};
struct DragAnswers {
    Qt::DropAction proposed = Qt::IgnoreAction; // what the source proposed for the drop
    Answer enter;
    Answer move;
    Answer drop;
};

// A drag entering the window, moving over it and dropping there, as the desktop sends it. The source
// offers `actions`; the modifiers held choose which of them it proposes.
DragAnswers dragOnto(QWidget &window, const QList<QUrl> &urls, Qt::DropActions actions,
                     Qt::KeyboardModifiers modifiers)
{
    QMimeData data;
    data.setUrls(urls);
    // The point only needs to fall inside the window. The move and the drop come one pixel further
    // on, as in a real drag.
    const QPoint at(170, 300);
    DragAnswers answers;
    // Each event goes straight to the window through sendEvent, so no drag manager or display
    // takes part. The window's own handlers alone set isAccepted and dropAction.
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&window, &enter);
    answers.enter = {enter.isAccepted(), enter.dropAction()};
    QDragMoveEvent move(at + QPoint(1, 1), actions, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(&window, &move);
    answers.move = {move.isAccepted(), move.dropAction()};
    QDropEvent drop(QPointF(at + QPoint(1, 1)), actions, &data, Qt::LeftButton, modifiers);
    // This is read before the send, so it is the source's proposal, chosen by the modifiers, and
    // not the window's answer.
    answers.proposed = drop.proposedAction();
    QApplication::sendEvent(&window, &drop);
    answers.drop = {drop.isAccepted(), drop.dropAction()};
    return answers;
}

// Offers only a copy with no modifiers held, the ordinary drop. Success needs both the enter and
// the drop accepted; the move's answer is not checked here.
bool dropOnto(QWidget &window, const QList<QUrl> &urls)
{
    const DragAnswers answers = dragOnto(window, urls, Qt::CopyAction, Qt::NoModifier);
    return answers.enter.accepted && answers.drop.accepted;
}

QList<QUrl> fileUrls(const std::vector<std::string> &paths)
{
    QList<QUrl> urls;
    for (const std::string &path : paths)
        urls << localFileUrl(path);
    return urls;
}

} // namespace

// The files in dir are mostly never created: a drop only lists paths, and the list is read back in
// order by entries.
class Drop : public WindowTest {
protected:
    std::vector<std::string> entries() const
    {
        std::vector<std::string> paths;
        for (int i = 0; i < form->sourceList().count(); ++i)
            paths.push_back(form->sourceList().at(i));
        return paths;
    }
    TempDir dir;
};

// The extension must be ".bmp" in lowercase, whether on a file, a folder ("pics.bmp") or after
// another extension ("x.tar.bmp"). "y.BMP", "w.Bmp" and "x.bmp.txt" are skipped without a box. The
// kept ones stay in drop order.
TEST_F(Drop, ListsOnlyThePathsWhoseExtensionIsBmpExactlyInDropOrder)
{
    for (const char *name : {"x.bmp", "x.tar.bmp", "y.BMP", "x.bmp.txt", "z.jpg", "w.Bmp"})
        writeBytes(dir.file(name), {1});
    ASSERT_EQ(mkdir(dir.file("pics").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("pics.bmp").c_str(), 0755), 0);

    const std::vector<std::string> dropped = {dir.file("y.BMP"),     dir.file("x.tar.bmp"), dir.file("pics"),
                                              dir.file("x.bmp.txt"), dir.file("pics.bmp"),  dir.file("z.jpg"),
                                              dir.file("w.Bmp"),     dir.file("x.bmp")};
    ASSERT_TRUE(dropOnto(*form, fileUrls(dropped)));
    const std::vector<std::string> expected = {dir.file("x.tar.bmp"), dir.file("pics.bmp"),
                                               dir.file("x.bmp")};
    EXPECT_EQ(entries(), expected);
    EXPECT_TRUE(modals.unexpected().isEmpty());
}

// A path already listed is appended again, not merged, and the later drop goes behind the earlier
// one. The test also expects SelectedIndex to stay 0.
TEST_F(Drop, AppendsBehindWhatIsListedAndListsAFileAgain)
{
    form->sourceList().append(dir.file("a.bmp"));
    ASSERT_TRUE(dropOnto(*form, fileUrls({dir.file("b.bmp"), dir.file("a.bmp")})));
    ASSERT_TRUE(dropOnto(*form, fileUrls({dir.file("c.bmp")})));
    const std::vector<std::string> expected = {dir.file("a.bmp"), dir.file("b.bmp"), dir.file("a.bmp"),
                                               dir.file("c.bmp")};
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(SelectedIndex, 0);
}

TEST_F(Drop, TakesPathsWholeHoweverLongAndSkipsUrlsThatAreNoLocalFiles)
{
    // Each "/folder-with-a-long-name" adds 24 characters. From "/srv" (4), 17 of them reach 412,
    // and "/scan.bmp" brings the path to 421. The https URL is skipped, yet the drop is still
    // accepted for the local one.
    std::string longPath = "/srv";
    while (longPath.size() < 400)
        longPath += "/folder-with-a-long-name";
    longPath += "/scan.bmp";
    QList<QUrl> urls = {QUrl(QStringLiteral("https://example.org/remote.bmp")), localFileUrl(longPath)};
    ASSERT_TRUE(dropOnto(*form, urls));
    EXPECT_EQ(entries(), std::vector<std::string>{longPath});
}

TEST_F(Drop, KeepsTheBytesOfANameThatIsNoUtf8)
{
    // The percent escapes %C9 and %E9 must come back as the bytes \xc9 and \xe9 themselves.
    const std::string path = "/tmp/\xc9t\xe9.bmp"; // Latin-1, as an old archive may leave it
    ASSERT_TRUE(dropOnto(*form, {QUrl::fromEncoded("file:///tmp/%C9t%E9.bmp")}));
    EXPECT_EQ(entries(), std::vector<std::string>{path});
}

TEST_F(Drop, AnswersEveryDropAsACopyWhateverTheSourceProposes)
{
    // A source told that its file was moved may delete it; the window only lists the path.
    struct Case {
        Qt::DropActions offered;
        Qt::KeyboardModifiers modifiers;
        Qt::DropAction proposed;
    };
    // The modifiers steer the source's proposal: none gives Copy, Shift gives Move, and Alt with
    // Link offered gives Link. The ASSERT below checks this first. Each drop adds exactly one
    // entry, so after the third row the list holds 3.
    const Case cases[] = {
        {Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, Qt::CopyAction},
        {Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, Qt::MoveAction},
        {Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::AltModifier, Qt::LinkAction},
    };
    const Answer copy = {true, Qt::CopyAction};
    int listed = 0;
    for (const Case &c : cases) {
        const DragAnswers answers = dragOnto(*form, fileUrls({dir.file("a.bmp")}), c.offered, c.modifiers);
        ASSERT_EQ(answers.proposed, c.proposed) << "the source's proposal, a precondition";
        EXPECT_EQ(answers.enter, copy) << c.proposed;
        EXPECT_EQ(answers.move, copy) << c.proposed;
        EXPECT_EQ(answers.drop, copy) << c.proposed;
        EXPECT_EQ(form->sourceList().count(), ++listed) << c.proposed;
    }
}

// Only Move is offered, so no copy is possible. The window refuses every step.
TEST_F(Drop, RefusesASourceThatCannotCopyAndListsNothing)
{
    const DragAnswers answers =
        dragOnto(*form, fileUrls({dir.file("a.bmp")}), Qt::MoveAction, Qt::NoModifier);
    EXPECT_FALSE(answers.enter.accepted);
    EXPECT_FALSE(answers.move.accepted);
    EXPECT_FALSE(answers.drop.accepted);
    EXPECT_EQ(form->sourceList().count(), 0);
}

TEST_F(Drop, ReachesTheWindowOverEveryControl)
{
    // A drop goes to the innermost widget under the pointer that accepts drops: it must be the window.
    for (const char *name : {"Edit1", "Button1", "Edit2", "Rad1", "Che", "ListBox1", "Button4", "Pro"}) {
        auto *target = control<QWidget>(name);
        QWidget *widget = form->childAt(target->geometry().center());
        // This climbs from the innermost widget past those that do not accept drops. A control
        // that accepted drops itself would stop the climb, and the check would fail for it.
        while (widget != nullptr && !widget->isWindow() && !widget->acceptDrops())
            widget = widget->parentWidget();
        EXPECT_EQ(widget, form.get()) << name;
    }
}

TEST(LocalFileUrl, NamesTheSameBytesBothWays)
{
    // The paths cover a space, CJK characters, a literal "%41" that must not become "A", bytes
    // that are no UTF-8, and the root.
    for (const std::string path :
         {"/tmp/a b.bmp", "/tmp/文件.bmp", "/tmp/%41.bmp", "/tmp/\xff\xfe.bmp", "/"}) {
        const QUrl url = localFileUrl(path);
        EXPECT_TRUE(url.isLocalFile()) << path;
        EXPECT_EQ(localFilePath(url), path);
    }
    // For a UTF-8 path, the URL is the same as Qt's fromLocalFile gives.
    EXPECT_EQ(localFileUrl("/tmp/文件.bmp"), QUrl::fromLocalFile(QStringLiteral("/tmp/文件.bmp")));
    EXPECT_EQ(localFilePath(QUrl(QStringLiteral("https://example.org/a.bmp"))), std::nullopt);
}
