// Files dropped onto the window, and the file URLs they arrive as.
#include "WindowHarness.h"

#include "platform/qt/LocalFileUrl.h"
#include "sourcelist/qt/ListBox.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>

#include <sys/stat.h>

namespace {

// A drag entering the window and dropping there, as the desktop sends it.
bool dropOnto(QWidget &window, const QList<QUrl> &urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(170, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

QList<QUrl> fileUrls(const std::vector<std::string> &paths)
{
    QList<QUrl> urls;
    for (const std::string &path : paths)
        urls << localFileUrl(path);
    return urls;
}

} // namespace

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
    const std::string path = "/tmp/\xc9t\xe9.bmp"; // Latin-1, as an old archive may leave it
    ASSERT_TRUE(dropOnto(*form, {QUrl::fromEncoded("file:///tmp/%C9t%E9.bmp")}));
    EXPECT_EQ(entries(), std::vector<std::string>{path});
}

TEST_F(Drop, ReachesTheWindowOverEveryControl)
{
    // A drop goes to the innermost widget under the pointer that accepts drops: it must be the window.
    for (const char *name : {"Edit1", "Button1", "Edit2", "Rad1", "Che", "ListBox1", "Button4", "Pro"}) {
        auto *target = control<QWidget>(name);
        QWidget *widget = form->childAt(target->geometry().center());
        while (widget != nullptr && !widget->isWindow() && !widget->acceptDrops())
            widget = widget->parentWidget();
        EXPECT_EQ(widget, form.get()) << name;
    }
}

TEST(LocalFileUrl, NamesTheSameBytesBothWays)
{
    for (const std::string path :
         {"/tmp/a b.bmp", "/tmp/文件.bmp", "/tmp/%41.bmp", "/tmp/\xff\xfe.bmp", "/"}) {
        const QUrl url = localFileUrl(path);
        EXPECT_TRUE(url.isLocalFile()) << path;
        EXPECT_EQ(localFilePath(url), path);
    }
    EXPECT_EQ(localFileUrl("/tmp/文件.bmp"), QUrl::fromLocalFile(QStringLiteral("/tmp/文件.bmp")));
    EXPECT_EQ(localFilePath(QUrl(QStringLiteral("https://example.org/a.bmp"))), std::nullopt);
}
