// Which kind of disk a file lies on, where a network or FUSE disk defeats a flush or a watch.
#pragma once

enum class DiskKind {
    Other, // a local disk, any other kind, or one that cannot be examined
    Nfs,
    Smb,  // CIFS and SMB2
    Fuse, // whose server a flush of the whole file system does not reach
};

// The kind of the disk that holds the open file or folder `fd`.
DiskKind diskKindOf(int fd);
// The kind that statfs's f_type names.
DiskKind diskKindOfType(unsigned long statfsType);
// "NFS", "SMB" or "FUSE", as messages name it; null for DiskKind::Other.
const char *diskKindName(DiskKind kind);
