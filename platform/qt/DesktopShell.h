// The launches over the desktop's own rules (xdg-open): the file manager and the default action on a file.
#pragma once

#include "platform/Shell.h"

class DesktopShell final : public Shell {
public:
    void openFolder(const std::string &folder) override;
    void openFile(const std::string &path) override;
};
