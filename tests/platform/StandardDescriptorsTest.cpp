// openStandardDescriptors in a child that closed some of 0, 1 and 2, as a launcher may start a program.
#include "platform/StandardDescriptors.h"
#include "platform/UniqueFd.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

enum class At { Closed, OpenOnAFile };

// What a descriptor is open onto, how, and whether it would survive an exec.
std::string descriptorText(int fd)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags == -1) return "closed";
    struct stat opened {};
    struct stat null {};
    const bool isNull = ::fstat(fd, &opened) == 0 && ::stat("/dev/null", &null) == 0 &&
                        S_ISCHR(opened.st_mode) && opened.st_rdev == null.st_rdev;
    std::string text = isNull ? "/dev/null" : "another file";
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    text += access == O_RDONLY ? " for reading" : access == O_WRONLY ? " for writing" : " for both";
    if ((flags & FD_CLOEXEC) != 0) text += ", closed on exec";
    return text;
}

// In a child: 0, 1 and 2 closed or on a file as `at` says, then openStandardDescriptors; what it returned,
// what each of them is then and where the next descriptor opened lands, written to `report`.
int describeAfterOpening(const At (&at)[3], const std::string &file, int report)
{
    for (int fd = 0; fd < 3; ++fd) {
        if (at[fd] == At::Closed) {
            ::close(fd);
        } else {
            const int opened = ::open(file.c_str(), O_RDWR);
            if (opened < 0 || ::dup2(opened, fd) != fd) return 1;
            if (opened != fd) ::close(opened);
        }
    }
    std::string text = openStandardDescriptors() ? "true\n" : "false\n";
    for (int fd = 0; fd < 3; ++fd)
        text += std::to_string(fd) + ": " + descriptorText(fd) + "\n";
    const UniqueFd next(::open(file.c_str(), O_RDONLY));
    text += "next: " + std::string(next.get() >= 3 ? "3 or above" : std::to_string(next.get())) + "\n";
    return ::write(report, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    return text;
}

} // namespace

TEST(StandardDescriptors, OpensDevNullOntoEachClosedOneAndLeavesTheOthersAlone)
{
    const At closed = At::Closed, file = At::OpenOnAFile;
    const At cases[][3] = {
        {closed, file, file},   {file, closed, file},   {file, file, closed},     {closed, closed, file},
        {closed, file, closed}, {file, closed, closed}, {closed, closed, closed}, {file, file, file},
    };
    TempDir temp;
    writeBytes(temp.file("f"), {});
    for (const auto &at : cases) {
        std::string expected = "true\n";
        for (int fd = 0; fd < 3; ++fd)
            expected += std::to_string(fd) + ": " +
                        (at[fd] == file ? "another file for both"
                         : fd == 0      ? "/dev/null for reading"
                                        : "/dev/null for writing") +
                        "\n";
        expected += "next: 3 or above\n";
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const int status =
            exitStatusOfChild([&] { return describeAfterOpening(at, temp.file("f"), report[1]); });
        ::close(report[1]);
        const std::string text = readAll(report[0]);
        ::close(report[0]);
        EXPECT_EQ(status, 0) << expected;
        EXPECT_EQ(text, expected);
    }
}

TEST(StandardDescriptors, FailsWhenDevNullCannotTakeAClosedOnesPlace)
{
    // With room for two descriptors only, descriptor 2 cannot be opened again once closed.
    const int status = exitStatusOfChild([] {
        const rlimit two{2, 2};
        if (::setrlimit(RLIMIT_NOFILE, &two) != 0) return 2;
        ::close(STDERR_FILENO);
        return openStandardDescriptors() ? 1 : 0;
    });
    EXPECT_EQ(status, 0) << "1: it claimed success, 2: no limit";
}
