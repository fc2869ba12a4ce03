// The window started with paths, as a file manager's "Open With" starts it: files listed as a drop lists
// them but with any letter case of ".bmp", folders scanned as the source folder's scan scans them.
#include "WindowHarness.h"

#include "sourcelist/FindBmpFiles.h"
#include "sourcelist/qt/ListBox.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

class StartPaths : public WindowTest {
protected:
    // A fresh window made as the program's start-up makes it, with `arguments` after the program's name.
    void startWith(const std::vector<std::string> &arguments)
    {
        form.reset();
        form = std::make_unique<TForm1>(shell, arguments);
        form->show();
        QApplication::processEvents();
    }
    std::vector<std::string> entries() const
    {
        std::vector<std::string> paths;
        for (int i = 0; i < form->sourceList().count(); ++i)
            paths.push_back(form->sourceList().at(i));
        return paths;
    }
    // What the source folder's scan appends for `folder`, in the order it yields them.
    static std::vector<std::string> scanOf(const std::string &folder)
    {
        VectorSourceList scanned;
        FindBmpFiles(folder + "/", scanned);
        return scanned.entries();
    }
    TempDir dir;
};

TEST_F(StartPaths, ListsEachBitmapFileAsADropWouldButInAnyLetterCaseOfBmp)
{
    for (const char *name : {"x.bmp", "y.BMP", "w.Bmp", "x.tar.bmp", "x.bmp.txt", "z.jpg", "bmp", "v.bmpx"})
        writeBytes(dir.file(name), {1});
    const std::string latin1 = dir.file("\xc9t\xe9.BMP"); // an old archive's name, no UTF-8
    writeBytes(latin1, {1});
    const std::string cwd = std::filesystem::current_path().string();

    startWith({dir.file("y.BMP"), dir.file("z.jpg"), dir.file("x.tar.bmp"), dir.file("x.bmp.txt"),
               dir.file("bmp"), dir.file("w.Bmp"), dir.file("v.bmpx"), latin1, dir.file("missing.bmp"),
               dir.file("x.bmp"), dir.file("x.bmp"), "typed/../in a terminal.Bmp"});
    const std::vector<std::string> expected = {
        dir.file("y.BMP"),       dir.file("x.tar.bmp"), dir.file("w.Bmp"), latin1,
        dir.file("missing.bmp"), dir.file("x.bmp"),     dir.file("x.bmp"), cwd + "/in a terminal.Bmp"};
    EXPECT_EQ(entries(), expected);
    EXPECT_EQ(list()->item(3)->text(), QFile::decodeName(QByteArray::fromStdString(latin1)));
    EXPECT_EQ(list()->selectedRow(), -1);
    EXPECT_TRUE(shell.launches.empty());
}

TEST_F(StartPaths, ScansEachFolderAsTheSourceFolderScanDoesInTheOrderGiven)
{
    const std::string pics = dir.file("pics");
    ASSERT_EQ(::mkdir(pics.c_str(), 0755), 0);
    for (const char *name : {"a.bmp", "b.BMP", ".hidden.bmp", "c.txt"})
        writeBytes(pics + "/" + name, {1});
    ASSERT_EQ(::mkdir((pics + "/d.bmp").c_str(), 0755), 0); // a folder: the scan skips it
    // A folder named like a bitmap is a folder here: scanned, not listed as a drop would list it.
    const std::string named = dir.file("named.bmp");
    ASSERT_EQ(::mkdir(named.c_str(), 0755), 0);
    writeBytes(named + "/e.bmp", {1});
    ASSERT_EQ(::symlink(pics.c_str(), dir.file("link").c_str()), 0);
    writeBytes(dir.file("first.bmp"), {1});

    startWith({dir.file("first.bmp"), pics, named, dir.file("link"), pics + "/", dir.file("empty.d")});
    std::vector<std::string> expected = {dir.file("first.bmp")};
    for (const std::string &folder : {pics, named, dir.file("link"), pics}) {
        const std::vector<std::string> scanned = scanOf(folder);
        expected.insert(expected.end(), scanned.begin(), scanned.end());
    }
    ASSERT_EQ(scanOf(pics).size(), 3u) << "a.bmp, b.BMP and .hidden.bmp";
    EXPECT_EQ(entries(), expected);
    // The source folder's field stays empty: a start is no choice of a source folder.
    EXPECT_TRUE(control<QLineEdit>("Edit1")->text().isEmpty());
}

TEST_F(StartPaths, ListsNothingAndOpensAsWithoutArgumentsWhenNoneIsABitmap)
{
    writeBytes(dir.file("notes.txt"), {1});
    startWith({dir.file("notes.txt"), dir.file("gone")});
    EXPECT_TRUE(entries().empty());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Form1, form.get());
    EXPECT_EQ(CustomQuality, 100);
}
