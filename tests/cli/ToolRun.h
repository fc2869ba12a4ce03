// Starts the built kelvor-convert with exact arguments (no shell) and collects what it prints.
#pragma once

#include "tests/support/TempDir.h"

#include <sys/types.h>

#include <string>
#include <vector>

struct ToolResult {
    int status = -1;  // the exit status; -1 when a signal ended the tool
    int killedBy = 0; // the signal that ended it
    std::string out;
    std::string err;
};

enum class ErrorStream { File, Terminal };

// One run of the tool; stdin is /dev/null, so anything that asked would fail at once. With
// ErrorStream::Terminal stderr is a pseudo-terminal, whose output processing turns "\n" into "\r\n".
class ToolRun {
public:
    explicit ToolRun(const std::vector<std::string> &arguments, ErrorStream errors = ErrorStream::File);
    ~ToolRun();
    ToolRun(const ToolRun &) = delete;
    ToolRun &operator=(const ToolRun &) = delete;

    void signal(int number) const;
    ToolResult wait();

private:
    TempDir m_streams;
    pid_t m_pid = -1;
    int m_terminal = -1; // the pseudo-terminal's master side
};

ToolResult runTool(const std::vector<std::string> &arguments, ErrorStream errors = ErrorStream::File);

std::string toolPath();
