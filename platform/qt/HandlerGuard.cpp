// The handler guard.
#include "platform/qt/HandlerGuard.h"

#include "platform/Exceptions.h"
#include "platform/qt/ExceptionDisplay.h"

#include <exception>
#include <string>

namespace {

void display(const std::string &message) noexcept
{
    // The box itself may fail (no memory left for it); the failure is then dropped rather than let out.
    try {
        showException(message);
    } catch (...) {
    }
}

} // namespace

void runGuarded(const std::function<void()> &handler) noexcept
{
    try {
        handler();
    } catch (...) {
        display(messageOf(std::current_exception()));
    }
}
