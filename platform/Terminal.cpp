// isatty and the TIOCGWINSZ ioctl.
#include "platform/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool isTerminal(int fd)
{
    return ::isatty(fd) == 1;
}

int terminalColumns(int fd)
{
    winsize size{};
    // The zero-initialised size gives 0 columns where the terminal reports no width.
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}
