import os
import re
from pathlib import Path
from types import SimpleNamespace

import pytest

from kavrolt_linux.progress import Progress, human_bytes, human_time, progress_text


# The size format's cases, shared with kavrolt.exe's and kavrolt-extract's tests.
SIZE_TEXTS = Path(__file__).resolve().parents[2] / "tests" / "data" / "size_texts.inc"
SIZES = [(int(n), text) for n, text in re.findall(r'^\{(\d+), "([^"]*)"\},$', SIZE_TEXTS.read_text(), re.M)]


@pytest.mark.parametrize("n,text", SIZES + [(672_300.5, "656.5 KB")])
def test_human_bytes(n, text):
    assert human_bytes(n) == text


@pytest.mark.parametrize("seconds,text", [
    (0, "0:00"),
    (0.4, "0:00"),
    (0.5, "0:01"),
    (59.5, "1:00"),
    (61, "1:01"),
    (3599, "59:59"),
    (3599.5, "1:00:00"),
    (36061, "10:01:01"),
])
def test_human_time(seconds, text):
    assert human_time(seconds) == text


# (name, files done, files in all, bytes done, bytes in all, bytes a second, the line)
LINES = [
    ("no rate yet", 0, 2001, 0, 16_600_000, None, None, "kavrolt: 0 of 2,001 files, 0 bytes of 15.8 MB"),
    ("a standstill shows no time left", 31, 2001, 127_000, 16_600_000, 0.0, 0.0,
     "kavrolt: 31 of 2,001 files, 124.0 KB of 15.8 MB"),
    ("a rate and the time left", 86, 2001, 352_300, 16_600_000, 672_300, None,
     "kavrolt: 86 of 2,001 files, 344.0 KB of 15.8 MB, 656.5 KB/s, 0:24 left"),
    ("many small files to go: their rate says how long", 1000, 6000, 500 << 20, 510 << 20, 50 << 20, 100,
     "kavrolt: 1,000 of 6,000 files, 500.0 MB of 510.0 MB, 50.0 MB/s, 0:50 left"),
    ("more done than the total", 3, 3, 2000, 1000, 500, 1,
     "kavrolt: 3 of 3 files, 2.0 KB of 1,000 bytes, 500 bytes/s, 0:00 left"),
    ("hours left", 1_234_567, 2_000_000, 1_000_000_000, 4_600_000_000, 1_000_000, None,
     "kavrolt: 1,234,567 of 2,000,000 files, 953.7 MB of 4.3 GB, 976.6 KB/s, 1:00:00 left"),
]


@pytest.mark.parametrize("name,files_done,files_total,bytes_done,bytes_total,rate,files_rate,line", LINES,
                         ids=[entry[0] for entry in LINES])
def test_progress_text(name, files_done, files_total, bytes_done, bytes_total, rate, files_rate, line):
    assert progress_text(files_done, files_total, bytes_done, bytes_total, rate, files_rate) == line


def test_files_counted_as_copied(tmp_path):
    """A file counts once it has its full size and is not the one that was
    there before the run; one on its way counts by its bytes so far."""
    dest = tmp_path / "out"
    (dest / "sub").mkdir(parents=True)
    (dest / "kept.bin").write_bytes(b"k" * 100)  # there before the run, of the image's size
    (dest / "replaced.bin").write_bytes(b"r" * 100)
    progress = Progress(SimpleNamespace(job=SimpleNamespace(destination=str(dest))))
    os.utime(dest / "replaced.bin", ns=(1, 1))  # the copy writes it anew
    (dest / "sub" / "whole.bin").write_bytes(b"w" * 300)
    (dest / "partial.bin").write_bytes(b"p" * 40)
    progress.files = [("kept.bin", 100), ("replaced.bin", 100), ("sub/whole.bin", 300), ("partial.bin", 200),
                      ("missing.bin", 50)]
    progress.count()
    assert (progress.files_done, progress.bytes_done, progress.partial) == (2, 400, 40)
    assert progress.files == [("kept.bin", 100), ("partial.bin", 200), ("missing.bin", 50)]
