// Builds the exact message of each failure.
#include "platform/Exceptions.h"

#include "platform/Paths.h"

#include <cstring>
#include <new>

namespace {

// For the verb "open" and the reason "No such file or directory" this gives: Cannot open file
// "<full path>". No such file or directory. The reason ends without a dot, and withClosingDot adds
// one where a message is shown.
std::string quotedFileMessage(const char *verb, const std::string &path, const std::string &reason)
{
    return std::string("Cannot ") + verb + " file \"" + fullPath(path) + "\". " + reason;
}

} // namespace

EFileError::EFileError(std::string message, std::string path, int errorCode)
    : Exception(std::move(message)), m_path(std::move(path)), m_errorCode(errorCode)
{
}

// The message is built from the errno text, which systemErrorText returns with its trailing dots
// and blanks removed.
EFileError::EFileError(const char *verb, const std::string &path, int errorCode)
    : EFileError(quotedFileMessage(verb, path, systemErrorText(errorCode)), path, errorCode)
{
}

// A reason given as text has no system code, so errorCode() reports 0 for it.
EFileError::EFileError(const char *verb, const std::string &path, const std::string &reason)
    : EFileError(quotedFileMessage(verb, path, reason), path, 0)
{
}

// For "-" the message names standard input without quotes or fullPath, since it has no path, but
// path() still returns "-".
EFReadError::EFReadError(const std::string &path, int errorCode)
    : EFileError(path == "-" ? "Cannot read standard input. " + systemErrorText(errorCode)
                             : quotedFileMessage("read", path, systemErrorText(errorCode)),
                 path, errorCode)
{
}

EReadError::EReadError(int errorCode) : Exception("Stream read error"), m_errorCode(errorCode) {}

EInvalidGraphic::EInvalidGraphic(Reason reason) : Exception("Bitmap image is not valid"), m_reason(reason) {}

const char *refusalReasonText(EInvalidGraphic::Reason reason)
{
    using R = EInvalidGraphic::Reason;
    switch (reason) {
    case R::NotABitmapFile:
        return "the file does not begin with \"BM\"";
    case R::HeaderSize:
        return "an info header size that bitmaps do not have";
    case R::Planes:
        return "a plane count other than 1";
    case R::NegativeWidth:
        return "a negative width";
    case R::HeightWithoutTwin:
        return "a height of -2147483648";
    case R::Depth:
        return "a bit depth that bitmaps do not have";
    case R::RleDepth:
        return "RLE8 not at 8 bits or RLE4 not at 4 bits per pixel";
    case R::Rle24Depth:
        return "RLE24 not at 24 bits per pixel";
    case R::BitfieldsDepth:
        return "bit fields not at 16 or 32 bits per pixel";
    case R::Huffman1D:
        return "Huffman 1D compression";
    case R::EmbeddedJpeg:
        return "an embedded JPEG image";
    case R::EmbeddedPng:
        return "an embedded PNG image";
    case R::UnknownCompression:
        return "an unknown compression";
    case R::EmptyMask:
        return "a colour mask without bits";
    case R::MaskWithGap:
        return "a colour mask with a gap";
    case R::MaskBeyondPixel:
        return "a colour mask beyond the pixel's bits";
    case R::OverlappingMasks:
        return "colour masks that share bits";
    }
    return "an unnamed reason"; // a value outside the enumeration, which no check raises
}

// The message carries only libjpeg's numeric code, for example "JPEG error #42", and not the
// library's own text.
EJPEG::EJPEG(int messageCode) : Exception("JPEG error #" + std::to_string(messageCode)), m_code(messageCode)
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

// The handlers are tried in order, so Exception must come before std::exception, which it derives
// from. std::bad_alloc is shown with the EOutOfMemory text.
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
    // Strips trailing control bytes, spaces and dots, so "Permission denied." becomes "Permission
    // denied".
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

std::string withClosingDot(const std::string &message)
{
    // "Stopped" becomes "Stopped.", but "Done." and "Failed!" stay as they are, because '!' is
    // coded below '.'. A closing ')' or '"' is also left alone.
    if (message.empty() || static_cast<unsigned char>(message.back()) <= '.') return message;
    return message + ".";
}
