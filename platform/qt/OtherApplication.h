// A file opened with the desktop's application for its type, passing over the program itself.
#pragma once

#include <string>

struct OwnProgram {
    std::string desktopId;  // the menu entry's name, "org.example.kelvor.desktop"
    std::string executable; // the running program's file, for entries of another name that start it
};

enum class OtherApplication { Started, NoneFound };

// Asks GIO, as the desktop's own launchers do (the mime apps lists, the entries that declare the type, its
// aliases and parents), for the applications of the file's type, the default first, and starts the first
// that is not `own` and that starts, with `path`: the program itself offered as the preview of its own
// files would open a second window, and never show the picture. A file that cannot be read is typed by its
// name; whatever the application then does with it is its own.
OtherApplication openWithOtherApplication(const std::string &path, const OwnProgram &own);
