// Starts the built kelvor-convert with exact arguments (no shell) and collects what it prints.
#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct ToolResult {
    int status = -1;  // the exit status; -1 when a signal ended the tool
    int killedBy = 0; // the signal that ended it
    std::string out;
    std::string err;
};

enum class ErrorStream { File, Terminal };

// How the tool is started, beyond its arguments.
struct ToolSetup {
    ErrorStream errors = ErrorStream::File;
    unsigned short columns = 0;                                   // the pseudo-terminal's width
    std::vector<std::pair<std::string, std::string>> environment; // set, or with "" as value unset
    std::string input = "/dev/null";                              // standard input
    std::vector<std::string> wrapper; // a program that runs the tool (setpriv ...), the tool's path last
    // Standard descriptors (0, 1, 2) the tool starts without, as cron or a service manager may start it;
    // nothing is collected from them. "= {}" lets the positional setups leave it out without a warning.
    std::vector<int> closed = {};
};

// One run of the tool; stdin is /dev/null unless set up otherwise, so anything that asked would fail at
// once. With ErrorStream::Terminal stderr is a pseudo-terminal, whose output processing turns "\n" into
// "\r\n", and TERM is "xterm" unless the setup says otherwise.
class ToolRun {
public:
    explicit ToolRun(const std::vector<std::string> &arguments, ErrorStream errors = ErrorStream::File);
    ToolRun(const std::vector<std::string> &arguments, const ToolSetup &setup);
    ~ToolRun();
    ToolRun(const ToolRun &) = delete;
    ToolRun &operator=(const ToolRun &) = delete;

    void signal(int number) const;
    ToolResult wait();
    // Waits at most `limit`, then ends the tool with SIGKILL (which the result then shows).
    ToolResult wait(std::chrono::milliseconds limit);

private:
    TempDir m_streams;
    pid_t m_pid = -1;
    int m_terminal = -1; // the pseudo-terminal's master side
};

ToolResult runTool(const std::vector<std::string> &arguments, ErrorStream errors = ErrorStream::File);
ToolResult runTool(const std::vector<std::string> &arguments, const ToolSetup &setup);

std::string toolPath();

// `err` without the summary line that closes every run ("kelvor-convert: 3 converted, ..."); with
// "(no summary line)" instead when it has none, so that a comparison shows it.
std::string beforeSummary(const std::string &err);
// The summary line itself, without its line end; empty when there is none.
std::string summaryOf(const std::string &err);
