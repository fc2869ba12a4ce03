// posix_spawn of the tool with its output streams in files, so nothing can block on a full pipe.
#include "tests/cli/ToolRun.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char **environ;

std::string toolPath()
{
    return KELVOR_BINARY_DIR "/kelvor-convert";
}

ToolRun::ToolRun(const std::vector<std::string> &arguments, ErrorStream errors)
{
    const std::string program = toolPath();
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    const std::string out = m_streams.file("out");
    const std::string err = m_streams.file("err");
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int terminalSide = -1;
    if (errors == ErrorStream::Terminal) {
        if (::openpty(&m_terminal, &terminalSide, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("no pseudo-terminal");
        posix_spawn_file_actions_adddup2(&files, terminalSide, 2);
    } else {
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    // The test runner may run with signals ignored or blocked; the tool must start as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &stops);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const int failed = ::posix_spawn(&m_pid, program.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (terminalSide >= 0) ::close(terminalSide);
    if (failed != 0) throw std::runtime_error("cannot start " + program);
}

ToolRun::~ToolRun()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    if (m_terminal >= 0) ::close(m_terminal);
}

void ToolRun::signal(int number) const
{
    ::kill(m_pid, number);
}

ToolResult ToolRun::wait()
{
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    m_pid = -1;
    ToolResult result;
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.killedBy = WTERMSIG(status);
    const std::vector<std::uint8_t> out = readBytes(m_streams.file("out"));
    result.out.assign(out.begin(), out.end());
    if (m_terminal >= 0) {
        // What the tool wrote stays readable after it ended; then the master side reports EIO.
        char buffer[4096];
        for (ssize_t got; (got = ::read(m_terminal, buffer, sizeof buffer)) > 0;)
            result.err.append(buffer, static_cast<std::size_t>(got));
    } else {
        const std::vector<std::uint8_t> err = readBytes(m_streams.file("err"));
        result.err.assign(err.begin(), err.end());
    }
    return result;
}

ToolResult runTool(const std::vector<std::string> &arguments, ErrorStream errors)
{
    ToolRun run(arguments, errors);
    return run.wait();
}
