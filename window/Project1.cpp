// Start-up: the application, the window Form1, the event loop; the program ends when the window closes.
#include "platform/StandardDescriptors.h"
#include "platform/qt/DesktopShell.h"
#include "window/Unit1.h"

#include <QApplication>

#include <string>
#include <vector>

int main(int argc, char **argv)
{
    // Before Qt opens a file: one that became descriptor 2 would take in the warnings Qt writes there.
    if (!openStandardDescriptors()) return kExitNoStandardDescriptors;
    QApplication application(argc, argv);
    // The application title is a constant of the boxes (kApplicationTitle). setApplicationDisplayName
    // would add it to every window caption, so it stays unset.
    QApplication::setApplicationName(QStringLiteral("kelvor"));
    QApplication::setDesktopFileName(QStringLiteral("org.example.kelvor"));

    DesktopShell shell;
    // What QApplication left of the arguments: the paths of the menu entry's %F, as the file system's bytes
    // (QCoreApplication::arguments() would decode them, and a name that is no UTF-8 would lose its bytes).
    TForm1 form(shell, std::vector<std::string>(argv + 1, argv + argc));
    form.show();
    QApplication::exec();
    return 0;
}
