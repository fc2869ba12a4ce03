// The window's command line: its own options, Qt's, and the paths it starts with.
#pragma once

#include <string>
#include <vector>

struct WindowArguments {
    enum class Action { Open, Help, Version };
    Action action = Action::Open;
    // The program's name and the options for QApplication, which takes from them what it knows.
    std::vector<std::string> qt;
    // The paths the window lists, as the file system's bytes.
    std::vector<std::string> paths;
};

// Options come first, as POSIX utilities take them: the first argument that is no option, or "--", ends
// them, and every argument after it is a path, whatever it begins with (`kelvor a.bmp -style=b.bmp` lists
// two files). Of the options, --help, -h and --version are the program's own; the others are handed to Qt,
// with the value that follows one of Qt's options that take one (`-platform xcb`).
WindowArguments splitArguments(const std::vector<std::string> &arguments);

// What `kelvor --help` prints.
std::string windowHelpText();
