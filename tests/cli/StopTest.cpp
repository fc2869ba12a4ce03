// kelvor-convert never blocks and always stops: FIFOs and devices where bitmaps are expected, any -j, a
// signal during a long encode, a second signal, a signal ignored by whoever started it, and a signal while
// it waits on a FIFO or a pipe that no one opens or drains.
#include "tests/cli/ToolRun.h"
#include "tests/support/BmpWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// A few bytes that claim a picture of width x height: every row is missing and black, but each is encoded,
// which takes long at this size (tens of seconds at 65,500 x 65,500).
std::vector<std::uint8_t> claimedPicture(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(1, 1));
    putLe32(bytes, kWidthOffset, width);
    putLe32(bytes, kHeightOffset, height);
    return bytes;
}

std::vector<std::string> namesIn(const std::string &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

struct Folders {
    TempDir temp;
    std::string src = temp.file("src");
    std::string out = temp.file("out");
    std::string fifo = temp.file("stalled"); // made by the cases that need it
    mutable int heldOpen = -1;               // a FIFO's end that the test holds and never reads
    Folders()
    {
        std::filesystem::create_directory(src);
        std::filesystem::create_directory(out);
    }
    ~Folders()
    {
        if (heldOpen >= 0) ::close(heldOpen);
    }
    // A FIFO that the tool can open at once, whose reader never reads: its writes block once it is full.
    void makeStalledFifo() const
    {
        ::mkfifo(fifo.c_str(), 0666);
        heldOpen = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    }
    // More bitmaps than a pipe's buffer holds lines of.
    void makeManyBitmaps() const
    {
        const std::vector<std::uint8_t> bytes = bmpBytes(gradientPicture(2, 2));
        for (int i = 0; i < 2000; ++i)
            writeBytes(src + "/b" + std::to_string(i) + ".bmp", bytes);
    }
};

struct Case {
    const char *what;
    std::function<std::vector<std::string>(const Folders &)> setUp; // the arguments after -o OUT
    std::vector<int> signals; // sent one after another once the run is under way
    int status;
    std::string errStarts; // the first line the tool prints on stderr, with {DIR} for the temporary folder
    ToolSetup setup = {};
    std::chrono::seconds limit{5}; // well above the time a stop takes, far below the encodes' time
    int sourcesLeft = -1;          // the bitmaps left in the source folder, where the case counts them
};

std::string withFolder(std::string text, const Folders &folders)
{
    const std::string marker = "{DIR}";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker))
        text.replace(at, marker.size(), folders.temp.path());
    return text;
}

// size: table
std::vector<Case> cases()
{
    ToolSetup hangupIgnored;
    hangupIgnored.wrapper = {"nohup"};
    // Standard output into the stalled FIFO beside the output folder ("$3" is the folder after -o).
    ToolSetup stalledOutput;
    stalledOutput.wrapper = {"sh", "-c", "exec \"$@\" > \"$3/../stalled\"", "sh"};
    ToolSetup stalledErrors;
    stalledErrors.wrapper = {"sh", "-c", "exec \"$@\" 2> \"$3/../stalled\"", "sh"};
    const std::string stopped = "kelvor-convert: interrupted; nothing was deleted";
    return {
        {"a FIFO named like a bitmap in a scanned folder",
         [](const Folders &f) {
             ::mkfifo((f.src + "/p.bmp").c_str(), 0666);
             return std::vector<std::string>{f.src};
         },
         {},
         1,
         "kelvor-convert: {DIR}/src/p.bmp: Cannot open file \"{DIR}/src/p.bmp\". Not a regular file."},
        {"a FIFO at the JPEG's name",
         [](const Folders &f) {
             writeBmpFile(f.src + "/a.bmp", gradientPicture(4, 4));
             ::mkfifo((f.out + "/a.jpg").c_str(), 0666);
             return std::vector<std::string>{f.src + "/a.bmp"};
         },
         {},
         1,
         "kelvor-convert: {DIR}/src/a.bmp: Cannot create file \"{DIR}/out/a.jpg\". Not a regular file."},
        {"/dev/zero as a source",
         [](const Folders &) { return std::vector<std::string>{"/dev/zero"}; },
         {},
         1,
         "kelvor-convert: /dev/zero: Cannot open file \"/dev/zero\". Not a regular file."},
        {"more jobs than any machine has",
         [](const Folders &f) {
             writeBmpFile(f.src + "/a.bmp", gradientPicture(4, 4));
             writeBmpFile(f.src + "/b.bmp", gradientPicture(5, 4));
             return std::vector<std::string>{"-j", "2147483647", f.src};
         },
         {},
         0,
         "kelvor-convert: 2 converted"},
        {"SIGINT during a long encode",
         [](const Folders &f) {
             writeBytes(f.src + "/huge.bmp", claimedPicture(65500, 65500));
             return std::vector<std::string>{f.src};
         },
         {SIGINT},
         128 + SIGINT,
         "kelvor-convert: interrupted; nothing was deleted"},
        {"SIGTERM during a long encode with two jobs",
         [](const Folders &f) {
             writeBytes(f.src + "/huge.bmp", claimedPicture(65500, 65500));
             writeBytes(f.src + "/huge2.bmp", claimedPicture(65500, 65500));
             return std::vector<std::string>{"-j", "2", "--delete-sources", f.src};
         },
         {SIGTERM},
         128 + SIGTERM,
         "kelvor-convert: interrupted; 0 sources deleted, 2 remain",
         {},
         std::chrono::seconds(5),
         2},
        {"a second SIGINT ends the run at once",
         [](const Folders &f) {
             writeBytes(f.src + "/huge.bmp", claimedPicture(65500, 65500));
             return std::vector<std::string>{f.src};
         },
         {SIGINT, SIGINT},
         128 + SIGINT,
         ""},
        {"a log FIFO that no one opens for reading",
         [](const Folders &f) {
             ::mkfifo(f.fifo.c_str(), 0666);
             writeBmpFile(f.src + "/a.bmp", gradientPicture(4, 4));
             return std::vector<std::string>{"--log", f.fifo, f.src};
         },
         {SIGTERM},
         128 + SIGTERM,
         stopped},
        {"a list FIFO that no one opens for writing",
         [](const Folders &f) {
             ::mkfifo(f.fifo.c_str(), 0666);
             return std::vector<std::string>{"--files-from", f.fifo};
         },
         {SIGTERM},
         128 + SIGTERM,
         stopped},
        {"a log FIFO whose reader stopped reading",
         [](const Folders &f) {
             f.makeStalledFifo();
             f.makeManyBitmaps();
             return std::vector<std::string>{"--log", f.fifo, f.src};
         },
         {SIGHUP},
         128 + SIGHUP,
         stopped},
        {"standard output that no one drains, in a dry run",
         [](const Folders &f) {
             f.makeStalledFifo();
             f.makeManyBitmaps();
             return std::vector<std::string>{"--dry-run", f.src};
         },
         {SIGINT},
         128 + SIGINT,
         stopped,
         stalledOutput},
        {"standard error that no one drains, with a line for each file",
         [](const Folders &f) {
             f.makeStalledFifo();
             f.makeManyBitmaps();
             return std::vector<std::string>{"-v", f.src};
         },
         {SIGTERM},
         128 + SIGTERM,
         "", // what it says goes into the FIFO
         stalledErrors},
        {"SIGHUP that was ignored at the start stays ignored",
         [](const Folders &f) {
             writeBytes(f.src + "/tall.bmp", claimedPicture(65500, 20000));
             return std::vector<std::string>{f.src};
         },
         {SIGHUP},
         0,
         "kelvor-convert: {DIR}/src/tall.bmp: its pixel data ends early: 20000 rows are missing, made "
         "black.\n"
         "kelvor-convert: 1 converted",
         hangupIgnored,
         std::chrono::seconds(120)},
    };
}

} // namespace

TEST(KelvorConvertStops, NeverBlocksAndEndsPromptlyOnEveryStopSignal)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        Folders folders;
        std::vector<std::string> arguments = {"-o", folders.out};
        for (const std::string &argument : c.setUp(folders))
            arguments.push_back(argument);

        ToolRun run(arguments, c.setup);
        if (!c.signals.empty()) {
            // Under way: the encoder is at its rows, far from the end.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            for (const int signal : c.signals) {
                run.signal(signal);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        const ToolResult result = run.wait(c.limit);

        EXPECT_EQ(result.killedBy, 0) << "still running after " << c.limit.count() << " s";
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.err.rfind(withFolder(c.errStarts, folders), 0), 0u) << result.err;
        for (const std::string &name : namesIn(folders.out))
            EXPECT_NE(name.rfind(".kelvor-", 0), 0u) << "a temporary was left behind";
        if (c.sourcesLeft >= 0) {
            EXPECT_EQ(namesIn(folders.src).size(), static_cast<std::size_t>(c.sourcesLeft));
        }
    }
}
