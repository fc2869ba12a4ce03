// The launches over the desktop's own rules: the file manager (xdg-open) and the application of a file's
// type.
#pragma once

#include "platform/Shell.h"
#include "platform/qt/OtherApplication.h"

#include <utility>

// Said in the plain message box where no application but the program itself takes a previewed file's type.
inline constexpr const char *kNoOtherApplicationMessage = "没有其他程序可以预览此文件...";

class DesktopShell final : public Shell {
public:
    // `own` is the program itself, which the preview passes over.
    explicit DesktopShell(OwnProgram own) : m_own(std::move(own)) {}

    void openFolder(const std::string &folder) override;
    void openFile(const std::string &path) override;

private:
    OwnProgram m_own;
};
