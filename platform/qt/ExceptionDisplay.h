// The default exception display: the error box that every failure of a handler ends in.
#pragma once

#include <string>

// A modal box with the critical icon, the application title and the message with withClosingDot applied.
void showException(const std::string &message);
