// Builds the exact message of each failure.
#include "platform/Exceptions.h"

#include "platform/Paths.h"

#include <cstring>
#include <new>

namespace {

std::string quotedFileMessage(const char *verb, const std::string &path, const std::string &reason)
{
    return std::string("Cannot ") + verb + " file \"" + fullPath(path) + "\". " + reason;
}

} // namespace

EFOpenError::EFOpenError(const std::string &path, int errorCode)
    : Exception(quotedFileMessage("open", path, systemErrorText(errorCode)))
{
}

EFOpenError::EFOpenError(const std::string &path, const std::string &reason)
    : Exception(quotedFileMessage("open", path, reason))
{
}

EReadError::EReadError() : Exception("Stream read error") {}

EInvalidGraphic::EInvalidGraphic(Reason reason) : Exception("Bitmap image is not valid"), m_reason(reason) {}

EOSError::EOSError(int errorCode)
    : Exception("System Error.  Code: " + std::to_string(errorCode) + ".\r\n" + systemErrorText(errorCode))
{
}

EJPEG::EJPEG(int messageCode) : Exception("JPEG error #" + std::to_string(messageCode)), m_code(messageCode)
{
}

EFCreateError::EFCreateError(const std::string &path, int errorCode)
    : Exception(quotedFileMessage("create", path, systemErrorText(errorCode)))
{
}

EFCreateError::EFCreateError(const std::string &path, const std::string &reason)
    : Exception(quotedFileMessage("create", path, reason))
{
}

EWriteError::EWriteError(int errorCode) : Exception("Stream write error"), m_errorCode(errorCode) {}

EStopped::EStopped() : Exception("Stopped") {}

EOutOfMemory::EOutOfMemory() : Exception("Out of memory") {}

EOutOfResources::EOutOfResources() : Exception("Out of system resources") {}

EOutOfResources::EOutOfResources(std::string message) : Exception(std::move(message)) {}

EStringListError::EStringListError(std::int64_t index)
    : Exception("List index out of bounds (" + std::to_string(index) + ")")
{
}

EConvertError::EConvertError(const std::string &text)
    : Exception("'" + text + "' is not a valid integer value")
{
}

std::string messageOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (const std::bad_alloc &) {
        return EOutOfMemory().message();
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

std::string systemErrorText(int errorCode)
{
    std::string text = std::strerror(errorCode);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string withClosingDot(const std::string &message)
{
    if (message.empty() || static_cast<unsigned char>(message.back()) <= '.') return message;
    return message + ".";
}
