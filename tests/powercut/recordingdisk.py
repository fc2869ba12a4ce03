#!/usr/bin/env python3
"""A FUSE file system that shows one disk image as its only file, disk.img, and records what reaches it.

    recordingdisk.py IMAGE RECORD MOUNTPOINT

Attached to a loop device, disk.img is a disk whose every write and every cache flush passes through here
in the order the kernel sent them. RECORD receives one entry per write and per flush, as it is answered:

    b"W" offset(8, little-endian) length(4) bytes     a write of `length` bytes at `offset`
    b"F"                                               an fsync of disk.img: the loop device's cache flush

The server is single-threaded, so the record holds the order in which the writes were done. It runs in the
foreground until the mount point is unmounted (or SIGTERM, SIGINT, which unmount). Exit status 77 when
fusepy (python3-fusepy) cannot be loaded, 1 when the mount fails.
"""

import errno
import os
import stat
import struct
import sys

# dlopen finds libfuse2 by its soname; find_library would run ldconfig on every start.
os.environ.setdefault("FUSE_LIBRARY_PATH", "libfuse.so.2")

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's python3-fusepy
except (ImportError, OSError) as error:
    print("recordingdisk.py: cannot load fusepy (apt-get install python3-fusepy): %s" % error, file=sys.stderr)
    sys.exit(77)

NAME = "/disk.img"
WRITE = b"W"
FLUSH = b"F"
_WRITE_HEADER = struct.Struct("<QI")


class RecordingDisk(Operations):
    def __init__(self, image, record):
        self.image = os.open(image, os.O_RDWR)
        self.record = record

    def getattr(self, path, fh=None):
        if path == "/":
            return {"st_mode": stat.S_IFDIR | 0o755, "st_nlink": 2}
        if path != NAME:
            raise FuseOSError(errno.ENOENT)
        st = os.fstat(self.image)
        return {"st_mode": stat.S_IFREG | 0o600, "st_nlink": 1, "st_size": st.st_size,
                "st_blocks": st.st_blocks, "st_mtime": st.st_mtime, "st_ctime": st.st_ctime}

    def readdir(self, path, fh):
        return [".", "..", NAME[1:]]

    def open(self, path, flags):
        if path != NAME:
            raise FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        return os.pread(self.image, size, offset)

    def write(self, path, data, offset, fh):
        written = os.pwrite(self.image, data, offset)
        self.record.write(WRITE + _WRITE_HEADER.pack(offset, written) + data[:written])
        return written

    def fsync(self, path, datasync, fh):
        # What the loop device's flush promises is that the writes before it are stored; the record marks
        # the point, and the image on tmpfs needs nothing more.
        self.record.write(FLUSH)
        return 0

    def flush(self, path, fh):
        return 0

    def release(self, path, fh):
        return 0

    def truncate(self, path, length, fh=None):
        raise FuseOSError(errno.EPERM)


def read_record(path):
    """The record as a list of events: ("W", offset, bytes) and ("F",)."""
    events = []
    with open(path, "rb") as record:
        data = record.read()
    at = 0
    while at < len(data):
        kind = data[at:at + 1]
        at += 1
        if kind == FLUSH:
            events.append(("F",))
        elif kind == WRITE:
            offset, length = _WRITE_HEADER.unpack_from(data, at)
            at += _WRITE_HEADER.size
            events.append(("W", offset, data[at:at + length]))
            at += length
        else:
            raise ValueError("%s: unknown entry %r at byte %d" % (path, kind, at - 1))
    return events


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    image, record_path, mountpoint = sys.argv[1:]
    with open(record_path, "wb", buffering=1 << 20) as record:
        try:
            # direct_io: every write of the loop device comes here as it is sent, none waits in a page cache.
            FUSE(RecordingDisk(image, record), mountpoint, foreground=True, nothreads=True, direct_io=True,
                 fsname="kelvor-recordingdisk", attr_timeout=0, entry_timeout=0, big_writes=True,
                 allow_other=False)
        except RuntimeError as error:
            print("recordingdisk.py: mounting %s failed: %s" % (mountpoint, error), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
