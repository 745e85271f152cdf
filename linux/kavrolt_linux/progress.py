"""The progress line on a terminal while the tree is copied."""

import os
import sys
import time

from .wine import mounts


def human_bytes(n):
    """A size as the program writes it: bytes below 1 KB, else KB, MB or GB of
    1,024 with one decimal, thousands separated ("477.3 MB", "1,023 bytes")."""
    n = int(n)
    if n < 1024:
        return f"{n:,} byte" if n == 1 else f"{n:,} bytes"
    value = n / 1024
    unit = 0
    # Rounded first: 1,048,575 bytes is "1.0 MB", not "1,024.0 KB".
    while unit < 2 and value * 10 + 0.5 >= 1024 * 10:
        value /= 1024
        unit += 1
    tenths = int(value * 10 + 0.5)
    return f"{tenths // 10:,}.{tenths % 10} {('KB', 'MB', 'GB')[unit]}"


def human_time(seconds):
    seconds = int(seconds + 0.5)
    if seconds >= 3600:
        return f"{seconds // 3600}:{seconds % 3600 // 60:02d}:{seconds % 60:02d}"
    return f"{seconds // 60}:{seconds % 60:02d}"


def progress_text(files_done, files_total, bytes_done, bytes_total, rate, files_rate=None):
    text = f"kavrolt: {files_done:,} of {files_total:,} files, {human_bytes(bytes_done)} of {human_bytes(bytes_total)}"
    if rate is not None and rate > 0:
        left = max(bytes_total - bytes_done, 0) / rate
        if files_rate and files_total > files_done:
            # Many small files to go: their rate, not the bytes', says how long.
            left = max(left, (files_total - files_done) / files_rate)
        text += f", {human_bytes(rate)}/s, {human_time(left)} left"
    return text


class NoProgress:
    def tick(self):
        pass

    def clear(self):
        pass


class Progress:
    """Files and bytes copied of the image's total, on the terminal's last line.
    The total comes from the mounted tree (the drive's FUSE mount under the
    run's prefix), the part done from the destination folder."""

    INTERVAL = 0.25

    def __init__(self, run):
        self.run = run
        self.stream = sys.stderr
        self.mount = None
        self.files = None  # [(relative path, size)] of the image, not yet copied
        self.before = snapshot(run.job.destination)
        self.files_total = self.bytes_total = 0
        self.files_done = self.bytes_done = self.partial = 0
        self.samples = []
        self.shown = False
        self.finished = False
        self.next_tick = 0.0

    def find_mount(self):
        base = os.path.realpath(self.run.folder)
        for source, point in mounts():
            if source.startswith("filedisk-") and point.startswith(base + "/"):
                return point
        return None

    def tick(self):
        now = time.monotonic()
        if self.finished or now < self.next_tick:
            return
        self.next_tick = now + self.INTERVAL
        if self.mount is None:
            self.mount = self.find_mount()
            if self.mount is None:
                return
            self.files = walk(self.mount)
            self.files_total = len(self.files)
            self.bytes_total = sum(size for _rel, size in self.files)
        elif self.files_done and self.find_mount() is None:
            self.finish()
            return
        self.count()
        done = self.bytes_done + self.partial
        self.samples = [s for s in self.samples if now - s[0] <= 5] + [(now, done, self.files_done)]
        span = self.samples[-1][0] - self.samples[0][0]
        rate = (self.samples[-1][1] - self.samples[0][1]) / span if span >= 0.5 else None
        files_rate = (self.samples[-1][2] - self.samples[0][2]) / span if span >= 0.5 else None
        self.show(progress_text(self.files_done, self.files_total, done, self.bytes_total, rate, files_rate))
        if self.files_done == self.files_total:
            self.finish()

    def count(self):
        dest = self.run.job.destination
        partial = 0
        still = []
        for rel, size in self.files:
            try:
                st = os.stat(os.path.join(dest, rel))
            except OSError:
                still.append((rel, size))
                continue
            if self.before.get(rel) == (st.st_size, st.st_mtime_ns):
                still.append((rel, size))  # there before the run, not yet replaced
            elif st.st_size >= size:
                self.files_done += 1
                self.bytes_done += size
            else:
                partial += st.st_size
                still.append((rel, size))
        self.files = still
        self.partial = partial

    def show(self, text):
        try:
            width = os.get_terminal_size(self.stream.fileno()).columns or 80
        except OSError:
            width = 80
        self.stream.write("\r" + text[:max(width - 1, 10)] + "\x1b[K")
        self.stream.flush()
        self.shown = True

    def finish(self):
        self.finished = True
        self.clear()

    def clear(self):
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False
            self.next_tick = 0.0


def walk(root):
    found = []
    for folder, _dirs, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            try:
                found.append((os.path.relpath(full, root), os.lstat(full).st_size))
            except OSError:
                pass
    return found


def snapshot(root):
    """(size, mtime) of the files already in the destination."""
    if not os.path.isdir(root):
        return {}
    found = {}
    for folder, _dirs, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            try:
                st = os.stat(full)
            except OSError:
                continue
            found[os.path.relpath(full, root)] = (st.st_size, st.st_mtime_ns)
    return found
