import os
from types import SimpleNamespace

import pytest

from kavrolt_linux.progress import Progress, human_bytes, human_time, progress_text


@pytest.mark.parametrize("n,text", [
    (0, "0 B"),
    (1, "1 B"),
    (999, "999 B"),
    (1000, "1.0 kB"),
    (1234, "1.2 kB"),
    (672_300.5, "672.3 kB"),
    (16_600_000, "16.6 MB"),
    (2_500_000_000, "2.5 GB"),
    (5_000_000_000_000, "5000.0 GB"),
])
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
    ("no rate yet", 0, 2001, 0, 16_600_000, None, "kavrolt: 0 of 2,001 files, 0 B of 16.6 MB"),
    ("a standstill shows no time left", 31, 2001, 127_000, 16_600_000, 0.0,
     "kavrolt: 31 of 2,001 files, 127.0 kB of 16.6 MB"),
    ("a rate and the time left", 86, 2001, 352_300, 16_600_000, 672_300,
     "kavrolt: 86 of 2,001 files, 352.3 kB of 16.6 MB, 672.3 kB/s, 0:24 left"),
    ("more done than the total", 3, 3, 2000, 1000, 500, "kavrolt: 3 of 3 files, 2.0 kB of 1.0 kB, 500 B/s, 0:00 left"),
    ("hours left", 1_234_567, 2_000_000, 1_000_000_000, 4_600_000_000, 1_000_000,
     "kavrolt: 1,234,567 of 2,000,000 files, 1.0 GB of 4.6 GB, 1.0 MB/s, 1:00:00 left"),
]


@pytest.mark.parametrize("name,files_done,files_total,bytes_done,bytes_total,rate,line", LINES,
                         ids=[entry[0] for entry in LINES])
def test_progress_text(name, files_done, files_total, bytes_done, bytes_total, rate, line):
    assert progress_text(files_done, files_total, bytes_done, bytes_total, rate) == line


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
