"""kavrolt-isofs alone, from the host build, on its own mount: no Wine and no
Windows build. What it logs with --debug when a read fails."""

import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tests" / "wine"))

from winebed import mounts_under  # noqa: E402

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
