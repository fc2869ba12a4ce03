// fstatfs's f_type, told apart by the magic numbers of linux/magic.h and the CIFS client's own.
#include "platform/DiskKind.h"

#include <sys/vfs.h>

namespace {

struct KnownType {
    unsigned long type;
    DiskKind kind;
};
// diskKindOfType searches these entries in order, and the first one whose type matches wins.
// Several entries can give one kind, as Smb shows. A type that no entry has is reported as
// DiskKind::Other.
constexpr KnownType kKnownTypes[] = {
    {0x6969, DiskKind::Nfs},     {0x517B, DiskKind::Smb},      {0xFF534D42, DiskKind::Smb}, // SMB, CIFS
    {0xFE534D42, DiskKind::Smb}, {0x65735546, DiskKind::Fuse},                              // SMB2, FUSE
};

} // namespace

DiskKind diskKindOf(int fd)
{
    struct statfs info {};
    // A descriptor that fstatfs cannot examine is reported as Other, the same as a local disk, so
    // a caller cannot tell the two apart.
    if (::fstatfs(fd, &info) != 0) return DiskKind::Other;
    return diskKindOfType(static_cast<unsigned long>(info.f_type));
}

DiskKind diskKindOfType(unsigned long statfsType)
{
    for (const KnownType &known : kKnownTypes)
        if (known.type == statfsType) return known.kind;
    return DiskKind::Other;
}

const char *diskKindName(DiskKind kind)
{
    switch (kind) {
    case DiskKind::Nfs:
        return "NFS";
    case DiskKind::Smb:
        return "SMB";
    case DiskKind::Fuse:
        return "FUSE";
    case DiskKind::Other:
        break;
    }
    // Reached for Other and for any value outside the enumeration, so callers must check for null
    // before they show the name.
    return nullptr;
}
