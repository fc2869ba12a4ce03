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

// The source file cannot be opened; names the file's full path and the system's reason.
class EFOpenError : public Exception {
public:
    EFOpenError(const std::string &path, int errorCode);
    EFOpenError(const std::string &path, const std::string &reason); // a reason the system has no code for
};

// A file ends inside one of its headers, its masks or its colour table.
class EReadError : public Exception {
public:
    EReadError();
};

// The file is no picture that can be read as a bitmap.
class EInvalidGraphic : public Exception {
public:
    EInvalidGraphic();
};

// The system refused a resource and gave an error code.
class EOSError : public Exception {
public:
    explicit EOSError(int errorCode);
};

// libjpeg's error exit, with the library's message code.
class EJPEG : public Exception {
public:
    explicit EJPEG(int messageCode);
    int code() const noexcept { return m_code; }

private:
    int m_code;
};

// The output file cannot be created; names the file's full path and the system's reason.
class EFCreateError : public Exception {
public:
    EFCreateError(const std::string &path, int errorCode);
    EFCreateError(const std::string &path, const std::string &reason); // a reason the system has no code for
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
