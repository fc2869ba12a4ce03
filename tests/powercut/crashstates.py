"""Crash states of a recorded disk: what a power cut at some moment of the record may leave on the disk.

At a moment of the record, every write before the last flush is stored; of the writes since, any subset may
be, since a disk may store them in any order until the next flush. A state is a number of writes issued
(a prefix of the record) and the set of those after the last flush that did not reach the disk.
"""

import os


class Record:
    """The writes of a record, and for each the number of writes before the last flush that preceded it."""

    def __init__(self, events):
        self.writes = []       # (offset, bytes)
        self.durable = []      # durable[i]: writes 0 .. durable[i]-1 were flushed before write i was issued
        stored = 0
        for event in events:
            if event[0] == "F":
                stored = len(self.writes)
            else:
                self.durable.append(stored)
                self.writes.append((event[1], event[2]))
        self.flushes = sum(1 for event in events if event[0] == "F")

    def pending(self, issued):
        """The writes that may be missing after `issued` writes: those since the last flush before the last."""
        if issued == 0:
            return range(0)
        return range(self.durable[issued - 1], issued)


def choose_states(record, count, rng):
    """About `count` distinct states: every prefix (evenly spread when there are more), each prefix with one
    later write dropped, and random subsets. Each is (issued, frozenset of dropped writes)."""
    n = len(record.writes)
    chosen = []
    seen = set()

    def add(issued, dropped):
        key = (issued, frozenset(dropped))
        if key not in seen:
            seen.add(key)
            chosen.append(key)

    prefixes = count * 2 // 5
    if n + 1 <= prefixes:
        for issued in range(n + 1):
            add(issued, ())
    else:
        for step in range(prefixes):
            add(round(step * n / (prefixes - 1)), ())
    # Moments with at least two writes in flight: there, dropping one is not the same as a shorter prefix.
    open_moments = [issued for issued in range(2, n + 1) if len(record.pending(issued)) >= 2]
    if not open_moments:
        return chosen
    one_dropped = count * 3 // 10
    pairs = [(issued, dropped) for issued in open_moments for dropped in record.pending(issued)[:-1]]
    for issued, dropped in (pairs if len(pairs) <= one_dropped else rng.sample(pairs, one_dropped)):
        add(issued, (dropped,))
    attempts = 0
    while len(chosen) < count and attempts < 20 * count:
        attempts += 1
        issued = rng.choice(open_moments)
        add(issued, [w for w in record.pending(issued) if rng.random() < 0.5])
    return chosen


def describe(state):
    issued, dropped = state
    text = "the first %d writes" % issued
    if dropped:
        text += " without write%s %s" % ("s" if len(dropped) > 1 else "", ", ".join(map(str, sorted(dropped))))
    return text


class BaseImage:
    """The image before the run, as the parts of it that are not zeros: a new file system is mostly holes
    and zeroed tables, and a file truncated to size reads as zeros already."""

    CHUNK = 1 << 16

    def __init__(self, path):
        self.size = os.path.getsize(path)
        self.parts = []
        with open(path, "rb") as source:
            at = 0
            while at < self.size:
                try:
                    start = os.lseek(source.fileno(), at, os.SEEK_DATA)
                except OSError:  # no data after `at`
                    break
                end = os.lseek(source.fileno(), start, os.SEEK_HOLE)
                source.seek(start)
                for offset in range(start, end, self.CHUNK):
                    data = source.read(min(self.CHUNK, end - offset))
                    if data.count(0) != len(data):
                        self.parts.append((offset, data))
                at = end


def build_image(record, state, base, image):
    """Writes the disk of `state` into the file `image` in place (a loop device may hold it): the image
    before the run (a BaseImage), with the state's writes on it."""
    issued, dropped = state
    with open(image, "r+b") as disk:
        disk.truncate(0)
        disk.truncate(base.size)
        for offset, data in base.parts:
            disk.seek(offset)
            disk.write(data)
        for index in range(issued):
            if index in dropped:
                continue
            offset, data = record.writes[index]
            disk.seek(offset)
            disk.write(data)
