// The desktop launches. The path goes as one URL, never through a shell; the results are ignored.
#include "platform/qt/DesktopShell.h"

#include "platform/qt/LocalFileUrl.h"

#include <QDesktopServices>

void DesktopShell::openFolder(const std::string &folder)
{
    QDesktopServices::openUrl(localFileUrl(folder));
}

void DesktopShell::openFile(const std::string &path)
{
    QDesktopServices::openUrl(localFileUrl(path));
}
