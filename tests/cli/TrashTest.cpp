// --trash end to end: the home trash, from which gio restores the sources, the trash at the top of another
// file system as the freedesktop Trash rules choose it, and the sources kept where no Trash takes them.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string textOf(const std::string &path)
{
    const std::vector<std::uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string makeFolder(const std::string &path, mode_t mode = 0777)
{
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode); // past the umask: a sticky bit must stand as asked
    return path;
}

// The path with its folder's links resolved, as a .trashinfo records it; the file itself may be gone.
std::string realPath(const std::string &path)
{
    const std::filesystem::path file(path);
    char resolved[PATH_MAX];
    if (::realpath(file.parent_path().c_str(), resolved) == nullptr) return path;
    return (std::filesystem::path(resolved) / file.filename()).string();
}

// The names in a folder; none when it does not exist.
std::set<std::string> namesIn(const std::string &folder)
{
    std::set<std::string> names;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(folder, ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        names.insert(it->path().filename().string());
    return names;
}

mode_t modeOf(const std::string &path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The Path= of a .trashinfo decoded, as a file manager reads it.
std::string decodedPath(const std::string &escaped)
{
    std::string path;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 2 < escaped.size()) {
            path += static_cast<char>(std::stoi(escaped.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += escaped[i];
        }
    }
    return path;
}

// A .trashinfo read as the rules lay it out; `path` stays escaped as written.
struct TrashInfo {
    bool wellFormed = false;
    std::string path;
    std::time_t deleted = 0;
};

TrashInfo trashInfoAt(const std::string &file)
{
    static const std::regex kLayout("\\[Trash Info\\]\nPath=([^\n]*)\n"
                                    "DeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n");
    const std::string text = textOf(file);
    std::smatch parts;
    TrashInfo info;
    if (!std::regex_match(text, parts, kLayout)) return info;
    struct tm local {};
    if (::strptime(parts[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &local) == nullptr) return info;
    local.tm_isdst = -1; // local time, whatever its zone does now
    info = {true, parts[1].str(), std::mktime(&local)};
    return info;
}

// A source, its bytes, and the Trash it is expected in.
struct Source {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

Source writeSource(const std::string &path, int width)
{
    writeBmpFile(path, gradientPicture(width, 5));
    return {path, readBytes(path)};
}

// What a Path= holds: the bytes that need no escape, and the escapes.
const char *const kEscapedPathBytes = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%";

// Every file of a Trash's files/ folder with its .trashinfo: each stands for one of `sources`, holding its
// bytes, with its path (absolute, or from `topdir`) escaped and a deletion date within the run.
void expectTrashHolds(const std::string &trash, const std::vector<Source> &sources, const std::string &topdir,
                      std::time_t before, std::time_t after)
{
    std::set<std::string> found;
    for (const std::string &name : namesIn(trash + "/files")) {
        SCOPED_TRACE(name);
        const TrashInfo info = trashInfoAt(trash + "/info/" + name + ".trashinfo");
        ASSERT_TRUE(info.wellFormed) << textOf(trash + "/info/" + name + ".trashinfo");
        EXPECT_EQ(info.path.find_first_not_of(kEscapedPathBytes), std::string::npos) << info.path;
        const std::string original =
            topdir.empty() ? decodedPath(info.path) : topdir + "/" + decodedPath(info.path);
        EXPECT_EQ(info.path.front() == '/', topdir.empty()) << info.path;
        EXPECT_GE(info.deleted, before);
        EXPECT_LE(info.deleted, after);
        for (const Source &source : sources) {
            if (realPath(source.path) == original) {
                EXPECT_EQ(readBytes(trash + "/files/" + name), source.bytes);
            }
        }
        found.insert(original);
    }
    std::set<std::string> expected;
    for (const Source &source : sources)
        expected.insert(realPath(source.path));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(namesIn(trash + "/info").size(), expected.size());
}

// The user's folders of a test: a home and a data home of its own, so that no real Trash is touched.
struct Home {
    TempDir temp;
    std::string home = makeFolder(temp.file("home"));
    std::string data = temp.file("data");
    std::string out = makeFolder(temp.file("out"));

    ToolSetup setup() const
    {
        ToolSetup made;
        made.environment = {{"HOME", home}, {"XDG_DATA_HOME", data}};
        return made;
    }
};

// Runs `script` under sh in a D-Bus session of its own with the test's home: gio finds the Trash through
// gvfs, which that session starts. Its exit status.
int runInSession(const Home &home, const std::string &script)
{
    const std::string file = home.temp.file("session.sh");
    writeBytes(file, std::vector<std::uint8_t>(script.begin(), script.end()));
    const std::string runtime = makeFolder(home.temp.file("runtime"), 0700);
    const std::string line = "cd '" + home.temp.path() + "' && HOME='" + home.home + "' XDG_DATA_HOME='" +
                             home.data + "' XDG_RUNTIME_DIR='" + runtime +
                             "' GVFS_DISABLE_FUSE=1 dbus-run-session -- sh '" + file + "' > '" +
                             home.temp.file("session.out") + "' 2>&1 < /dev/null";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string keptLine(const std::string &source, const std::string &reason)
{
    return "kelvor-convert: " + source + ": kept, it could not be moved to the Trash (" + reason + ").\n";
}

// A folder mounted a second time elsewhere: the same file system, another mount, across which no rename goes.
class BindMount {
public:
    BindMount(const std::string &from, const std::string &to) : m_to(to)
    {
        m_mounted = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount()
    {
        if (m_mounted) ::umount2(m_to.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;
    bool mounted() const { return m_mounted; }

private:
    std::string m_to;
    bool m_mounted = false;
};

const std::string kUid = std::to_string(::getuid());

} // namespace

TEST(Trash, MovesTheSourcesIntoTheHomeTrashFromWhereGioRestoresThem)
{
    Home home;
    const std::string src = makeFolder(home.temp.file("src"));
    // Two sources of one name, and names that the .trashinfo must escape. ASCII only: gio 2.74 restores a
    // name beyond ASCII under its escaped spelling ("\xe5..."), also from a .trashinfo gio wrote itself.
    const std::vector<Source> sources = {writeSource(makeFolder(src + "/a") + "/scan 1.bmp", 7),
                                         writeSource(makeFolder(src + "/b") + "/scan 1.bmp", 8),
                                         writeSource(src + "/a/50%+x.bmp", 9)};

    const ToolResult plan = runTool({"--dry-run", "-r", "--trash", "-o", home.out, src}, home.setup());
    for (const Source &source : sources)
        EXPECT_NE(plan.out.find("\ntrash " + source.path + "\n"), std::string::npos) << plan.out;
    EXPECT_EQ(plan.out.find("delete "), std::string::npos) << plan.out;

    const std::time_t before = std::time(nullptr);
    const ToolResult result = runTool({"-r", "--trash", "-o", home.out, src}, home.setup());
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(beforeSummary(result.err), "");
    EXPECT_NE(summaryOf(result.err).find("; 3 sources moved to the Trash, 0 kept"), std::string::npos)
        << result.err;
    for (const Source &source : sources)
        EXPECT_FALSE(fileExists(source.path)) << source.path;
    EXPECT_EQ(namesIn(home.data + "/Trash/files"),
              (std::set<std::string>{"scan 1.bmp", "scan 1.2.bmp", "50%+x.bmp"}));
    expectTrashHolds(home.data + "/Trash", sources, "", before, after);
    EXPECT_EQ(modeOf(home.data), 0700u);
    EXPECT_EQ(modeOf(home.data + "/Trash"), 0700u);

    // gio lists the Trash with each file's original path, after a tab; those of this test are restored.
    const int status = runInSession(home, "gio trash --list > list || exit 10\n"
                                          "tab=$(printf '\\t')\n"
                                          "while IFS=\"$tab\" read -r uri original; do\n"
                                          "  case \"$original\" in '" +
                                              realPath(src) +
                                              "'/*) gio trash --restore \"$uri\" || exit 11;; esac\n"
                                              "done < list\n");
    if (status == 127 || status == 10)
        GTEST_SKIP() << "gio cannot read the Trash here (it needs dbus-run-session and gvfs): "
                     << textOf(home.temp.file("session.out"));
    ASSERT_EQ(status, 0) << textOf(home.temp.file("session.out"));
    for (const Source &source : sources)
        EXPECT_EQ(readBytes(source.path), source.bytes) << source.path;
    EXPECT_TRUE(namesIn(home.data + "/Trash/files").empty());
    EXPECT_TRUE(namesIn(home.data + "/Trash/info").empty());
}

TEST(Trash, MovesASourceOnAnotherFileSystemIntoTheTrashAtItsTop)
{
    struct Case {
        const char *name;
        std::function<void(const std::string &top)> prepare;
        std::string trash; // below the top
    };
    const Case cases[] = {
        {"no shared .Trash", [](const std::string &) {}, ".Trash-" + kUid},
        {"a shared .Trash with the sticky bit",
         [](const std::string &top) { makeFolder(top + "/.Trash", 01777); }, ".Trash/" + kUid},
        {"a shared .Trash without the sticky bit",
         [](const std::string &top) { makeFolder(top + "/.Trash"); }, ".Trash-" + kUid},
        {"a shared .Trash that is a link to a sticky folder",
         [](const std::string &top) {
             makeFolder(top + "/shared", 01777);
             ASSERT_EQ(::symlink("shared", (top + "/.Trash").c_str()), 0);
         },
         ".Trash-" + kUid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Home home;
        const SmallFileSystem disk(1 << 20);
        if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (mounting needs root)";
        c.prepare(disk.path());
        const Source source = writeSource(makeFolder(disk.file("scans")) + "/图 b.bmp", 6);

        const std::time_t before = std::time(nullptr);
        const ToolResult result = runTool({"-v", "--trash", "-o", home.out, source.path}, home.setup());
        const std::time_t after = std::time(nullptr);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("kelvor-convert: " + source.path + ": moved to the Trash\n"),
                  std::string::npos)
            << result.err;
        EXPECT_FALSE(fileExists(source.path));
        const std::string trash = disk.file(c.trash);
        expectTrashHolds(trash, {source}, realPath(disk.path()), before, after);
        EXPECT_EQ(trashInfoAt(trash + "/info/图 b.bmp.trashinfo").path, "scans/%E5%9B%BE%20b.bmp");
        EXPECT_EQ(modeOf(trash), 0700u);
        EXPECT_FALSE(fileExists(home.data)) << "the home trash is not for another file system";
    }
}

TEST(Trash, KeepsASourceThatNoTrashTakesAndSaysWhy)
{
    Home home;
    const SmallFileSystem disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (mounting needs root)";
    const std::string own = disk.file(".Trash-" + kUid);
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"a link", [&] { ASSERT_EQ(::symlink(makeFolder(disk.file("elsewhere")).c_str(), own.c_str()), 0); },
         own + " is a link"},
        {"a file", [&] { writeBytes(own, {1}); }, own + " is not a folder"},
        {"another user's", [&] { ASSERT_EQ(::chown(makeFolder(own, 0700).c_str(), 4321, 4321), 0); },
         own + " belongs to another user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(own);
        c.prepare();
        const Source source = writeSource(disk.file("a.bmp"), 6);
        const ToolResult result = runTool({"--trash", "-o", home.out, source.path}, home.setup());
        EXPECT_EQ(result.status, 3);
        EXPECT_EQ(beforeSummary(result.err), keptLine(source.path, c.reason));
        EXPECT_NE(summaryOf(result.err).find("; 0 sources moved to the Trash, 1 kept"), std::string::npos);
        EXPECT_EQ(readBytes(source.path), source.bytes);
        EXPECT_TRUE(namesIn(disk.file("elsewhere")).empty());
    }
}

TEST(Trash, NeverCopiesASourceIntoATrashAcrossMounts)
{
    // The home trash on a tmpfs, the source on a second mount of the same tmpfs: the same device, so the
    // home trash is its Trash, but no rename crosses the mounts.
    Home home;
    const SmallFileSystem disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (mounting needs root)";
    const std::string second = makeFolder(home.temp.file("second"));
    const BindMount bind(makeFolder(disk.file("scans")), second);
    if (!bind.mounted()) GTEST_SKIP() << "a folder cannot be bind-mounted here";
    const Source source = writeSource(second + "/a.bmp", 6);
    ToolSetup setup = home.setup();
    setup.environment[1].second = disk.file("data");

    const ToolResult result = runTool({"--trash", "-o", home.out, source.path}, setup);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(beforeSummary(result.err),
              keptLine(source.path, "the Trash " + disk.file("data/Trash") +
                                        " lies on another file system, and no file is copied into it"));
    EXPECT_EQ(readBytes(source.path), source.bytes);
    EXPECT_TRUE(namesIn(disk.file("data/Trash/info")).empty()) << "the .trashinfo is taken back";
    EXPECT_TRUE(namesIn(disk.file("data/Trash/files")).empty());
}

TEST(Trash, TakesANameThatNeitherFilesNorInfoHoldsAndLeavesWhatIsThere)
{
    // What another program left behind: a file without its .trashinfo, and a .trashinfo without its file.
    Home home;
    const std::string trash = home.data + "/Trash";
    std::filesystem::create_directories(trash + "/files");
    std::filesystem::create_directories(trash + "/info");
    writeBytes(trash + "/files/a.bmp", {9});
    writeBytes(trash + "/info/a.2.bmp.trashinfo", {'x'});
    const Source source = writeSource(makeFolder(home.temp.file("src")) + "/a.bmp", 6);

    const ToolResult result = runTool({"--trash", "-o", home.out, source.path}, home.setup());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(namesIn(trash + "/files"), (std::set<std::string>{"a.bmp", "a.3.bmp"}));
    EXPECT_EQ(readBytes(trash + "/files/a.3.bmp"), source.bytes);
    EXPECT_EQ(decodedPath(trashInfoAt(trash + "/info/a.3.bmp.trashinfo").path), realPath(source.path));
    EXPECT_EQ(readBytes(trash + "/files/a.bmp"), std::vector<std::uint8_t>{9});
    EXPECT_EQ(readBytes(trash + "/info/a.2.bmp.trashinfo"), std::vector<std::uint8_t>{'x'});
    EXPECT_FALSE(fileExists(trash + "/info/a.bmp.trashinfo"))
        << "the .trashinfo of the taken name is taken back";
}

TEST(Trash, AScanOfADiskLeavesTheTrashesAtItsTopAndTheHomeTrashAlone)
{
    // A .Trash folder below the top is a folder like any other; so is one named so at the top of a folder
    // that is no mount's root (the Home's temporary folder).
    Home home;
    const SmallFileSystem disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (mounting needs root)";
    ToolSetup setup = home.setup();
    setup.environment[1].second = disk.file("share");
    const std::vector<std::string> kept = {"a.bmp", "deep/.Trash-" + kUid + "/files/b.bmp"};
    const std::vector<std::string> passedOver = {".Trash-" + kUid + "/files/c.bmp", ".Trash-4321/files/d.bmp",
                                                 ".Trash/" + kUid + "/files/e.bmp",
                                                 "share/Trash/files/f.bmp"};
    for (const auto *names : {&kept, &passedOver})
        for (const std::string &name : *names) {
            std::filesystem::create_directories(std::filesystem::path(disk.file(name)).parent_path());
            writeSource(disk.file(name), 2);
        }

    for (const char *scan : {"-r", "--watch"}) {
        SCOPED_TRACE(scan);
        const bool watch = std::string(scan) == "--watch";
        // The watch's home trash is made by its first batch, which trashes what it found into it: that
        // folder, new in a watched one, is left alone too.
        if (watch) setup.environment[1].second = makeFolder(disk.file("fresh"));
        const std::vector<std::string> arguments =
            watch ? std::vector<std::string>{"--watch", "--settle", "0.1",    "-r",
                                             "--trash", "-o",       home.out, disk.path()}
                  : std::vector<std::string>{"--dry-run", "-r", "-o", home.out, disk.path()};
        ToolRun run(arguments, setup);
        if (watch) {
            // Until the first batch has trashed what it found, then a while for a batch that would take the
            // Trash's new files.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            const auto trashed = [&] {
                return std::none_of(kept.begin(), kept.end(),
                                    [&](const std::string &name) { return fileExists(disk.file(name)); });
            };
            while (!trashed() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::seconds(1));
            run.signal(SIGTERM);
        }
        const ToolResult result = run.wait(std::chrono::seconds(20));
        std::set<std::string> converted;
        for (const std::string &name : kept)
            if (result.out.find(disk.file(name)) != std::string::npos ||
                result.err.find(disk.file(name) + ": moved to the Trash") != std::string::npos ||
                !fileExists(disk.file(name)))
                converted.insert(name);
        EXPECT_EQ(converted, std::set<std::string>(kept.begin(), kept.end())) << result.err;
        for (const std::string &name : passedOver) {
            if (watch && name.starts_with("share/")) continue; // no longer the home trash: a folder as any
            EXPECT_EQ(result.out.find(name), std::string::npos) << result.out;
            EXPECT_EQ(result.err.find(name), std::string::npos) << result.err;
            EXPECT_TRUE(fileExists(disk.file(name))) << name;
        }
        EXPECT_EQ(result.err.find("/Trash/files/"), std::string::npos)
            << "a trashed file was met: " << result.err;
        EXPECT_EQ(result.err.find(".2.bmp"), std::string::npos) << "a file was trashed twice: " << result.err;
    }
}

TEST(Trash, KeepsASourceOnABindMountOfAFolderOfAnotherDiskAndMakesNoTrashThere)
{
    // The user's own folder shows a folder of another disk: a Trash at its top would be a folder made in
    // the user's files, and the disk's own is out of a rename's reach.
    Home home;
    const SmallFileSystem disk(1 << 20);
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (mounting needs root)";
    const std::string photos = makeFolder(home.temp.file("photos"));
    const BindMount bind(makeFolder(disk.file("photos")), photos);
    if (!bind.mounted()) GTEST_SKIP() << "a folder cannot be bind-mounted here";
    const Source source = writeSource(photos + "/a.bmp", 6);

    const ToolResult result = runTool({"--trash", "-o", home.out, source.path}, home.setup());
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(beforeSummary(result.err),
              keptLine(source.path, photos +
                                        " is a mount of the folder /photos of its file system, whose Trash " +
                                        "lies at the file system's top, out of reach of a rename from here"));
    EXPECT_EQ(readBytes(source.path), source.bytes);
    EXPECT_EQ(namesIn(photos), std::set<std::string>{"a.bmp"});
    EXPECT_EQ(namesIn(disk.path()), std::set<std::string>{"photos"});
}

TEST(Trash, KeepsASourceNamedInsideTheTrashItWouldGoTo)
{
    Home home;
    const std::string files = home.data + "/Trash/files";
    std::filesystem::create_directories(files);
    const Source source = writeSource(files + "/a.bmp", 6);
    const ToolResult result = runTool({"--trash", "-o", home.out, files}, home.setup());
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(beforeSummary(result.err),
              keptLine(source.path, "it lies in the Trash " + home.data + "/Trash already"));
    EXPECT_EQ(namesIn(files), std::set<std::string>{"a.bmp"});
}
