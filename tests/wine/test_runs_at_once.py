"""Several kavrolts at once under Wine: unattended runs from one program folder
and from several, and a run next to a window that holds a mount. Each run must
deliver its own image, and the last one out leaves nothing behind."""

import shutil
import subprocess
import time
from pathlib import Path

import pytest

from test_unattended import drive_letters, fuse_helpers, fuse_mounts, tree
from test_window import MOUNTED, READY, MainWindow


def make_image(folder: Path, name: str) -> tuple:
    """A small image whose tree tells which one it is; returns (image, its tree)."""
    source = folder / f"{name}-tree"
    (source / "sub").mkdir(parents=True)
    (source / "WHICH.TXT").write_text(f"image {name}\r\n")
    (source / "sub" / f"{name}.dat").write_bytes(name.encode() * 5000)
    image = folder / f"{name}.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-o", str(image), "-J", "-R", str(source)],
                   check=True, capture_output=True, timeout=60)
    return image, source


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    folder = tmp_path_factory.mktemp("images")
    return [make_image(folder, name) for name in ("alpha", "bravo", "charlie", "delta")]


def run_all(wine, procs, timeout=240):
    """Waits for every process; any box is pressed away and returned."""
    boxes = []
    deadline = time.monotonic() + timeout
    while any(p.poll() is None for p in procs) and time.monotonic() < deadline:
        box = wine.ui._wait_box_raw(0.1, 0)
        if box is not None:
            boxes.append(box)
            wine.ui.press(box, "OK")
    return [wine.wait(p, max(deadline - time.monotonic(), 1)) for p in procs], boxes


@pytest.mark.timeout(600)
@pytest.mark.parametrize("folders", [
    ["C:\\kavrolt", "C:\\kavrolt"],
    ["C:\\kavrolt", "C:\\other place"],
    ["C:\\kavrolt", "C:\\kavrolt", "C:\\other place", "C:\\other place"],
], ids=["two in one folder", "two in two folders", "four in two folders"])
def test_runs_at_once_each_deliver_their_own_image(wine, images, folders):
    letters_before = drive_letters(wine)
    programs = [wine.install_program(folder) for folder in dict.fromkeys(folders)]
    program_of = dict(zip(dict.fromkeys(folders), programs))
    procs, outs = [], []
    for n, folder in enumerate(folders):
        image, _ = images[n]
        shutil.copy(image, wine.drive_c / image.name)
        out = wine.unixpath(f"C:\\out{n}")
        out.mkdir()
        outs.append(out)
    for n, folder in enumerate(folders):
        procs.append(wine.start([program_of[folder], f"C:\\{images[n][0].name}", f"C:\\out{n}", "*", "/noboot"]))

    results, boxes = run_all(wine, procs)

    assert [(b.title, b.text) for b in boxes] == []
    assert [r.returncode for r in results] == [0] * len(folders)
    for n in range(len(folders)):
        assert tree(outs[n]) == tree(images[n][1]), f"run {n} delivered another tree"
    for folder in dict.fromkeys(folders):
        assert sorted(p.name for p in wine.unixpath(folder).iterdir()) == ["kavrolt.exe"]
    assert wine.sc("query", "FileDisk").returncode != 0, "the last one out removed the service"
    assert drive_letters(wine) == letters_before
    assert fuse_helpers(wine) == [] and fuse_mounts(wine) == []


def window_holding(wine, image: Path):
    """A window that has mounted image at its first free letter; returns it and the drive's folder."""
    main = MainWindow(wine)
    shutil.copy(image, wine.drive_c / image.name)
    window_letter = main.control(cls="ComboBox").text
    main.ui.set_text(main.control(cls="Edit"), f"C:\\{image.name}")
    main.wait_enabled(READY)
    main.ui.click(main.control("Mount", "Button"))
    main.wait_enabled(MOUNTED)
    window_drive = wine.prefix / "dosdevices" / window_letter.lower()
    deadline = time.monotonic() + 30
    while not (window_drive / "WHICH.TXT").exists():
        assert time.monotonic() < deadline, f"{window_letter} does not show the image"
        time.sleep(0.1)
    return main, window_drive


def test_a_run_next_to_a_window_holding_a_mount_takes_another_letter(wine, images):
    letters_before = drive_letters(wine)
    (alpha, _), (bravo, bravo_tree) = images[0], images[1]
    main, window_drive = window_holding(wine, alpha)
    shutil.copy(bravo, wine.drive_c / bravo.name)
    out = wine.unixpath("C:\\out")
    out.mkdir()

    results, boxes = run_all(wine, [wine.start([main.program, f"C:\\{bravo.name}", "C:\\out", "*", "/noboot"])])

    assert ([(b.title, b.text) for b in boxes], results[0].returncode) == ([], 0)
    assert tree(out) == tree(bravo_tree)
    assert (window_drive / "WHICH.TXT").read_bytes() == b"image alpha\r\n", "the window's mount stays"
    assert "RUNNING" in wine.sc("query", "FileDisk").stdout, "the window's mount keeps the driver"
    main.ui.close_window(main.window)
    assert main.wait_end().returncode == 0
    assert main.tool_files() == []
    assert wine.sc("query", "FileDisk").returncode != 0
    assert drive_letters(wine) == letters_before


def test_a_run_after_a_killed_window_unmounts_what_the_window_left(wine, images):
    letters_before = drive_letters(wine)
    (alpha, _), (bravo, bravo_tree) = images[0], images[1]
    main, _ = window_holding(wine, alpha)
    shutil.copy(bravo, wine.drive_c / bravo.name)
    main.proc.kill()
    main.proc.wait(30)
    assert fuse_mounts(wine) != [], "the killed window left its mount"
    out = wine.unixpath("C:\\out")
    out.mkdir()

    results, boxes = run_all(wine, [wine.start([main.program, f"C:\\{bravo.name}", "C:\\out", "*", "/noboot"])])

    assert ([(b.title, b.text) for b in boxes], results[0].returncode) == ([], 0)
    assert tree(out) == tree(bravo_tree)
    assert main.tool_files() == []
    assert wine.sc("query", "FileDisk").returncode != 0, "the last one out removed the service"
    assert drive_letters(wine) == letters_before
    assert fuse_helpers(wine) == [] and fuse_mounts(wine) == []
