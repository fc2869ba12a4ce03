// Start-up: the application, the window Form1, the event loop; the program ends when the window closes.
#include "platform/StandardDescriptors.h"
#include "platform/qt/DesktopShell.h"
#include "platform/qt/QtTranslations.h"
#include "window/Arguments.h"
#include "window/Unit1.h"

#include <QApplication>
#include <QFile>
#include <QLocale>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kExitUsage = 2;

int printed(const std::string &text)
{
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Before Qt opens a file: one that became descriptor 2 would take in the warnings Qt writes there.
    if (!openStandardDescriptors()) return kExitNoStandardDescriptors;
    // Before QApplication, which needs a display and would take any argument that looks like one of its
    // options, a file's name too.
    WindowArguments arguments = splitArguments(std::vector<std::string>(argv, argv + argc));
    switch (arguments.action) {
    case WindowArguments::Action::Help:
        return printed(windowHelpText());
    case WindowArguments::Action::Version:
        return printed(std::string("kelvor ") + KELVOR_VERSION + "\n");
    case WindowArguments::Action::Open:
        break;
    }
    std::vector<char *> qtArgv;
    for (std::string &argument : arguments.qt)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = static_cast<int>(arguments.qt.size());
    QApplication application(qtArgc, qtArgv.data());
    if (qtArgc > 1) {
        std::fprintf(stderr, "kelvor: unrecognized option '%s'\nTry 'kelvor --help' for more information.\n",
                     qtArgv[1]);
        return kExitUsage;
    }
    // The application title is a constant of the boxes (kApplicationTitle). setApplicationDisplayName
    // would add it to every window caption, so it stays unset.
    QApplication::setApplicationName(QStringLiteral("kelvor"));
    QApplication::setDesktopFileName(QStringLiteral("org.example.kelvor"));
    installQtTranslations(QLocale::system());

    DesktopShell shell(OwnProgram{QApplication::desktopFileName().toStdString() + ".desktop",
                                  QFile::encodeName(QApplication::applicationFilePath()).toStdString()});
    // The paths as the file system's bytes (QCoreApplication::arguments() would decode them, and a name that
    // is no UTF-8 would lose its bytes).
    TForm1 form(shell, arguments.paths);
    form.show();
    QApplication::exec();
    return 0;
}
