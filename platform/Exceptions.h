// The program's failures: one base class, and one class per failure with its message built in one place.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const std::string &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// A file that cannot be opened or created: the message names its full path and the reason, which stays
// exact; the path as given and the errno value (0 for a reason the system has no code for) are kept
// beside it, as {fmt}'s system_error keeps its code, for the reports and the logs.
class EFileError : public Exception {
public:
    EFileError(const char *verb, const std::string &path, int errorCode);
    EFileError(const char *verb, const std::string &path, const std::string &reason);
    const std::string &path() const noexcept { return m_path; }
    int errorCode() const noexcept { return m_errorCode; }

protected:
    EFileError(std::string message, std::string path, int errorCode);

private:
    std::string m_path;
    int m_errorCode;
};

// The source file cannot be opened; names the file's full path and the system's reason.
class EFOpenError : public EFileError {
public:
    EFOpenError(const std::string &path, int errorCode) : EFileError("open", path, errorCode) {}
    // A reason the system has no code for.
    EFOpenError(const std::string &path, const std::string &reason) : EFileError("open", path, reason) {}
};

// A read found fewer bytes than it needs: a file ends inside one of its headers, its masks or its colour
// table, a read of a file fails midway (`errorCode` keeps the system's reason), or a row outside the
// picture is asked for.
class EReadError : public Exception {
public:
    explicit EReadError(int errorCode = 0);
    int errorCode() const noexcept { return m_errorCode; }

private:
    int m_errorCode;
};

// The file is no picture that can be read as a bitmap. Every refusal shows the same message; the reason
// names the check that refused the file, for tests and diagnostics, and never reaches the message.
class EInvalidGraphic : public Exception {
public:
    enum class Reason {
        NotABitmapFile,     // the file does not begin with "BM" (a PNG or JPEG file, for one)
        HeaderSize,         // an info header size the format does not have
        Planes,             // a plane count other than 1
        NegativeWidth,      // a width below 0 (only the height's sign means something)
        HeightWithoutTwin,  // a height of INT32_MIN, which has no top-down counterpart
        Depth,              // uncompressed pixels of a depth the format does not have
        RleDepth,           // RLE8 not at 8 bits, RLE4 not at 4
        Rle24Depth,         // RLE24 (compression 4 in an OS/2 2.x header) not at 24 bits
        BitfieldsDepth,     // bit fields not at 16 or 32 bits
        Huffman1D,          // compression 3 in an OS/2 2.x header
        EmbeddedJpeg,       // BI_JPEG: the pixels are a whole JPEG file
        EmbeddedPng,        // BI_PNG: the pixels are a whole PNG file
        UnknownCompression, // any other compression, or one the header's version does not define
        EmptyMask,          // a bit-field channel without bits
        MaskWithGap,        // a channel whose bits are not contiguous
        MaskBeyondPixel,    // a channel with bits that the pixel does not have
        OverlappingMasks,   // two channels that share a bit
    };
    explicit EInvalidGraphic(Reason reason);
    Reason reason() const noexcept { return m_reason; }

private:
    Reason m_reason;
};

// A short lower-case phrase that tells a user what is wrong with the file ("a plane count other than 1"),
// for reports that show it beside the message, which stays the same for every reason.
const char *refusalReasonText(EInvalidGraphic::Reason reason);

// libjpeg's error exit, with the library's message code.
class EJPEG : public Exception {
public:
    explicit EJPEG(int messageCode);
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// A file read to its end (a list of sources) failed midway; "-" names standard input, as command lines do.
class EFReadError : public EFileError {
public:
    EFReadError(const std::string &path, int errorCode);
};

// The output file cannot be created; names the file's full path and the system's reason.
class EFCreateError : public EFileError {
public:
    EFCreateError(const std::string &path, int errorCode) : EFileError("create", path, errorCode) {}
    // A reason the system has no code for.
    EFCreateError(const std::string &path, const std::string &reason) : EFileError("create", path, reason) {}
};

// Fewer bytes reached the file than the stream holds. The message stays exact; the system's reason (an
// errno value, 0 when there is none) is kept beside it for reports that may show it.
class EWriteError : public Exception {
public:
    explicit EWriteError(int errorCode = 0);
    int errorCode() const noexcept { return m_errorCode; }

private:
    int m_errorCode;
};

class EOutOfMemory : public Exception {
public:
    EOutOfMemory();
};

class EOutOfResources : public Exception {
public:
    EOutOfResources();                             // "Out of system resources"
    explicit EOutOfResources(std::string message); // a text of the failing operation's own
};

// A long operation given up because the user asked the program to stop.
class EStopped : public Exception {
public:
    EStopped();
};

// A list position outside 0..count-1.
class EStringListError : public Exception {
public:
    explicit EStringListError(std::int64_t index);
};

// A text that is not an integer.
class EConvertError : public Exception {
public:
    explicit EConvertError(const std::string &text);
};

// The text a failure shows: an Exception's message, "Out of memory" for std::bad_alloc, what() for any other
// std::exception, "Unknown exception" for anything else. Never throws for a stored exception.
std::string messageOf(const std::exception_ptr &error);

// The system's text for an errno value, with trailing blanks and dots removed ("No such file or directory").
std::string systemErrorText(int errorCode);

// The text an error box or the batch command shows for a message: a "." is appended unless the message is
// empty or its last byte is coded at or below "." (a byte of a multi-byte character counts as above).
std::string withClosingDot(const std::string &message);
