// Reads the whole list first: a pipe from find may be slow, and the run needs its count before it starts.
#include "cli/FileList.h"

#include "platform/Descriptors.h"
#include "platform/Exceptions.h"

#include <unistd.h>

#include <cerrno>

std::vector<std::string> namesInList(std::string_view bytes, ListSeparator separator)
{
    const char end = separator == ListSeparator::Nul ? '\0' : '\n';
    std::vector<std::string> names;
    while (!bytes.empty()) {
        const std::size_t at = bytes.find(end);
        const std::string_view name = bytes.substr(0, at);
        if (!name.empty()) names.emplace_back(name);
        if (at == std::string_view::npos) break;
        bytes.remove_prefix(at + 1);
    }
    return names;
}

std::vector<std::string> readFileList(const std::string &path, ListSeparator separator,
                                      const std::atomic<int> *stopRequest)
{
    UniqueFd opened;
    int fd = STDIN_FILENO;
    const auto stopped = [stopRequest] { return stopRequest && stopRequest->load() != 0; };
    if (path != "-") {
        // A FIFO waits here for its writer; a stop request interrupts the wait.
        for (;;) {
            Descriptor attempt = openForReading(path);
            opened = std::move(attempt.fd);
            if (opened) break;
            if (attempt.error != EINTR) throw EFOpenError(path, attempt.error);
            if (stopped()) return {};
        }
        fd = opened.get();
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // A pipe or a terminal may hold back its end for ever; a stop request is looked at meanwhile.
        if (stopped()) return {};
        const Readiness waited = waitUntilReadable(fd, 200);
        if (!waited.ready && (waited.error == 0 || waited.error == EINTR)) continue;
        const Transfer got = readSome(fd, buffer, sizeof buffer);
        if (got.error == 0 && got.bytes == 0) break;
        if (got.error != 0) {
            if (got.error == EINTR) continue;
            throw EFReadError(path, got.error);
        }
        bytes.append(buffer, got.bytes);
    }
    return namesInList(bytes, separator);
}
