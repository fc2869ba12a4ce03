#!/usr/bin/env python3
"""A passthrough FUSE file system for the tests, over a backing folder, that can lie and records its calls.

    testfs.py [--zeros-past N] [--flip-byte N] [--only SUFFIX] [--coarse-times] [--record FILE]
              BACKING MOUNTPOINT

It runs in the foreground until the mount point is unmounted (or SIGTERM, SIGINT, SIGHUP, which unmount).

  --zeros-past N   a read of a regular file returns zero bytes at offsets >= N, as a stick that claims more
                   room than it has; the size and the writes are true
  --flip-byte N    a read returns the byte at offset N of a file XOR 0xFF
  --only SUFFIX    the two lies above only for paths that end in SUFFIX (".jpg"), so sources stay true
  --coarse-times   stat reports times rounded down to even seconds without nanoseconds, as FAT and exFAT
  --record FILE    appends a line per fsync, fsyncdir, flush, release, unlink, rename, create and write as it
                   is answered: "fsync /out/a.jpg", "rename /out/.a.part /out/a.jpg", "write /a.jpg 0 4096";
                   a call that failed ends with its errno name ("unlink /a.bmp ENOENT"). Paths are from the
                   mount root; a newline in a name is written as it is.

Every open file gets direct_io and attributes are never cached by the kernel, so every read and stat
reaches this server and the lies show right after a write. The server is single-threaded: the record is in
the order the kernel sent the calls. Exit status 77 when fusepy (python3-fusepy) cannot be loaded, 1 when
the mount fails.
"""

import argparse
import codecs
import ctypes
import errno
import os
import sys

# fusepy would look for libfuse with ctypes.util.find_library, which runs ldconfig and takes a tenth of a
# second of every mount; dlopen finds libfuse2 by its soname.
os.environ.setdefault("FUSE_LIBRARY_PATH", "libfuse.so.2")

try:
    from fusepy import FUSE, FuseOSError, Operations  # Debian's python3-fusepy
except ImportError:
    try:
        from fuse import FUSE, FuseOSError, Operations  # fusepy's own name elsewhere
    except (ImportError, OSError) as error:
        print("testfs.py: cannot load fusepy (apt-get install python3-fusepy): %s" % error, file=sys.stderr)
        sys.exit(77)
except OSError as error:  # fusepy found, libfuse2 not
    print("testfs.py: cannot load fusepy (apt-get install python3-fusepy): %s" % error, file=sys.stderr)
    sys.exit(77)

# Names are bytes to the kernel and need not be UTF-8; the tests use such names. fusepy decodes and encodes
# every path with one codec name, so register one that carries any byte through.
_CODEC = "kelvor_testfs"


def _find_codec(name):
    if name != _CODEC:
        return None
    return codecs.CodecInfo(
        name=_CODEC,
        encode=lambda text, errors="strict": codecs.utf_8_encode(text, "surrogateescape"),
        decode=lambda data, errors="strict": codecs.utf_8_decode(data, "surrogateescape", True),
    )


codecs.register(_find_codec)

_TWO_SECONDS_NS = 2_000_000_000
_AT_FDCWD = -100
_AT_SYMLINK_NOFOLLOW = 0x100
_libc = ctypes.CDLL(None, use_errno=True)


def _raw(name):
    return name.encode("utf-8", "surrogateescape")


def _text(raw):
    return raw.decode("utf-8", "surrogateescape")


class TestFs(Operations):
    use_ns = True  # times as integer nanoseconds, so nothing is lost on the way
    # A file unlinked while open is still read and written (path None); a futimens() that sets only the
    # modification time reaches utimens (without this libfuse2 drops any change that is not both times).
    flag_nullpath_ok = True
    flag_utime_omit_ok = True

    def __init__(self, backing, options, record):
        self.root = os.fsencode(os.path.realpath(backing))
        self.options = options
        self.record = record
        # fd -> path at open: calls on a file unlinked while open come without a path (None, or "-" for
        # release), which the record and --only still need.
        self.paths = {}

    def _real(self, path):
        return self.root + _raw(path)

    def _note(self, words, action):
        """Runs action and records the call with its outcome; its result or its error goes back to FUSE."""
        try:
            result = action()
        except OSError as error:
            self._write_record(words + [errno.errorcode.get(error.errno, str(error.errno))])
            raise
        self._write_record(words)
        return result

    def _write_record(self, words):
        if self.record is not None:
            # One unbuffered write per line: a reader sees every answered call at once.
            self.record.write(b" ".join(_raw(str(word)) for word in words) + b"\n")

    def _path_of(self, path, fi):
        return path if path not in (None, "-") else self.paths.get(fi.fh, "?")

    def _lies_for(self, path):
        only = self.options.only
        return only is None or path.endswith(only)

    # Attributes and folders

    def getattr(self, path, fh=None):
        if path is not None:
            st = os.lstat(self._real(path))
        elif fh is not None and fh.fh in self.paths:
            st = os.fstat(fh.fh)
        else:
            raise FuseOSError(errno.ENOENT)
        attrs = {key: getattr(st, key) for key in (
            "st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size", "st_blocks", "st_rdev")}
        for key in ("st_atime", "st_mtime", "st_ctime"):
            ns = getattr(st, key + "_ns")
            attrs[key] = ns - ns % _TWO_SECONDS_NS if self.options.coarse_times else ns
        return attrs

    def readdir(self, path, fh):
        return [".", ".."] + [_text(name) for name in os.listdir(self._real(path))]

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)

    def rmdir(self, path):
        os.rmdir(self._real(path))

    def mknod(self, path, mode, dev):
        os.mknod(self._real(path), mode, dev)

    def statfs(self, path):
        st = os.statvfs(self._real(path))
        return {key: getattr(st, key) for key in (
            "f_bsize", "f_frsize", "f_blocks", "f_bfree", "f_bavail", "f_files", "f_ffree", "f_favail",
            "f_flag", "f_namemax")}

    def fsyncdir(self, path, datasync, fh):
        def sync():
            fd = os.open(self._real(path), os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(fd)
            finally:
                os.close(fd)
        return self._note(["fsyncdir", path], sync)

    # Names

    def unlink(self, path):
        return self._note(["unlink", path], lambda: os.unlink(self._real(path)))

    def rename(self, old, new):
        return self._note(["rename", old, new], lambda: os.rename(self._real(old), self._real(new)))

    def link(self, target, source):
        os.link(self._real(source), self._real(target), follow_symlinks=False)

    def symlink(self, target, source):
        # The link's text is kept as it is: a relative one resolves inside the mount, as on a disk.
        os.symlink(_raw(source), self._real(target))

    def readlink(self, path):
        return _text(os.readlink(self._real(path)))

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)

    def chown(self, path, uid, gid):
        os.chown(self._real(path), uid, gid, follow_symlinks=False)

    def truncate(self, path, length, fh=None):
        if fh is not None and fh.fh in self.paths:
            os.ftruncate(fh.fh, length)
        else:
            os.truncate(self._real(path), length)

    def utimens(self, path, times):
        # times is the kernel's own timespec pair (or None for "now"), UTIME_NOW and UTIME_OMIT included.
        if _libc.utimensat(_AT_FDCWD, self._real(path), times, _AT_SYMLINK_NOFOLLOW) != 0:
            raise FuseOSError(ctypes.get_errno())

    # Open files

    def _opened(self, path, fi, fd):
        fi.fh = fd
        fi.direct_io = 1  # reads and writes bypass the kernel's page cache and come here
        fi.keep_cache = 0
        self.paths[fd] = path
        return 0

    def open(self, path, fi):
        # The kernel has already resolved links; never follow one that appeared in the backing folder since.
        flags = (fi.flags & ~(os.O_CREAT | os.O_EXCL)) | os.O_NOFOLLOW | os.O_CLOEXEC
        return self._opened(path, fi, os.open(self._real(path), flags))

    def create(self, path, mode, fi):
        flags = fi.flags | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC
        return self._note(["create", path],
                          lambda: self._opened(path, fi, os.open(self._real(path), flags, mode)))

    def read(self, path, size, offset, fi):
        data = os.pread(fi.fh, size, offset)
        if not self._lies_for(self._path_of(path, fi)):
            return data
        data = bytearray(data)
        zeros_past, flip = self.options.zeros_past, self.options.flip_byte
        if zeros_past is not None and offset + len(data) > zeros_past:
            start = max(zeros_past - offset, 0)
            data[start:] = bytes(len(data) - start)
        if flip is not None and offset <= flip < offset + len(data):
            data[flip - offset] ^= 0xFF
        return bytes(data)

    def write(self, path, data, offset, fi):
        return self._note(["write", self._path_of(path, fi), offset, len(data)],
                          lambda: os.pwrite(fi.fh, data, offset))

    def flush(self, path, fi):
        # close() of a duplicate is what a passthrough does for flush: it reports delayed write errors.
        return self._note(["flush", self._path_of(path, fi)], lambda: os.close(os.dup(fi.fh)))

    def release(self, path, fi):
        name = self._path_of(path, fi)
        self.paths.pop(fi.fh, None)
        return self._note(["release", name], lambda: os.close(fi.fh))

    def fsync(self, path, datasync, fi):
        # fsync and fdatasync are recorded alike: both put the file's data on the disk.
        sync = os.fdatasync if datasync else os.fsync
        return self._note(["fsync", self._path_of(path, fi)], lambda: sync(fi.fh))


class _Fuse(FUSE):
    """fusepy folds utimens' timespecs into numbers, which loses UTIME_NOW and UTIME_OMIT; pass them on."""

    def utimens(self, path, buf):
        times = None
        if buf:
            times = (type(buf.contents.actime) * 2)(buf.contents.actime, buf.contents.modtime)
        return self.operations("utimens", path.decode(self.encoding), times)


def _arguments():
    parser = argparse.ArgumentParser(description="A passthrough FUSE file system for the tests.")
    parser.add_argument("--zeros-past", type=int, metavar="N")
    parser.add_argument("--flip-byte", type=int, metavar="N")
    parser.add_argument("--only", metavar="SUFFIX")
    parser.add_argument("--coarse-times", action="store_true")
    parser.add_argument("--record", metavar="FILE")
    parser.add_argument("backing")
    parser.add_argument("mountpoint")
    return parser.parse_args()


def main():
    options = _arguments()
    # The kernel has applied the caller's umask to every mode it passes; ours must not apply again.
    os.umask(0)
    record = open(options.record, "ab", buffering=0) if options.record else None
    try:
        _Fuse(TestFs(options.backing, options, record), options.mountpoint, raw_fi=True, encoding=_CODEC,
              foreground=True, nothreads=True, fsname="kelvor-testfs",
              # Our inode numbers, so a file keeps its st_ino; the kernel caches no attribute or name, so a
              # stat shows what this server says now; an unlinked open file is unlinked, not hidden.
              use_ino=True, default_permissions=True, attr_timeout=0, entry_timeout=0, negative_timeout=0,
              hard_remove=True, big_writes=True)
    except RuntimeError as error:
        print("testfs.py: mounting %s failed: %s" % (options.mountpoint, error), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
