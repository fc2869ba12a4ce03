// The run when the files change underneath it or are not what they seem: links and FIFOs at the JPEG's
// name, sources among the outputs, sources changed or JPEGs removed during the run, a full disk, a stop in
// the deletion. Each case: what is there before, what happens while the run goes, what must hold after.
#include "conversion/ConversionRun.h"

#include "platform/Exceptions.h"
#include "tests/conversion/RunRecorder.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/Oracle.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The outside file's bytes; cases compare against them to show that nothing was written through a
// link.
const std::vector<std::uint8_t> kSecret = {'s', 'e', 'c', 'r', 'e', 't'};

// Fresh source, output and outside folders under one temporary directory for each case; disk is
// set only by the full-disk case.
struct Scene {
    TempDir temp;
    std::string src = temp.file("src");
    std::string out = temp.file("out");
    std::string outside = temp.file("outside");
    std::unique_ptr<SmallFileSystem> disk;

    Scene()
    {
        for (const std::string &folder : {src, out, outside})
            ::mkdir(folder.c_str(), 0777);
        // The outside folder starts with secret.txt alone, so any new name there shows that a link
        // was followed.
        writeBytes(outside + "/secret.txt", kSecret);
    }
    // Writes a gradient bitmap and returns its path, so a list can be built inline; the width is
    // changed where two sources must differ in bytes.
    std::string bmp(const std::string &path, std::int32_t width = 8, std::int32_t height = 6) const
    {
        writeBmpFile(path, gradientPicture(width, height));
        return path;
    }
    std::set<std::string> namesIn(const std::string &folder) const
    {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// Entry i writes into folders[i] when one is given, else into the output folder.
class SceneRecorder : public RunRecorder {
public:
    std::vector<std::string> folders;
    std::string outputFolderAt(int index) const override
    {
        const auto at = static_cast<std::size_t>(index);
        // For folders {"", out/sub}: entry 0 has an empty slot and gets the output folder, entry 1
        // gets out/sub, and entry 2 lies past the vector and gets the output folder.
        return at < folders.size() && !folders[at].empty() ? folders[at] : folder;
    }
};

// A row of the table: setUp builds the files and the list, whileRunning gets each finished entry's
// index, and the other fields state what must hold after the run.
struct Case {
    const char *what;
    std::function<void(Scene &, SceneRecorder &)> setUp;
    std::string failure; // the message that ends the run; "" for a completed run (with {DIR} for the scene)
    std::vector<int> deleted;
    std::vector<std::pair<int, KeptReason>> kept;
    std::function<void(const Scene &, const SceneRecorder &)> check = [](const Scene &,
                                                                         const SceneRecorder &) {};
    std::function<void(Scene &, SceneRecorder &, int)> whileRunning = [](Scene &, SceneRecorder &, int) {};
};

// Replaces every {DIR}, so expected messages can name this scene's folders.
std::string withScene(std::string text, const Scene &scene)
{
    const std::string marker = "{DIR}";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker))
        text.replace(at, marker.size(), scene.temp.path());
    return text;
}

bool isRegularFile(const std::string &path)
{
    struct stat info {};
    // lstat does not follow links, so a link to a regular file reads false; this tells a replaced
    // link from one that was written through.
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// size: table
std::vector<Case> cases()
{
    using K = KeptReason;
    return {
        {"a link at the JPEG's name is replaced, never written through",
         [](Scene &s, SceneRecorder &r) {
             // a.jpg links to the secret, b.jpg to a name outside that does not exist yet, and
             // c.jpg is a hard link sharing secret.txt's data.
             r.list = {s.bmp(s.src + "/a.bmp"), s.bmp(s.src + "/b.bmp"), s.bmp(s.src + "/c.bmp")};
             ::symlink((s.outside + "/secret.txt").c_str(), (s.out + "/a.jpg").c_str());
             ::symlink((s.outside + "/new.txt").c_str(), (s.out + "/b.jpg").c_str());
             ::link((s.outside + "/secret.txt").c_str(), (s.out + "/c.jpg").c_str());
         },
         "",
         {0, 1, 2},
         {},
         [](const Scene &s, const SceneRecorder &) {
             // Writing through a.jpg or c.jpg would change these bytes; following b.jpg would add
             // new.txt, which the next line rules out.
             EXPECT_EQ(readBytes(s.outside + "/secret.txt"), kSecret);
             EXPECT_EQ(s.namesIn(s.outside), std::set<std::string>{"secret.txt"});
             for (const char *name : {"/a.jpg", "/b.jpg", "/c.jpg"})
                 EXPECT_TRUE(isRegularFile(s.out + name)) << name;
         }},
        {"a linked folder below the output folder is not followed",
         [](Scene &s, SceneRecorder &r) {
             r.list = {s.bmp(s.src + "/a.bmp")};
             ::symlink(s.outside.c_str(), (s.out + "/sub").c_str());
             // The entry's folder lies below sub, a link out of the output folder; the expected
             // failure names the link, not the deeper folder.
             r.folders = {s.out + "/sub/deeper"};
         },
         "Cannot create file \"{DIR}/out/sub/deeper/a.jpg\". The folder \"{DIR}/out/sub\" is a symbolic "
         "link, "
         "not followed",
         {},
         {},
         [](const Scene &s, const SceneRecorder &) {
             EXPECT_EQ(s.namesIn(s.outside), std::set<std::string>{"secret.txt"});
         }},
        {"a listed source is never overwritten by an earlier entry's JPEG",
         [](Scene &s, SceneRecorder &r) {
             // With the output folder at src, entry 0's JPEG is src/a.jpg, which is entry 1's
             // source; widths 8 and 9 make their bytes differ.
             r.list = {s.bmp(s.src + "/a", 8), s.bmp(s.src + "/a.jpg", 9)};
             r.folder = s.src;
         },
         "Cannot create file \"{DIR}/src/a.jpg\". It would replace the source \"{DIR}/src/a.jpg\"",
         {},
         {},
         [](const Scene &s, const SceneRecorder &) {
             EXPECT_EQ(readBytes(s.src + "/a.jpg"), bmpBytes(gradientPicture(9, 6)));
         }},
        {"nor where the listed source is away at the turn, and its name holds nothing",
         [](Scene &s, SceneRecorder &r) {
             r.list = {s.bmp(s.src + "/x.bmp"), s.bmp(s.src + "/a", 8), s.bmp(s.src + "/a.jpg", 9)};
             r.folder = s.src;
         },
         "Cannot create file \"{DIR}/src/a.jpg\". It would replace the source \"{DIR}/src/a.jpg\"",
         {},
         {},
         [](const Scene &s, const SceneRecorder &) {
             EXPECT_EQ(readBytes(s.src + "/a.jpg"), bmpBytes(gradientPicture(9, 6)));
         },
         [](Scene &s, SceneRecorder &, int index) { // moved away by another program, then back
             // Entry 2's source is away exactly while entry 1 writes a.jpg, so the refusal must
             // rest on the list, not on what is at the name; it is back in time for the check.
             if (index == 0) std::filesystem::rename(s.src + "/a.jpg", s.temp.file("away"));
             if (index == 1) std::filesystem::rename(s.temp.file("away"), s.src + "/a.jpg");
         }},
        {"nor through a link to it",
         [](Scene &s, SceneRecorder &r) {
             // x.jpg links to entry 1's source, so entry 0's JPEG written through it would destroy
             // that source; the message names the source the link reaches.
             r.list = {s.bmp(s.src + "/x.bmp"), s.bmp(s.outside + "/kept.bmp")};
             ::symlink((s.outside + "/kept.bmp").c_str(), (s.out + "/x.jpg").c_str());
         },
         "Cannot create file \"{DIR}/out/x.jpg\". It would replace the source \"{DIR}/outside/kept.bmp\"",
         {},
         {}},
        {"a source changed after it was read stays",
         [](Scene &s, SceneRecorder &r) {
             // whileRunning changes the first two after they were read, so only the untouched
             // same.bmp goes.
             r.list = {s.bmp(s.src + "/grown.bmp"), s.bmp(s.src + "/moved.bmp"), s.bmp(s.src + "/same.bmp")};
         },
         "",
         {2},
         {{0, K::ChangedSinceRead}, {1, K::ChangedSinceRead}},
         [](const Scene &, const SceneRecorder &) {},
         [](Scene &s, SceneRecorder &, int index) {
             if (index == 0) { // more of it arrives
                 std::vector<std::uint8_t> bytes = readBytes(s.src + "/grown.bmp");
                 bytes.push_back(0);
                 writeBytes(s.src + "/grown.bmp", bytes);
             }
             if (index == 1) { // replaced by mv with another picture
                 // rename puts a different file, a 5-wide picture, at the same name.
                 s.bmp(s.temp.file("other.bmp"), 5);
                 std::filesystem::rename(s.temp.file("other.bmp"), s.src + "/moved.bmp");
             }
         }},
        {"a JPEG removed or replaced during the run keeps its source",
         [](Scene &s, SceneRecorder &r) {
             r.list = {s.bmp(s.src + "/a.bmp"), s.bmp(s.src + "/b.bmp"), s.bmp(s.src + "/c.bmp")};
         },
         "",
         {2},
         {{0, K::JpegGone}, {1, K::JpegGone}},
         [](const Scene &, const SceneRecorder &) {},
         [](Scene &s, SceneRecorder &, int index) {
             // After the last entry, a.jpg is gone and b.jpg holds other bytes; both sources stay,
             // so the JPEGs are looked at again after all entries were written.
             if (index == 2) {
                 std::filesystem::remove(s.out + "/a.jpg");
                 writeBytes(s.out + "/b.jpg", {1, 2, 3});
             }
         }},
        {"a later source that takes the JPEG's name keeps the earlier one",
         [](Scene &s, SceneRecorder &r) {
             ::mkdir((s.src + "/two").c_str(), 0777);
             // Both sources are named a.bmp, so both write out/a.jpg; entry 1's JPEG replaces
             // entry 0's, whose source stays as Overwritten.
             r.list = {s.bmp(s.src + "/a.bmp"), s.bmp(s.src + "/two/a.bmp")};
         },
         "",
         {1},
         {{0, K::Overwritten}},
         [](const Scene &s, const SceneRecorder &r) {
             ASSERT_EQ(r.keptDetails.size(), 1u);
             // The detail of the Overwritten reason is the later source that took the name.
             EXPECT_EQ(r.keptDetails[0], s.src + "/two/a.bmp");
         }},
        {"a source whose pixel data end early is converted but stays",
         [](Scene &s, SceneRecorder &r) {
             std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(8, 8));
             // Keeps six tenths of the bytes, rounded down: a file cut short inside its pixel
             // data, as the expected reason shows.
             bytes.resize(bytes.size() * 6 / 10); // still being copied
             writeBytes(s.src + "/arriving.bmp", bytes);
             r.list = {s.src + "/arriving.bmp", s.bmp(s.src + "/whole.bmp")};
         },
         "",
         {1},
         {{0, K::PixelDataEndedEarly}},
         [](const Scene &s, const SceneRecorder &) { EXPECT_TRUE(fileExists(s.out + "/arriving.jpg")); }},
        {"a FIFO or a device at the JPEG's name fails at once",
         [](Scene &s, SceneRecorder &r) {
             // Opening a FIFO for writing blocks until a reader comes, so the name must be refused
             // as not regular.
             r.list = {s.bmp(s.src + "/p.bmp")};
             ::mkfifo((s.out + "/p.jpg").c_str(), 0666);
         },
         "Cannot create file \"{DIR}/out/p.jpg\". Not a regular file",
         {},
         {}},
        {"a FIFO as a source fails at once",
         [](Scene &s, SceneRecorder &r) {
             ::mkfifo((s.src + "/p.bmp").c_str(), 0666);
             // A FIFO with no writer; reading it would wait, so it must be refused.
             r.list = {s.src + "/p.bmp"};
         },
         "Cannot open file \"{DIR}/src/p.bmp\". Not a regular file",
         {},
         {}},
        {"/dev/zero as a source fails at once",
         [](Scene &, SceneRecorder &r) { r.list = {"/dev/zero"}; },
         "Cannot open file \"/dev/zero\". Not a regular file",
         {},
         {}},
        {"a full disk leaves the previous JPEG whole and no temporary",
         [](Scene &s, SceneRecorder &r) {
             // A 32 KiB tmpfs holding an earlier three-byte big.jpg; the 700 by 700 source's JPEG
             // does not fit, as the expected failure shows.
             s.disk = std::make_unique<SmallFileSystem>(32 * 1024);
             if (!s.disk->mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
             r.folder = s.disk->path();
             writeBytes(s.disk->file("big.jpg"), {1, 2, 3});
             r.list = {s.bmp(s.src + "/big.bmp", 700, 700)};
         },
         "Stream write error",
         {},
         {},
         [](const Scene &s, const SceneRecorder &) {
             // The earlier JPEG is intact and the disk holds nothing else, so no partial file or
             // temporary stayed.
             EXPECT_EQ(readBytes(s.disk->file("big.jpg")), (std::vector<std::uint8_t>{1, 2, 3}));
             EXPECT_EQ(s.namesIn(s.disk->path()), std::set<std::string>{"big.jpg"});
         }},
    };
}

// Every case of the table, run with `jobs`: on workers the JPEGs are encoded ahead and put at their names at
// their turns.
void runEveryCase(int jobs)
{
    // A new scene and recorder for each case, so no file or record carries over.
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        Scene scene;
        SceneRecorder controls;
        controls.folder = scene.out;
        // Sources are to be deleted after the run, so every case also states which went and which
        // stayed.
        controls.che = true;
        c.setUp(scene, controls);
        // GTEST_SKIP in setUp only leaves its lambda, so the skip is seen here; the only case that
        // skips is the table's last.
        if (testing::Test::IsSkipped()) return;
        // Copied first because a completed run empties the list.
        const std::vector<std::string> sources = controls.list;
        // The case's hook runs after each entry's fileFinished, with that entry's index.
        controls.onFinished = [&](int index, const FileOutcome &) { c.whileRunning(scene, controls, index); };

        const RunSummary summary = runConversion(controls, {.jobs = jobs});

        // A completed run has no failure and compares as an empty message.
        EXPECT_EQ(summary.failure ? messageOf(summary.failure) : "", withScene(c.failure, scene));
        EXPECT_EQ(summary.end, c.failure.empty() ? RunSummary::End::Completed : RunSummary::End::Failed);
        EXPECT_EQ(controls.deleted, c.deleted);
        EXPECT_EQ(controls.kept, c.kept);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const bool deleted =
                std::find(c.deleted.begin(), c.deleted.end(), static_cast<int>(i)) != c.deleted.end();
            // A source exists exactly when it is not expected to be deleted; /dev/zero, in a case
            // that deletes nothing, counts as present.
            EXPECT_EQ(fileExists(sources[i]) || sources[i] == "/dev/zero", !deleted) << sources[i];
        }
        c.check(scene, controls);
        // rfind at position 0 matches only a prefix: no name in the output folder may begin with
        // .kelvor-.
        for (const std::string &name : scene.namesIn(scene.out))
            EXPECT_NE(name.rfind(".kelvor-", 0), 0u) << "a temporary was left behind";
    }
}

} // namespace

TEST(RunUnderneath, KeepsEveryPictureWhateverHappensToTheFiles)
{
    runEveryCase(1);
}

TEST(RunUnderneath, KeepsEveryPictureWhateverHappensToTheFilesAlsoWhereWorkersEncodeAhead)
{
    // Three jobs: the same table must give the same outcomes as with one.
    runEveryCase(3);
}

TEST(RunUnderneath, AStopDuringTheDeletionSaysHowManySourcesWent)
{
    Scene scene;
    SceneRecorder controls;
    controls.folder = scene.out;
    controls.che = true;
    for (int i = 0; i < 6; ++i)
        controls.list.push_back(scene.bmp(scene.src + "/f" + std::to_string(i) + ".bmp"));
    std::atomic<int> stop{0};
    // The stop comes from within entry 1's deletion, so entries 0 and 1 have gone and the other
    // four stay.
    controls.onDeleted = [&](int index) {
        if (index == 1) stop = 15;
    };

    const RunSummary summary = runConversion(controls, {.stopRequest = &stop});

    EXPECT_EQ(summary.end, RunSummary::End::Interrupted);
    // sources counts all six entries, not only those deleted.
    EXPECT_EQ(summary.sources, 6);
    EXPECT_EQ(summary.deleted, 2);
    EXPECT_EQ(scene.namesIn(scene.src).size(), 4u);
    EXPECT_EQ(controls.list.size(), 6u); // an interrupted run keeps its list
}
