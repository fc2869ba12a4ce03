// Read leases: while one is held no process opens the file for writing, and one that tries breaks it.
#pragma once

enum class LeaseOutcome {
    Held,
    OpenForWriting, // a process holds it open for writing, or maps it shared and writable (EAGAIN)
    Refused,        // the file system has no leases (EINVAL on many network and FUSE disks), or the file
                    // is another user's and the process lacks CAP_LEASE (EACCES)
};

// A read lease on a descriptor opened for reading only, taken at construction and released with the
// object. A break is signalled with SIGIO, which from the first lease on is ignored unless the program
// handles it already: a break would otherwise end the process. broken() asks instead.
class ReadLease {
public:
    explicit ReadLease(int fd);
    ~ReadLease();
    ReadLease(const ReadLease &) = delete;
    ReadLease &operator=(const ReadLease &) = delete;

    LeaseOutcome outcome() const { return m_outcome; }
    int error() const { return m_error; }
    // Whether a process has asked to open the file for writing since the lease was taken: it waits until
    // the lease is released (or /proc/sys/fs/lease-break-time has passed).
    bool broken() const;

private:
    int m_fd;
    LeaseOutcome m_outcome = LeaseOutcome::Refused;
    int m_error = 0;
};
