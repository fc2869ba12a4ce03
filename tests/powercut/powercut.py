#!/usr/bin/env python3
"""Power cuts during kelvor-convert runs: each run is recorded on a disk that passes through a FUSE file
system (recordingdisk.py), and the disk is rebuilt as a power cut at many moments would leave it, then
mounted (which replays the journal) and checked.

    powercut.py --tool build/kelvor-convert [--states N] [--start N] [--fs ext4,xfs,btrfs]
                [--runs delete-j1,delete-j2,overwrite] [--keep]

The runs: --delete-sources over 30 sources with -j 1 and with -j 2, sources and JPEGs on the disk, and a
run without it over JPEGs already there. The check of each state: every source is there with its bytes or
its JPEG with exactly the bytes it should have; in the overwriting run every name holds the old JPEG or the
new one, whole. A JPEG that is not whole beside its whole source is no lost picture: a later -n run must
convert it again, which is tried on some of those states. A temporary .kelvor-*.part may remain, and a
source cut off in its last checks may lie whole in src/.kelvor-deleting/, from where the -n run's scan puts
it back.

Prints one line per file system and run; exit status 0 when every state passed or the harness cannot run
here (one line says why), 1 when a state failed (its lines name the random state's starting value and the
state), 2 when a run itself went wrong.
"""

import argparse
import ctypes
import fcntl
import os
import random
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Its modules stay out of the source tree as bytecode, so a test run leaves the checkout as it was.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import crashstates  # noqa: E402
import recordingdisk  # noqa: E402
import scene  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Debian's own python3: python3-fusepy installs for it alone, and a python3 earlier in PATH (pyenv) lacks it.
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable

# Each file system at about its smallest size; the images are sparse files on tmpfs. mkfs.xfs refuses
# less than 300 MB.
FILE_SYSTEMS = {
    "ext4": {"size": 64 << 20, "mkfs": ["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0"],
             "options": []},
    "xfs": {"size": 300 << 20, "mkfs": ["mkfs.xfs", "-q", "-f"], "options": []},
    # The loop device offers discards that the recording disk cannot pass on; btrfs would send them.
    "btrfs": {"size": 128 << 20, "mkfs": ["mkfs.btrfs", "-q", "-f"], "options": ["nodiscard"]},
}
RUNS = {
    "delete-j1": {"arguments": ["--delete-sources", "-j", "1"], "deletes": True},
    "delete-j2": {"arguments": ["--delete-sources", "-j", "2"], "deletes": True},
    "overwrite": {"arguments": ["-j", "2"], "deletes": False},
}
QUALITY = "90"
OLD_QUALITY = "50"  # the JPEGs an overwriting run finds, of other bytes than those it writes
RERUNS = 3          # states with a JPEG that is not whole on which a -n run is tried


_libc = ctypes.CDLL(None, use_errno=True)
_MS_RDONLY = 1
_MS_REMOUNT = 32
_BLKFLSBUF = 0x1261


def _system(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, "%s: %s" % (what, os.strerror(error)))


def mount(device, point, fs, options, flags=0):
    """mount(2) itself: a mount(8) per state costs more than the mount, on a busy machine many times more."""
    _system(_libc.mount(device.encode(), point.encode(), fs.encode(), flags, ",".join(options).encode()),
            "mounting %s" % device)


def umount(point):
    _system(_libc.umount2(point.encode(), 0), "unmounting %s" % point)


def drop_device_cache(device):
    fd = os.open(device, os.O_RDONLY)
    try:
        fcntl.ioctl(fd, _BLKFLSBUF, 0)
    finally:
        os.close(fd)


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def missing_tools():
    """Why the harness cannot run here, or None."""
    if os.geteuid() != 0:
        return "it needs root for loop devices and mounts"
    if not os.path.exists("/dev/fuse"):
        return "/dev/fuse is missing"
    if not os.path.exists("/dev/loop-control") or shutil.which("losetup") is None:
        return "loop devices (/dev/loop-control, losetup) are missing"
    for fs, config in FILE_SYSTEMS.items():
        if shutil.which(config["mkfs"][0]) is None:
            return "%s is missing (scripts/setup.sh installs it)" % config["mkfs"][0]
    probe = subprocess.run([PYTHON, "-c", "import fusepy"], stderr=subprocess.DEVNULL)
    if probe.returncode != 0:
        return "python3-fusepy is missing (scripts/setup.sh installs it)"
    # A container may show /dev/loop-control and still refuse to attach a loop device.
    with tempfile.NamedTemporaryFile(dir="/dev/shm") as image:
        image.truncate(1 << 20)
        attached = subprocess.run(["losetup", "-f", "--show", image.name], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        if attached.returncode != 0:
            return "no loop device can be attached here (%s)" % attached.stderr.decode(errors="replace").strip()
        subprocess.run(["losetup", "-d", attached.stdout.decode().strip()], check=True)
    return None


class Mounts:
    """Mounts, loop devices and FUSE servers, taken down in reverse order whatever happens."""

    def __init__(self):
        self.undo = []

    def mount(self, device, point, fs, options, flags=0):
        mount(device, point, fs, options, flags)
        self.undo.append(lambda: umount(point))

    # Two threads asking for the first free loop device at once could be handed the same one.
    attaching = threading.Lock()

    def attach(self, image):
        with self.attaching:
            device = run(["losetup", "--direct-io=on", "-f", "--show", image]).stdout.decode().strip()
        self.undo.append(lambda: run(["losetup", "-d", device]))
        return device

    def serve(self, image, record, point):
        server = subprocess.Popen([PYTHON, os.path.join(HERE, "recordingdisk.py"), image, record, point])
        self.undo.append(lambda: (run(["umount", point]), server.wait(timeout=30)))
        deadline = time.monotonic() + 30
        while not os.path.exists(os.path.join(point, "disk.img")):
            if server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the recording disk did not start (status %s)" % server.poll())
            time.sleep(0.02)

    def down_to(self, depth):
        while len(self.undo) > depth:
            self.undo.pop()()

    def close(self):
        failures = []
        while self.undo:
            try:
                self.undo.pop()()
            except Exception as error:  # the rest must still come down
                failures.append(error)
        if failures:
            raise failures[0]


_IN_NONBLOCK = 0o4000
_IN_MOVED_TO = 0x80
_IN_DELETE = 0x200


class Neighbour(threading.Thread):
    """Another program on the same disk that appends to its log and flushes it, as a busy machine has one:
    each flush commits the file system's journal in the middle of the run. It flushes every 5 ms, and at
    once whenever a name appears in out/ or goes from src/: the moments right after a rename or a
    deletion, where a commit exposes what was not yet stored."""

    def __init__(self, disk):
        super().__init__(daemon=True)
        self.disk = disk
        self.stop = threading.Event()

    def run(self):
        events = _libc.inotify_init1(_IN_NONBLOCK | os.O_CLOEXEC)
        _system(-1 if events < 0 else 0, "inotify_init1")
        try:
            for folder, mask in (("out", _IN_MOVED_TO), ("src", _IN_DELETE)):
                watch = _libc.inotify_add_watch(events, os.path.join(self.disk, folder).encode(), mask)
                _system(-1 if watch < 0 else 0, "watching %s" % folder)
            poll = select.poll()
            poll.register(events, select.POLLIN)
            with open(os.path.join(self.disk, "neighbour", "log"), "ab", buffering=0) as log:
                while not self.stop.is_set():
                    if poll.poll(5):
                        while True:
                            try:
                                os.read(events, 1 << 16)
                            except BlockingIOError:
                                break
                    log.write(b"%.6f\n" % time.monotonic())
                    os.fsync(log.fileno())
        finally:
            os.close(events)


def record_run(fs, config, run_config, tool, pictures, work, mounts):
    """Makes the disk, puts the scene on it, and records the run. Returns (base image, events)."""
    image, base = os.path.join(work, "disk.img"), os.path.join(work, "base.img")
    record, fuse_point, disk = (os.path.join(work, name) for name in ("record", "fuse", "disk"))
    os.makedirs(fuse_point)
    os.makedirs(disk)
    with open(image, "wb") as f:
        f.truncate(config["size"])
    run(config["mkfs"] + [image])
    mounts.mount(mounts.attach(image), disk, fs, config["options"])
    scene.lay_out(disk, pictures, with_old_jpegs=not run_config["deletes"])
    mounts.down_to(0)
    run(["cp", "--sparse=always", image, base])

    mounts.serve(image, record, fuse_point)
    mounts.mount(mounts.attach(os.path.join(fuse_point, "disk.img")), disk, fs, config["options"])
    neighbour = Neighbour(disk)
    neighbour.start()
    try:
        done = subprocess.run([tool] + run_config["arguments"] + ["-q", QUALITY, "-o", os.path.join(disk, "out"),
                                                                  os.path.join(disk, "src")],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    finally:
        neighbour.stop.set()
        neighbour.join()
    # A run that did not do its work would pass every state: it must have written every JPEG, and deleted
    # every source where it was to.
    left = os.listdir(os.path.join(disk, "src")) if run_config["deletes"] else []
    problems, torn = scene.check(disk, pictures, run_config["deletes"])
    written = [name for name, jpeg in pictures.new.items() if scene.read(os.path.join(disk, "out", name)) != jpeg]
    mounts.down_to(0)
    if done.returncode != 0 or left or problems or torn or written:
        raise RuntimeError("%s %s: kelvor-convert ended with status %d, %d sources left, %d JPEGs not "
                           "written: %s" % (fs, " ".join(run_config["arguments"]), done.returncode, len(left),
                                            len(written), done.stderr.decode(errors="replace")))
    return base, recordingdisk.read_record(record)


def check_states(fs, name, config, run_config, tool, pictures, base, events, states, rng, work, mounts):
    """Checks every state; returns (states checked, the record, failure lines, states with a JPEG not whole
    beside its source, -n runs tried on them)."""
    record = crashstates.Record(events)
    chosen = crashstates.choose_states(record, states, rng)
    base_image = crashstates.BaseImage(base)
    image, disk = os.path.join(work, "state.img"), os.path.join(work, "disk")
    with open(image, "wb") as f:
        f.truncate(base_image.size)  # the loop device takes its size once, when attached
    # One loop device for every state: each is written into the same file, and the device's own cache is
    # dropped when the last mount lets it go.
    device = mounts.attach(image)
    depth = len(mounts.undo)
    failures, torn_states, reruns = [], 0, 0
    for number, state in enumerate(chosen):
        crashstates.build_image(record, state, base_image, image)
        drop_device_cache(device)
        where = "%s %s, state %d (%s)" % (fs, name, number, crashstates.describe(state))
        try:
            # Read-only, yet the journal is replayed: the device itself is writable.
            mounts.mount(device, disk, fs, config["options"], _MS_RDONLY)
        except OSError as error:
            failures.append("%s: the disk does not mount (%s)" % (where, error.strerror))
            continue
        try:
            problems, torn = scene.check(disk, pictures, deletes=run_config["deletes"])
            if torn and not problems:
                torn_states += 1
                if reruns < RERUNS:
                    reruns += 1
                    mount(device, disk, fs, config["options"], _MS_REMOUNT)
                    problems = scene.rerun(tool, disk, pictures, torn, QUALITY, run_config["deletes"])
            if problems:
                failures.append("%s: %s%s" % (where, problems[0], " (and %d more)" % (len(problems) - 1)
                                              if len(problems) > 1 else ""))
        finally:
            mounts.down_to(depth)
    return len(chosen), record, failures, torn_states, reruns


def replay(fs, name, options, tool, pictures, say):
    """Records one run on one file system and checks its crash states; returns the exit status."""
    began = time.monotonic()
    # Its own random state for each file system and run, so that the threads draw independently.
    rng = random.Random("%d/%s/%s" % (options.start, fs, name))
    work = tempfile.mkdtemp(prefix="kelvor-powercut-", dir="/dev/shm")
    mounts = Mounts()
    failed = True
    try:
        base, events = record_run(fs, FILE_SYSTEMS[fs], RUNS[name], tool, pictures, work, mounts)
        count, record, failures, torn, reruns = check_states(
            fs, name, FILE_SYSTEMS[fs], RUNS[name], tool, pictures, base, events, options.states, rng, work,
            mounts)
        failed = bool(failures)
        lines = ["FAIL %s" % line for line in failures[:10]]
        if len(failures) > 10:
            lines.append("... and %d more failing states" % (len(failures) - 10))
        lines.append("%s %s: %d writes, %d flushes; %d states in %.0f s: %s%s" % (
            fs, name, len(record.writes), record.flushes, count, time.monotonic() - began,
            "%d failed (starting value %d)" % (len(failures), options.start) if failed else "all passed",
            "; %d held a JPEG not whole beside its source, %d converted again by -n" % (torn, reruns)
            if torn else ""))
        say(lines)
        return 1 if failed else 0
    except (RuntimeError, OSError, subprocess.CalledProcessError) as error:
        detail = error.stderr.decode(errors="replace") if getattr(error, "stderr", None) else ""
        say(["%s %s could not be run: %s %s" % (fs, name, error, detail)])
        return 2
    finally:
        mounts.close()
        if failed and options.keep:
            say(["kept %s" % work])
        else:
            shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description="Crash states of kelvor-convert runs, replayed and checked.")
    parser.add_argument("--tool", required=True)
    parser.add_argument("--states", type=int, default=300, help="crash states per file system and run")
    parser.add_argument("--start", type=int, default=2211, help="the random state's starting value")
    parser.add_argument("--fs", default=",".join(FILE_SYSTEMS))
    parser.add_argument("--runs", default=",".join(RUNS))
    parser.add_argument("--keep", action="store_true", help="keep the images and records of failing runs")
    options = parser.parse_args()

    why = missing_tools()
    if why:
        print("powercut: skipped, %s" % why)
        return 0
    tool = os.path.abspath(options.tool)
    print("powercut: starting value %d, %d states per file system and run" % (options.start, options.states),
          flush=True)
    started = time.monotonic()
    pictures = scene.Pictures(tool, random.Random(options.start), QUALITY, OLD_QUALITY)
    printing = threading.Lock()

    def say(lines):
        with printing:
            for line in lines:
                print("powercut: %s" % line, flush=True)

    # The file systems side by side, each its runs one after the other: a state waits mostly on its mount,
    # and copies of one file system would share its identity if mounted at once.
    statuses = []

    def replay_all(fs):
        for name in options.runs.split(","):
            statuses.append(replay(fs, name, options, tool, pictures, say))

    threads = [threading.Thread(target=replay_all, args=(fs,)) for fs in options.fs.split(",")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("powercut: done in %.0f s" % (time.monotonic() - started))
    return max(statuses, default=0)


if __name__ == "__main__":
    sys.exit(main())
