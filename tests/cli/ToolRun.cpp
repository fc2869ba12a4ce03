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
#include <string>
#include <thread>
#include <vector>

extern char **environ;

std::string toolPath()
{
    return KELVOR_BINARY_DIR "/kelvor-convert";
}

namespace {

// The test's own environment with the setup's changes.
std::vector<std::string> environmentFor(const ToolSetup &setup)
{
    std::vector<std::pair<std::string, std::string>> changes;
    if (setup.errors == ErrorStream::Terminal) changes.emplace_back("TERM", "xterm");
    changes.insert(changes.end(), setup.environment.begin(), setup.environment.end());
    std::vector<std::string> variables;
    for (char **variable = environ; *variable; ++variable)
        variables.emplace_back(*variable);
    for (const auto &[name, value] : changes) {
        std::erase_if(variables, [&](const std::string &text) { return text.rfind(name + "=", 0) == 0; });
        if (!value.empty()) variables.push_back(name + "=" + value);
    }
    return variables;
}

} // namespace

ToolRun::ToolRun(const std::vector<std::string> &arguments, ErrorStream errors)
    : ToolRun(arguments, ToolSetup{errors, 0, {}, "/dev/null", {}})
{
}

ToolRun::ToolRun(const std::vector<std::string> &arguments, const ToolSetup &setup)
{
    const ErrorStream errors = setup.errors;
    std::vector<std::string> command = setup.wrapper;
    command.push_back(toolPath());
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string program = command.front();
    std::vector<char *> argv;
    for (const std::string &argument : command)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> variables = environmentFor(setup);
    std::vector<char *> envp;
    for (const std::string &variable : variables)
        envp.push_back(const_cast<char *>(variable.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, setup.input.c_str(), O_RDONLY, 0);
    const std::string out = m_streams.file("out");
    const std::string err = m_streams.file("err");
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int terminalSide = -1;
    if (errors == ErrorStream::Terminal) {
        winsize size{};
        size.ws_col = setup.columns;
        size.ws_row = setup.columns > 0 ? 24 : 0;
        if (::openpty(&m_terminal, &terminalSide, nullptr, nullptr, &size) != 0)
            throw std::runtime_error("no pseudo-terminal");
        posix_spawn_file_actions_adddup2(&files, terminalSide, 2);
    } else {
        posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    for (const int fd : setup.closed)
        posix_spawn_file_actions_addclose(&files, fd);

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

    const int failed = ::posix_spawnp(&m_pid, program.c_str(), &files, &attributes, argv.data(), envp.data());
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
    if (m_pid > 0) ::kill(m_pid, number);
}

ToolResult ToolRun::wait()
{
    return wait(std::chrono::milliseconds::max());
}

ToolResult ToolRun::wait(std::chrono::milliseconds limit)
{
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // Polled, so that a tool that never ends is killed while it is still ours (not yet reaped).
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid) break;
        if (ended < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start) >=
            limit)
            ::kill(m_pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

ToolResult runTool(const std::vector<std::string> &arguments, const ToolSetup &setup)
{
    ToolRun run(arguments, setup);
    return run.wait();
}

namespace {

// Where the last line of `err` starts when it is a summary line, else npos.
std::size_t summaryStart(const std::string &err)
{
    if (err.empty() || err.back() != '\n') return std::string::npos;
    const std::size_t previous = err.find_last_of('\n', err.size() - 2);
    std::size_t start = previous == std::string::npos ? 0 : previous + 1;
    // On a terminal the line follows the cleared progress line.
    const std::size_t cleared = err.rfind("\r\033[K");
    if (cleared != std::string::npos && cleared >= start) start = cleared + 4;
    const std::string head = "kelvor-convert: ";
    if (err.compare(start, head.size(), head) != 0) return std::string::npos;
    const std::size_t digits = err.find_first_not_of("0123456789", start + head.size());
    if (digits == start + head.size() || err.compare(digits, 11, " converted,") != 0)
        return std::string::npos;
    return start;
}

} // namespace

std::string beforeSummary(const std::string &err)
{
    const std::size_t start = summaryStart(err);
    return start == std::string::npos ? err + "(no summary line)" : err.substr(0, start);
}

std::string summaryOf(const std::string &err)
{
    const std::size_t start = summaryStart(err);
    if (start == std::string::npos) return "";
    std::string line = err.substr(start, err.size() - 1 - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}
