// The desktop launches. The path goes as one URL or one file, never through a shell; a launch's result is
// not looked at.
#include "platform/qt/DesktopShell.h"

#include "platform/qt/LocalFileUrl.h"
#include "platform/qt/MessageBox.h"

#include <QDesktopServices>

void DesktopShell::openFolder(const std::string &folder)
{
    QDesktopServices::openUrl(localFileUrl(folder));
}

// xdg-open would hand a bitmap to the program itself wherever it is the only one, or the default, that
// declares image/bmp.
void DesktopShell::openFile(const std::string &path)
{
    if (openWithOtherApplication(path, m_own) == OtherApplication::NoneFound)
        showPlainMessage(kNoOtherApplicationMessage);
}
