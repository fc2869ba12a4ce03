// The plain message box of the program's own messages: no icon, the application title, one "OK".
#pragma once

#include <string>

// Modal; returns once the user has closed the box. The text is UTF-8.
void showPlainMessage(const std::string &text);
