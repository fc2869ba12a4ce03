// fcntl's F_SETLEASE and F_GETLEASE.
#include "platform/Leases.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <mutex>

namespace {

void ignoreLeaseBreakSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (::sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
        struct sigaction ignored {};
        ignored.sa_handler = SIG_IGN;
        ::sigemptyset(&ignored.sa_mask);
        ::sigaction(SIGIO, &ignored, nullptr);
    });
}

} // namespace

ReadLease::ReadLease(int fd) : m_fd(fd)
{
    ignoreLeaseBreakSignal();
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        m_outcome = LeaseOutcome::Held;
        return;
    }
    m_error = errno;
    m_outcome = m_error == EAGAIN ? LeaseOutcome::OpenForWriting : LeaseOutcome::Refused;
}

ReadLease::~ReadLease()
{
    if (m_outcome == LeaseOutcome::Held) ::fcntl(m_fd, F_SETLEASE, F_UNLCK);
}

bool ReadLease::broken() const
{
    // A read lease being broken reads as F_UNLCK, the type it is to become, until it is released.
    return m_outcome == LeaseOutcome::Held && ::fcntl(m_fd, F_GETLEASE) != F_RDLCK;
}
