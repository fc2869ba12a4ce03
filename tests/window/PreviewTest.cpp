// The preview's launch: the application of the file's type that the desktop's lists give, never the program
// itself, and a word in the plain message box where there is no other. The desktop is one of the test's
// own: its applications, its lists and the system's type database, named through the XDG variables.
#include "WindowHarness.h"

#include "platform/qt/ApplicationTitle.h"
#include "platform/qt/DesktopShell.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

void writeText(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

std::string entry(const std::string &name, const std::string &exec, const std::string &types)
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\nMimeType=" + types +
           "\n";
}

} // namespace

class Preview : public ::testing::Test {
protected:
    // GIO reads the XDG variables once in a process, so every case shares one desktop, made before GIO's
    // first use and kept to the process's end. Bitmaps go to the program by default, and a viewer declares
    // them too; TGA pictures have the program alone; PCX pictures an entry of another name that starts the
    // program's executable. Each program is a script that writes down what it was handed.
    static void SetUpTestSuite()
    {
        if (desktop) return;
        desktop = std::make_unique<TempDir>();
        const std::filesystem::path root = desktop->path();
        for (const char *folder : {"home/applications", "system", "etc"})
            std::filesystem::create_directories(root / folder);
        std::filesystem::create_directory_symlink("/usr/share/mime", root / "home/mime");
        std::filesystem::create_directory_symlink("/usr/share/mime", root / "system/mime");
        const std::string applications = root / "home/applications/";
        writeText(applications + "org.example.kelvor.desktop",
                  entry("Kelvor", recorder("by-id.sh", "own") + " %F",
                        "image/bmp;image/x-bmp;image/x-MS-bmp;image/x-tga;"));
        writeText(applications + "kelvor-copy.desktop",
                  entry("Copy", recorder("kelvor.sh", "own") + " %F", "image/vnd.zbrush.pcx;"));
        writeText(applications + "viewer.desktop",
                  entry("Viewer", recorder("viewer.sh", "viewer") + " %f", "image/bmp;"));
        // The index of the entries' types, as update-desktop-database writes it: GIO reads the types of a
        // folder's entries from it alone.
        writeText(applications + "mimeinfo.cache",
                  "[MIME Cache]\nimage/bmp=org.example.kelvor.desktop;viewer.desktop;\n"
                  "image/x-tga=org.example.kelvor.desktop;\nimage/vnd.zbrush.pcx=kelvor-copy.desktop;\n");
        writeText(root / "etc/mimeapps.list",
                  "[Default Applications]\nimage/bmp=org.example.kelvor.desktop;\n"
                  "image/vnd.zbrush.pcx=kelvor-copy.desktop;\n");
        setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root / "etc").c_str(), 1);
    }

    // A script `name` that writes its arguments, one a line, into the file `into` once it has them all.
    static std::string recorder(const std::string &name, const std::string &into)
    {
        const std::string script = desktop->file(name);
        const std::string record = desktop->file(into);
        writeText(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record + ".part' && mv '" + record +
                              ".part' '" + record + "'\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script;
    }

    // A file named `name` with bytes that the type database takes for its extension's type.
    std::string picture(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        const std::string path = files.file(name);
        writeBytes(path, bytes);
        return path;
    }
    // What the program `who` was handed, once it has started; empty when it did not start in time.
    static std::string handed(const char *who, int milliseconds)
    {
        const std::string opened = desktop->file(who);
        QElapsedTimer clock;
        clock.start();
        while (!fileExists(opened) && clock.elapsed() < milliseconds)
            QTest::qWait(20);
        const std::vector<std::uint8_t> bytes = readBytes(opened);
        std::remove(opened.c_str());
        return {bytes.begin(), bytes.end()};
    }
    // Opens `path` and records the box that comes up, if any.
    SeenBox preview(const std::string &path)
    {
        SeenBox seen;
        modals.expectBox(seen);
        shell.openFile(path);
        return seen;
    }

    static std::string viewerOpened(int milliseconds = 10000) { return handed("viewer", milliseconds); }
    static std::string programOpened() { return handed("own", 300); }

    static std::unique_ptr<TempDir> desktop;
    TempDir files;
    ModalAnswers modals;
    DesktopShell shell{OwnProgram{"org.example.kelvor.desktop", desktop->file("kelvor.sh")}};
};

std::unique_ptr<TempDir> Preview::desktop;

TEST_F(Preview, PassesOverTheProgramItselfToTheNextApplicationOfTheType)
{
    const std::string bitmap = picture("scan.bmp", {'B', 'M', 0, 0, 0, 0});
    const SeenBox seen = preview(bitmap);
    EXPECT_EQ(viewerOpened(), bitmap + "\n");
    EXPECT_EQ(programOpened(), "");
    EXPECT_EQ(modals.pending(), 1) << "no box";
    EXPECT_TRUE(seen.text.isEmpty());
}

TEST_F(Preview, OfAFileThatIsGoneHandsItToTheApplicationOfItsName)
{
    const std::string gone = files.file("gone.bmp");
    preview(gone);
    EXPECT_EQ(viewerOpened(), gone + "\n");
    EXPECT_EQ(modals.pending(), 1) << "no box";
}

struct NoOtherCase {
    const char *name;
    const char *file;
    std::vector<std::uint8_t> bytes;
};

class PreviewWithoutAnother : public Preview, public ::testing::WithParamInterface<NoOtherCase> {};

TEST_P(PreviewWithoutAnother, SaysSoInThePlainMessageBoxAndStartsNothing)
{
    const SeenBox seen = preview(picture(GetParam().file, GetParam().bytes));
    EXPECT_EQ(modals.pending(), 0);
    EXPECT_EQ(seen.title, QString::fromUtf8(kApplicationTitle));
    EXPECT_EQ(seen.text, QString::fromUtf8(kNoOtherApplicationMessage));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(seen.okIsDefault && seen.okIsEscape);
    EXPECT_EQ(viewerOpened(300), "");
    EXPECT_EQ(programOpened(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Types, PreviewWithoutAnother,
    ::testing::Values(NoOtherCase{"TheProgramAloneDeclaresTheType", "shot.tga", {0, 1, 2, 3, 0xff, 0xfe}},
                      NoOtherCase{"AnotherEntryStartsTheProgram", "old.pcx", {0, 1, 2, 3, 0xff, 0xfe}},
                      NoOtherCase{"NoApplicationTakesTheType", "notes.txt", {'h', 'i', '\n'}}),
    [](const auto &type) { return std::string(type.param.name); });
