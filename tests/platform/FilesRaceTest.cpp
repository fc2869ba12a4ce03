// Opening sources and removing temporaries while other threads change the folder under them.
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

TEST(OpenRegularFile, NeverHandsOutAFifoThatTakesTheFilesPlaceWhileItIsOpened)
{
    TempDir dir;
    writeBytes(dir.file("regular"), {1, 2, 3});
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0666), 0);
    const std::string name = dir.file("a.bmp");
    writeBytes(name, {1, 2, 3}); // a file of its own: a rename between links of one file does nothing
    // In a child, so that an open that blocks on the FIFO (it has no writer) ends with the alarm.
    const int status = exitStatusOfChild([&] {
        ::alarm(5);
        std::atomic<bool> done{false};
        // The name stands for the file or the FIFO at every moment: each takes its place by a rename.
        std::thread swapper([&] {
            while (!done.load())
                for (const char *prepared : {"regular", "fifo"}) {
                    ::link(dir.file(prepared).c_str(), dir.file("next").c_str());
                    ::rename(dir.file("next").c_str(), name.c_str());
                }
        });
        int opened = 0;
        int refused = 0;
        int result = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (result == 0 && std::chrono::steady_clock::now() < end) {
            try {
                const OpenedFile file = openRegularFile(name);
                struct stat info {};
                if (::fstat(file.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) result = 1;
                ++opened;
            } catch (const EFOpenError &error) {
                if (error.message() != "Cannot open file \"" + name + "\". Not a regular file") result = 2;
                ++refused;
            }
        }
        done = true;
        swapper.join();
        return result == 0 && (opened == 0 || refused == 0) ? 3 : result;
    });
    EXPECT_EQ(status, 0) << "1: a descriptor of a FIFO, 2: another refusal, 3: the name never changed, -1: "
                            "blocked on the FIFO";
}

TEST(ReplacingFile, NoTemporaryOutlastsRemovingThemAndExitingWhileOtherThreadsKeepMakingThem)
{
    TempDir dir;
    for (int round = 0; round < 50; ++round) {
        const int status = exitStatusOfChild([&]() -> int {
            const UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY));
            std::atomic<int> made{0};
            for (int i = 0; i < 3; ++i)
                std::thread([&] {
                    for (;;) {
                        const ReplacingFile file(folder.get(), "a.jpg", dir.file("a.jpg"),
                                                 ReplacingFile::Ahead{});
                        made.fetch_add(1);
                    }
                }).detach();
            while (made.load() < 300)
                std::this_thread::yield();
            removeOpenTemporariesAndExit(7);
        });
        ASSERT_EQ(status, 7);
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            ADD_FAILURE() << "round " << round << " left " << entry.path().filename();
            std::filesystem::remove(entry.path());
        }
    }
}

} // namespace
