"""The pictures of a power-cut run, how they are laid out on the disk, and the check of a crash state.

On the disk: src/ holds the 30 bitmaps, out/ the JPEGs (for an overwriting run, older JPEGs of the same
pictures at another quality), neighbour/ the log of another program. The JPEGs the run should write are
made beforehand by converting copies of the sources elsewhere.
"""

import os
import struct
import subprocess
import tempfile

# A few sizes, as a folder of scans and thumbnails has: from one block to a few hundred kilobytes.
SIZES = [(16, 16), (120, 90), (320, 240)]
COUNT = 30
TEMPORARY = (".kelvor-", ".part")
# The folder a deleting run sets a source aside in for its last checks; a cut there leaves the source in it,
# whole, and the next scan of src/ puts it back: a source there counts as there.
SET_ASIDE = ".kelvor-deleting"


def bitmap(width, height, rng):
    """A 24-bit bitmap: a gradient with some noise, so that the JPEGs differ in size as photographs do."""
    row = width * 3
    padding = b"\0" * ((-row) % 4)
    ramp = bytes(i & 255 for i in range(row + 3 * height + 256))
    noise_mask = int.from_bytes(b"\x1f" * row, "little")
    phase = rng.randrange(256)
    rows = []
    for y in range(height):
        start = phase + 3 * y
        line = int.from_bytes(ramp[start:start + row], "little")
        noise = int.from_bytes(rng.randbytes(row), "little") & noise_mask
        rows.append((line ^ noise).to_bytes(row, "little") + padding)
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + pixels


class Pictures:
    """The sources (name -> bytes) and the JPEGs expected of them (JPEG name -> bytes), new and old."""

    def __init__(self, tool, rng, quality, old_quality):
        self.sources = {}
        for i in range(COUNT):
            width, height = SIZES[i % len(SIZES)]
            self.sources["photo-%02d.bmp" % i] = bitmap(width, height, rng)
        self.jpeg_of = {name: name[:-len(".bmp")] + ".jpg" for name in self.sources}
        with tempfile.TemporaryDirectory(prefix="kelvor-powercut-pictures-") as scratch:
            src = os.path.join(scratch, "src")
            os.makedirs(src)
            for name, data in self.sources.items():
                with open(os.path.join(src, name), "wb") as f:
                    f.write(data)
            self.new = self._convert(tool, src, os.path.join(scratch, "new"), quality)
            self.old = self._convert(tool, src, os.path.join(scratch, "old"), old_quality)

    def _convert(self, tool, src, out, quality):
        os.makedirs(out)
        subprocess.run([tool, "-q", quality, "-o", out, src], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        jpegs = {}
        for name in self.jpeg_of.values():
            with open(os.path.join(out, name), "rb") as f:
                jpegs[name] = f.read()
        return jpegs


def lay_out(disk, pictures, with_old_jpegs):
    for folder in ("src", "out", "neighbour"):
        os.makedirs(os.path.join(disk, folder))
    for name, data in pictures.sources.items():
        with open(os.path.join(disk, "src", name), "wb") as f:
            f.write(data)
    if with_old_jpegs:
        for name, data in pictures.old.items():
            with open(os.path.join(disk, "out", name), "wb") as f:
                f.write(data)


def read(path, size=None):
    """The file's bytes; None when it is missing, or when `size` is given and the file has another."""
    try:
        with open(path, "rb") as f:
            if size is not None and os.fstat(f.fileno()).st_size != size:
                return None
            return f.read()
    except FileNotFoundError:
        return None


def _what(data, new, old):
    if data is None:
        return "gone"
    if data == new:
        return "the new JPEG"
    if old is not None and data == old:
        return "the old JPEG"
    if data and data.count(0) == len(data):
        return "%d bytes of zeros" % len(data)
    return "%d bytes, not the JPEG" % len(data)


def seen_as_torn(data):
    """Whether the -n rule takes `data` for a JPEG that is not whole: it lacks SOI first or EOI last."""
    return len(data) < 4 or data[:2] != b"\xff\xd8" or data[-2:] != b"\xff\xd9"


def check(disk, pictures, deletes):
    """Problems of the state mounted at `disk`, and the sources whose JPEG is there but not whole (beside
    the source itself, whole: no picture is lost, and a -n run must convert it again)."""
    problems, torn = [], []
    src, out = os.path.join(disk, "src"), os.path.join(disk, "out")
    jpeg_names = set(pictures.jpeg_of.values())
    for name in sorted(os.listdir(out)):
        if name not in jpeg_names and not (name.startswith(TEMPORARY[0]) and name.endswith(TEMPORARY[1])):
            problems.append("out/%s: a name the run does not write" % name)
    aside = os.path.join(src, SET_ASIDE)
    for name in sorted(os.listdir(src)):
        if name not in pictures.sources and not (name == SET_ASIDE and os.path.isdir(aside)):
            problems.append("src/%s: a name that was not there" % name)
    set_aside = sorted(os.listdir(aside)) if os.path.isdir(aside) else []
    for name in set_aside:
        if name not in pictures.sources:
            problems.append("src/%s/%s: a name that was not there" % (SET_ASIDE, name))
        elif os.path.lexists(os.path.join(src, name)):
            problems.append("src/%s/%s is there twice, at its name and set aside" % (SET_ASIDE, name))
    for name, original in pictures.sources.items():
        jpeg_name = pictures.jpeg_of[name]
        jpeg = read(os.path.join(out, jpeg_name))
        new, old = pictures.new[jpeg_name], None if deletes else pictures.old[jpeg_name]
        if jpeg == new or (old is not None and jpeg == old):
            continue
        # The run never writes a source: it is read only where its JPEG does not hold the picture.
        at = os.path.join(aside if name in set_aside else src, name)
        if read(at, len(original)) != original:
            problems.append("%s is lost: the source is %s, the JPEG is %s" % (
                name, "gone" if not os.path.lexists(os.path.join(src, name)) else "changed",
                _what(jpeg, new, old)))
        elif jpeg is None:
            if not deletes:
                problems.append("out/%s is gone, old JPEG and new" % jpeg_name)
        elif not seen_as_torn(jpeg):
            problems.append("out/%s is %s, and -n would take it for done" % (jpeg_name, _what(jpeg, new, old)))
        else:
            torn.append(name)
    return problems, torn


def rerun(tool, disk, pictures, torn, quality, deletes):
    """A -n run over the state: every source left must then have its JPEG, whole (the old one, which -n
    keeps, or the new one), and each JPEG that was not whole must be said to be converted again."""
    src, out = os.path.join(disk, "src"), os.path.join(disk, "out")
    done = subprocess.run([tool, "-n", "-q", quality, "-o", out, src], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE)
    problems = []
    if done.returncode != 0:
        problems.append("the -n run ended with status %d: %s" % (done.returncode, done.stderr.decode()))
    said = done.stderr.decode(errors="replace")
    if os.path.lexists(os.path.join(src, SET_ASIDE)):
        problems.append("after a -n run, src/%s is still there: its scan did not put the sources back" % SET_ASIDE)
    for name in sorted(os.listdir(src)):
        jpeg_name = pictures.jpeg_of.get(name)
        if not jpeg_name:
            continue
        jpeg, old = read(os.path.join(out, jpeg_name)), None if deletes else pictures.old[jpeg_name]
        if jpeg != pictures.new[jpeg_name] and (old is None or jpeg != old):
            problems.append("after a -n run, out/%s is %s" % (jpeg_name, _what(jpeg, pictures.new[jpeg_name], old)))
    for name in torn:
        if not any(name in line and "converted again" in line for line in said.splitlines()):
            problems.append("the -n run did not say that %s is converted again" % name)
    return problems
