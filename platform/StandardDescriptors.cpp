// Fills the standard descriptors a launcher left closed (cron, service managers, `2>&-`).
#include "platform/StandardDescriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool openStandardDescriptors() noexcept
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) return false;
        // The lowest free descriptor is `fd` itself, those below it being open by now. Another one means
        // something else opened or closed descriptors meanwhile; then nothing here can be trusted.
        if (opened != fd) {
            ::close(opened);
            return false;
        }
    }
    return true;
}
