// The guard that every handler of the window runs in: a failure ends the handler and shows the error box.
#pragma once

#include <functional>

// Runs `handler`; an exception that leaves it goes to the default exception display and never further, so
// nothing unwinds through Qt. The window then goes on with whatever the handler had done.
void runGuarded(const std::function<void()> &handler) noexcept;
