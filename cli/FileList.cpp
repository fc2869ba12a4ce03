// Reads the whole list first: a pipe from find may be slow, and the run needs its count before it starts.
#include "cli/FileList.h"

#include "platform/Exceptions.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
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
        while (!(opened = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)))) {
            if (errno != EINTR) throw EFOpenError(path, errno);
            if (stopped()) return {};
        }
        fd = opened.get();
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // A pipe or a terminal may hold back its end for ever; a stop request is looked at meanwhile.
        if (stopped()) return {};
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 200);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            const std::string what = path == "-" ? "standard input" : "file \"" + fullPath(path) + "\"";
            throw Exception("Cannot read " + what + ". " + systemErrorText(errno));
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return namesInList(bytes, separator);
}
