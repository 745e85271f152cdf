"""The image's folders and files with their modes and times, as kavrolt-imageinfo lists them."""

import os
import subprocess

from .layout import LIBDIR
from .wine import die_with_parent


class Record:
    __slots__ = ("folder", "mode", "size", "mtime", "atime", "path")

    def __init__(self, folder, mode, size, mtime, atime, path):
        self.folder, self.mode, self.size, self.mtime, self.atime, self.path = folder, mode, size, mtime, atime, path


class Listing:
    """The image's folders and files as the image server serves them, read
    by kavrolt-imageinfo while kavrolt.exe runs."""

    def __init__(self, image):
        self.proc = subprocess.Popen([str(LIBDIR / "kavrolt-imageinfo"), "list", image], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent,
                                     start_new_session=True)  # Ctrl-C is the command's, which still needs it
        self._records = None

    def records(self, timeout=120):
        """[Record], root first; None when the image could not be listed."""
        if self._records is None:
            try:
                out, _ = self.proc.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.communicate()
                return None
            if self.proc.returncode != 0:
                return None
            records = []
            for item in out.split(b"\0"):
                if not item:
                    continue
                kind, mode, size, mtime, atime, path = item.split(b" ", 5)
                records.append(Record(kind == b"d", None if mode == b"-" else int(mode, 8), int(size), int(mtime),
                                      int(atime), os.fsdecode(path)))
            self._records = records
        return self._records

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate()
