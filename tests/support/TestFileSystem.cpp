// Starts the test's FUSE server (tests/support/testfs.py), waits for its mount, and takes both down again.
#include "tests/support/TestFileSystem.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// testfs.py's exit status when python3 cannot load fusepy.
constexpr int kFusepyMissing = 77;
// python3 and fusepy start in a few tenths of a second; the rest is for a machine busy with a build.
constexpr auto kMountWait = std::chrono::seconds(10);
// Once unmounted, or told to stop, the server ends at once; the grace is for a busy machine.
constexpr auto kEndWait = std::chrono::seconds(2);

enum class OnParentEnd { EndChild, KeepChild };

bool isExecutable(const std::string &path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

// Where execvp would find `name`, or empty.
std::string inPath(const std::string &name)
{
    const char *variable = std::getenv("PATH");
    const std::string folders = variable != nullptr ? variable : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (isExecutable(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

// Debian's own python3 first: python3-fusepy installs for it alone, and a python3 earlier in PATH (pyenv,
// a virtual environment) does not see it.
std::string python()
{
    return isExecutable("/usr/bin/python3") ? "/usr/bin/python3" : inPath("python3");
}

// Starts argv[0] with standard input from /dev/null and its output appended to `log`; -1 when it cannot.
// Between fork and exec the child makes only async-signal-safe calls, as the test process may run threads.
pid_t spawn(const std::vector<std::string> &argv, const std::string &log, OnParentEnd onParentEnd)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    const UniqueFd output(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!output || !input) return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0) return child;

    // exec keeps the signal mask and the signals ignored; the server's own handlers, which unmount, must
    // get SIGTERM and SIGINT whatever the test blocked or ignored.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        ::sigaction(signal, &standard, nullptr);
    // A test that dies without unwinding (a crash, ctest's kill at its timeout) still gets its mount undone.
    if (onParentEnd == OnParentEnd::EndChild &&
        (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent))
        ::_exit(127);
    if (::dup2(input.get(), STDIN_FILENO) < 0 || ::dup2(output.get(), STDOUT_FILENO) < 0 ||
        ::dup2(output.get(), STDERR_FILENO) < 0)
        ::_exit(127);
    // The test's other descriptors (a pipe to a child it waits for) must not live as long as the server.
    ::close_range(3, ~0U, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
}

// Runs a program to its end; its exit status, or -1.
int run(const std::vector<std::string> &argv, const std::string &log)
{
    const pid_t child = spawn(argv, log, OnParentEnd::KeepChild);
    if (child < 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether `child` has ended within `wait`; it is reaped then.
bool endsWithin(pid_t child, Clock::duration wait)
{
    const auto deadline = Clock::now() + wait;
    for (;;) {
        const pid_t result = ::waitpid(child, nullptr, WNOHANG);
        if (result == child || (result < 0 && errno != EINTR)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool isMountPoint(const std::string &path)
{
    struct stat here {};
    struct stat parent {};
    return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

std::string contentOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TestFileSystem::TestFileSystem(const TestFileSystemOptions &options)
    : m_mountPoint(m_folder.file("mount")), m_backing(m_folder.file("backing")),
      m_log(m_folder.file("testfs.log")),
      m_record(options.record.empty() ? m_folder.file("record.txt") : options.record),
      m_fusermount(inPath("fusermount3"))
{
    if (const UniqueFd fuse(::open("/dev/fuse", O_RDWR | O_CLOEXEC)); !fuse) {
        m_skipReason = "FUSE cannot be had here: /dev/fuse: " + std::string(std::strerror(errno));
        return;
    }
    if (m_fusermount.empty()) {
        m_skipReason = "fusermount3 is missing (Debian package fuse3; scripts/setup.sh installs it)";
        return;
    }
    const std::string interpreter = python();
    if (interpreter.empty()) {
        m_skipReason = "python3 is missing (scripts/setup.sh installs python3-fusepy with it)";
        return;
    }
    if (::mkdir(m_mountPoint.c_str(), 0755) != 0 || ::mkdir(m_backing.c_str(), 0755) != 0)
        throw std::runtime_error("cannot make the folders of a test file system in " + m_folder.path());
    std::ofstream(m_record, std::ios::app).flush(); // recorded() finds it even before the first call
    m_server = spawn(serverCommand(interpreter, options), m_log, OnParentEnd::EndChild);
    if (m_server < 0)
        throw std::runtime_error("cannot start testfs.py: " + std::string(std::strerror(errno)));
    waitUntilMounted();
}

TestFileSystem::~TestFileSystem()
{
    stop();
}

std::vector<std::string> TestFileSystem::serverCommand(const std::string &interpreter,
                                                       const TestFileSystemOptions &options) const
{
    // -I keeps out the PYTHON* variables and the user's own packages of whoever runs the tests.
    std::vector<std::string> command{interpreter, "-I", KELVOR_SOURCE_DIR "/tests/support/testfs.py"};
    if (options.zerosPast)
        command.insert(command.end(), {"--zeros-past", std::to_string(*options.zerosPast)});
    if (options.flipByte) command.insert(command.end(), {"--flip-byte", std::to_string(*options.flipByte)});
    if (!options.only.empty()) command.insert(command.end(), {"--only", options.only});
    if (options.coarseTimes) command.push_back("--coarse-times");
    command.insert(command.end(), {"--record", m_record, m_backing, m_mountPoint});
    return command;
}

void TestFileSystem::waitUntilMounted()
{
    const auto deadline = Clock::now() + kMountWait;
    while (!isMountPoint(m_mountPoint)) {
        int status = 0;
        if (::waitpid(m_server, &status, WNOHANG) == m_server) {
            m_server = -1;
            if (WIFEXITED(status) && WEXITSTATUS(status) == kFusepyMissing) {
                m_skipReason = "python3 cannot load fusepy (Debian package python3-fusepy; scripts/setup.sh)";
                return;
            }
            failToMount("testfs.py ended before it mounted");
        }
        if (Clock::now() >= deadline) failToMount("testfs.py did not mount in time");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void TestFileSystem::failToMount(const std::string &what)
{
    stop();
    throw std::runtime_error(what + " on " + m_mountPoint + "; its output:\n" + contentOf(m_log));
}

void TestFileSystem::stop() noexcept
{
    if (m_server <= 0) return;
    // A file left open on the mount makes the unmount fail (EBUSY). Detached instead, the mount goes from
    // view but serves its open files for as long as the server runs, so the server is told to end.
    const bool unmounted = run({m_fusermount, "-u", m_mountPoint}, m_log) == 0;
    if (!unmounted) ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    if (!unmounted || !endsWithin(m_server, kEndWait)) {
        ::kill(m_server, SIGTERM);
        if (!endsWithin(m_server, kEndWait)) {
            ::kill(m_server, SIGKILL);
            ::waitpid(m_server, nullptr, 0);
            // A killed server unmounts nothing; its mount would answer every call with ENOTCONN.
            ::umount2(m_mountPoint.c_str(), MNT_DETACH);
        }
    }
    m_server = -1;
}

std::vector<std::string> TestFileSystem::recorded() const
{
    std::ifstream in(m_record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
