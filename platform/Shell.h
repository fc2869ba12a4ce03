// Launches outside the process: the file manager and the default action on a file.
#pragma once

#include <string>

class Shell {
public:
    virtual ~Shell() = default;
    virtual void openFolder(const std::string &folder) = 0; // the file manager, on the output folder
    virtual void openFile(const std::string &path) = 0;     // the default action on a listed file
};
