"""kavrolt-isofs alone, from the host build, on its own mount: no Wine and no
Windows build. The pages it pushes ahead of a reader, its end on a signal
while it pushes, a large file at full speed, and what it logs with --debug
when a read fails."""

import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tests" / "wine"))
sys.path.insert(0, str(REPO / "linux"))

from kavrolt_linux.wine import mounts_under  # noqa: E402
from sample_image import write_tree  # noqa: E402

if shutil.which("xorriso") is None:
    pytest.skip("xorriso is needed", allow_module_level=True)


@pytest.fixture(scope="session")
def server_program() -> Path:
    path = Path(os.environ.get("KAVROLT_ISOFS") or REPO / "build" / "host" / "tools" / "isofs" / "kavrolt-isofs")
    if not path.is_file():
        pytest.fail(f"{path} is missing: build the host build first (scripts/build.sh)")
    return path


def run(*argv) -> None:
    subprocess.run(argv, check=True, timeout=300, capture_output=True)


def start_server(program: Path, image: Path, mount_point: Path, *options: str) -> subprocess.Popen:
    server = subprocess.Popen([str(program), *(options or ("--foreground",)), str(image), str(mount_point)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for _ in range(200):
        if mounts_under(mount_point):
            return server
        if server.poll() is not None:
            pytest.fail(f"the server ended: {server.stderr.read().decode()}")
        time.sleep(0.05)
    server.kill()
    pytest.fail("the mount did not appear")


def stop_server(server: subprocess.Popen, mount_point: Path) -> None:
    """Whatever the test did: no server and no mount, live or dead, stays."""
    if server.poll() is None:
        subprocess.run(["fusermount3", "-u", str(mount_point)], timeout=30, capture_output=True)
        try:
            server.wait(timeout=20)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
    if mounts_under(mount_point):
        subprocess.run(["fusermount3", "-u", "-z", str(mount_point)], timeout=30, capture_output=True)


# -- the server alone: the pages it pushes and its end ------------------------

@pytest.fixture(scope="module")
def pushed_image(tmp_path_factory):
    """A 48 MiB file and a folder of 80 files (more than one span of the push)."""
    root = tmp_path_factory.mktemp("pushed")
    rng = random.Random(12)
    files = {"big.bin": rng.randbytes(48 << 20)}
    for n in range(80):
        files[f"many/f{n:02d}.bin"] = rng.randbytes(rng.randint(1, 300_000))
    write_tree(root / "tree", files)
    image = root / "pushed.iso"
    run("xorriso", "-as", "mkisofs", "-R", "-o", str(image), str(root / "tree"))
    return image, files


def test_pages_pushed_ahead_of_a_reader_hold_the_files_own_bytes(server_program, tmp_path, pushed_image):
    image, files = pushed_image
    point = tmp_path / "mnt"
    server = start_server(server_program, image, point)
    try:
        # Each reader stops where the server pushes the rest, and reads it once pushed.
        with open(point / "big.bin", "rb") as big:
            head = big.read(5 << 20)
            time.sleep(0.5)
            assert head + big.read() == files["big.bin"]
        names = sorted(os.listdir(point / "many"))
        first = (point / "many" / names[0]).read_bytes()
        time.sleep(0.5)
        got = {"many/" + names[0]: first}
        for name in names[1:]:
            got["many/" + name] = (point / "many" / name).read_bytes()
        assert got == {rel: content for rel, content in files.items() if rel.startswith("many/")}
    finally:
        stop_server(server, point)


READER = """
import sys, time
with open(sys.argv[1], "rb", buffering=0) as f:
    f.read(32 << 20)
    print("ready", flush=True)
    while f.read(1 << 16):
        time.sleep(0.001)
"""


@pytest.mark.parametrize("ending", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP], ids=lambda s: s.name)
def test_a_signal_ends_the_server_in_the_middle_of_a_push(server_program, tmp_path, pushed_image, ending):
    image, _ = pushed_image
    point = tmp_path / "mnt"
    server = start_server(server_program, image, point)
    reader = subprocess.Popen([sys.executable, "-c", READER, str(point / "big.bin")],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        assert reader.stdout.readline() == b"ready\n"
        server.send_signal(ending)
        server.wait(timeout=20)
        assert mounts_under(point) == []
        assert not point.exists()
    finally:
        reader.kill()
        reader.wait()
        stop_server(server, point)


# -- the server alone: a large file at full speed ------------------------------

LARGE = 1536 << 20
STAMP_EVERY = 256 << 10


def stamp(offset: int) -> bytes:
    """The page at offset of the large file: its own offset, so that a page
    pushed to the wrong place cannot pass for the right one."""
    return offset.to_bytes(8, "little") * 512


@pytest.fixture(scope="session")
def large_image(tmp_path_factory):
    """A 1.5 GiB file (sparse: a stamped page every 256 KiB) and a 40 MiB one
    of random bytes beside it, in an image whose zeros are holes again.
    Removed at the end of the session."""
    root = tmp_path_factory.mktemp("large")
    tree = root / "tree"
    tree.mkdir()
    with open(tree / "large.bin", "wb") as large:
        large.truncate(LARGE)
        for offset in range(0, LARGE, STAMP_EVERY):
            large.seek(offset)
            large.write(stamp(offset))
    (tree / "other.bin").write_bytes(random.Random(23).randbytes(40 << 20))
    image = root / "large.iso"
    run("xorriso", "-as", "mkisofs", "-R", "-o", str(image), str(tree))
    subprocess.run(["fallocate", "--dig-holes", str(image)], check=True)
    yield image, tree
    shutil.rmtree(root)


def same_bytes(path: Path, source: Path) -> bool:
    with open(path, "rb") as got, open(source, "rb") as want:
        while True:
            a, b = got.read(8 << 20), want.read(8 << 20)
            if a != b:
                return False
            if not a:
                return True


def test_a_large_file_read_beside_another_arrives_whole(server_program, tmp_path, large_image):
    image, tree = large_image
    point = tmp_path / "mnt"
    server = start_server(server_program, image, point)
    try:
        other = {}
        beside = threading.Thread(target=lambda: other.update(same=same_bytes(point / "other.bin", tree / "other.bin")))
        beside.start()
        assert same_bytes(point / "large.bin", tree / "large.bin")
        beside.join()
        assert other == {"same": True}
    finally:
        stop_server(server, point)


def cpu_ticks(pid: int) -> int:
    """User and system time of all the threads of a process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def test_a_reader_that_stops_early_costs_a_bounded_push_and_nothing_after(server_program, tmp_path, large_image):
    image, tree = large_image
    point = tmp_path / "mnt"
    server = start_server(server_program, image, point)
    try:
        with open(point / "large.bin", "rb", buffering=0) as large:
            assert large.read(1 << 20) == (tree / "large.bin").open("rb").read(1 << 20)
            time.sleep(1)
            before = cpu_ticks(server.pid)
            time.sleep(1)
            assert cpu_ticks(server.pid) - before <= 2  # nothing is pushing any more
            cached = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", str(point / "large.bin")],
                                    check=True, capture_output=True, text=True).stdout
            assert int(cached) <= 256 << 20
        subprocess.run(["fusermount3", "-u", str(point)], check=True, timeout=30)
        assert server.wait(timeout=10) == 0
    finally:
        stop_server(server, point)


# -- --debug: why a read gave EIO -----------------------------------------------

@pytest.fixture(scope="module")
def cut_image(tmp_path_factory):
    """An image cut off in the middle of its last file, z.bin."""
    root = tmp_path_factory.mktemp("cut")
    (root / "tree" / "sub").mkdir(parents=True)
    (root / "tree" / "a.txt").write_bytes(b"whole\n")
    (root / "tree" / "z.bin").write_bytes(os.urandom(300_000))
    image = root / "cut.iso"
    run("xorriso", "-as", "mkisofs", "-R", "-o", str(image), str(root / "tree"))
    report = subprocess.run(["xorriso", "-indev", str(image), "-find", "/z.bin", "-exec", "report_lba", "--"],
                            check=True, capture_output=True, text=True).stdout
    lba = int(re.search(r"File data lba:\s*\d+\s*,\s*(\d+)", report).group(1))
    cut = lba * 2048 + 100_000
    os.truncate(image, cut)
    return image, lba * 2048, cut


def read_all(path: Path) -> str:
    try:
        path.read_bytes()
        return "whole"
    except OSError as e:
        return os.strerror(e.errno)


@pytest.mark.parametrize("debug", [True, False], ids=["debug", "quiet"])
def test_debug_says_why_a_read_gave_eio(server_program, tmp_path, cut_image, debug):
    image, extent, cut = cut_image
    point = tmp_path / "mnt"
    # --debug keeps the server in the foreground.
    server = start_server(server_program, image, point, *(["--debug"] if debug else ["--foreground"]))
    try:
        assert (read_all(point / "a.txt"), read_all(point / "z.bin")) == ("whole", "Input/output error")
    finally:
        stop_server(server, point)
    lines = server.stderr.read().decode().splitlines()
    if not debug:
        assert lines == []
        return
    why = f"its extent of 300000 bytes at byte {extent} of the image runs past the image's end at {cut}"
    # How the kernel splits the reads is its own affair.
    pattern = re.compile(r"kavrolt-isofs: EIO for /z\.bin, \d+ bytes at \d+: " + re.escape(why))
    assert lines and [line for line in lines if not pattern.fullmatch(line)] == []


def test_debug_says_why_a_listing_gave_eio(server_program, tmp_path):
    point = tmp_path / "mnt"
    image = REPO / "tests" / "wine" / "data" / "folder-past-its-extent.iso"
    server = start_server(server_program, image, point, "--debug")
    try:
        with pytest.raises(OSError) as failed:
            os.listdir(point / "SUB")
        assert failed.value.strerror == "Input/output error"
    finally:
        stop_server(server, point)
    assert server.stderr.read().decode() == "kavrolt-isofs: EIO for /SUB: the folder is damaged in the image\n"
