"""The unattended run under Wine, for real: the driver, the control tool, the
shell's copy and BootExtract on a bootable image made with xorriso, checked
against xorriso's own extraction."""

import hashlib
import os
import shutil
import time
from pathlib import Path

import pytest


TOOL_FILES = ("filedisk.exe", "filedisk.sys", "BootExtract.exe")
MOUNT_FAILED = " was unable to be mounted.  Please specify a different drive letter."


def tree(root: Path) -> dict:
    """Every folder and file below root: relative path -> None for a folder, the digest for a file."""
    found = {}
    for folder, dirs, files in os.walk(root):
        rel = Path(folder).relative_to(root)
        for d in dirs:
            found[str(rel / d)] = None
        for f in files:
            found[str(rel / f)] = hashlib.sha256((Path(folder) / f).read_bytes()).hexdigest()
    return found


def fuse_helpers(wine) -> list:
    """Processes still serving one of this prefix's mounts."""
    left = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if ("fuse" in cmdline or "kavrolt-isofs" in cmdline) and str(wine.prefix) in cmdline:
            left.append(cmdline)
    return left


def fuse_mounts(wine) -> list:
    return [line for line in Path("/proc/mounts").read_text().splitlines() if str(wine.prefix) in line]


def drive_letters(wine) -> set:
    return {e.name.lower() for e in (wine.prefix / "dosdevices").iterdir()}


class Machine:
    """kavrolt in C:\\kavrolt, the sample image in C:\\images, a destination folder."""

    def __init__(self, wine, sample):
        self.wine = wine
        self.sample = sample
        self.program = wine.install_program()
        self.program_folder = wine.unixpath("C:\\kavrolt")
        images = wine.drive_c / "images"
        images.mkdir()
        shutil.copy(sample.image, images / "sample disc.iso")
        self.image = "C:\\images\\sample disc.iso"
        self.letters_before = drive_letters(wine)

    def destination(self, win_path: str) -> Path:
        path = self.wine.unixpath(win_path)
        path.mkdir(parents=True, exist_ok=True)
        return path

    def run(self, *arguments, cwd=None, timeout=180, env=None):
        """Runs kavrolt to its end, watching for message boxes and for the
        hidden main window; a question is answered Yes, as the command does.
        Returns (process, boxes, main window seen)."""
        ui = self.wine.ui
        proc = self.wine.start([self.program, *arguments], cwd=cwd, env=env)
        boxes, window_seen = [], False
        deadline = time.monotonic() + timeout
        while proc.poll() is None and time.monotonic() < deadline:
            if ui.find_windows(cls="kavroltMain", pid=0, visible_only=False):
                window_seen = True
            box = ui._box_while_running(proc, 0.02)
            if box is not None:
                boxes.append(box)
                ui.press(box, "Yes" if "Yes" in box.buttons else "OK")
        return self.wine.wait(proc, max(deadline - time.monotonic(), 1)), boxes, window_seen

    def assert_cleaned_up(self):
        assert sorted(p.name for p in self.program_folder.iterdir()) == ["kavrolt.exe"]
        assert self.wine.sc("query", "FileDisk").returncode != 0, "the FileDisk service is gone"
        assert drive_letters(self.wine) == self.letters_before, "no drive letter left"
        assert fuse_helpers(self.wine) == [], "no helper process left"
        assert fuse_mounts(self.wine) == [], "no mount left"


@pytest.fixture
def machine(wine, sample):
    return Machine(wine, sample)


@pytest.mark.parametrize("switch, copied, boot_images", [
    (None, True, True),
    ("/boot", False, True),
    ("/noboot", True, False),
    ("/BOOT", True, True),
])
def test_run_copies_the_tree_and_or_writes_the_boot_images(machine, sample, switch, copied, boot_images):
    out = machine.destination("C:\\out")
    # A leftover extractor from an earlier run is gone afterwards in every case.
    (machine.program_folder / "BootExtract.exe").write_bytes(b"left over")
    args = [machine.image, "C:\\out", "*"] + ([switch] if switch else [])

    proc, boxes, window_seen = machine.run(*args)

    assert boxes == []
    assert proc.returncode == 0
    expected = {}
    if copied:
        expected.update(tree(sample.tree))
    if boot_images:
        expected.update(tree(sample.boot_images))
    assert tree(out) == expected
    assert window_seen == copied, "only the copy loads the (hidden) main window"
    machine.assert_cleaned_up()


def test_a_traced_run_writes_each_step_of_the_program_and_of_the_control_tool(machine, tmp_path):
    """KAVROLT_TRACE as a unix path, as the Linux command passes it on: each
    step begun and ended, the control tool's inside the program's, on one clock."""
    trace = tmp_path / "trace.txt"
    machine.destination("C:\\out")

    proc, boxes, _ = machine.run(machine.image, "C:\\out", "*", env={"KAVROLT_TRACE": str(trace)})

    assert (proc.returncode, boxes) == (0, [])
    lines = [line.split(" ", 4) for line in trace.read_text().splitlines()]
    times = [float(fields[0]) for fields in lines]
    assert times == sorted(times), "the lines come in the order of one clock"

    def spans(*steps):
        return [f"{event} {step}" for step in steps for event in ("begin", "end")]

    own = [f"{event} {step}" for _, program, _, event, step in lines if program == "kavrolt.exe"]
    assert own == (["at start"] + spans("arguments", "letter", "tool files", "service", "mount", "window",
                                        "progress window", "listing", "destination checks", "copy", "boot images",
                                        "check", "unmount", "service end") + ["at end"])
    tools = {}
    for _, program, pid, event, step in lines:
        if program == "filedisk.exe":
            tools.setdefault(pid, []).append(f"{event} {step}")
    assert list(tools.values()) == [
        # The mount prints the driver's table after it: the run's check of the mount needs no listing.
        ["at start"] + spans("image check", "server", "root check", "drive") + ["at end"],
        ["at start"] + spans("drive", "server end") + ["at end"],
    ]
    mount = [n for n, fields in enumerate(lines) if fields[1] == "kavrolt.exe" and fields[4] == "mount"]
    first_tool = next(n for n, fields in enumerate(lines) if fields[1] == "filedisk.exe")
    assert mount[0] < first_tool < mount[1], "the tool's mount lies inside the program's"
    machine.assert_cleaned_up()


@pytest.mark.parametrize("case", ["blanks", "relative", "drive root", "star"])
def test_destinations(machine, wine, sample, tmp_path, case):
    cwd = None
    if case == "blanks":
        destination, out = "C:\\out dir\\with some blanks", machine.destination("C:\\out dir\\with some blanks")
    elif case == "relative":
        # Resolved against the folder current at the start, not inside itself.
        machine.destination("C:\\work")
        cwd = "C:\\work"
        destination, out = "rel out\\here", machine.destination("C:\\work\\rel out\\here")
    elif case == "drive root":
        root = tmp_path / "data drive"
        root.mkdir()
        (root / "already.txt").write_text("there before")
        wine.map_drive("R", folder=root)
        machine.letters_before = drive_letters(wine)
        destination, out = "R:\\", root
    else:
        destination, out = "*", machine.program_folder

    proc, boxes, _ = machine.run(machine.image, destination, "*", "/noboot", cwd=cwd)

    assert (proc.returncode, boxes) == (0, [])
    expected = tree(sample.tree)
    if case == "drive root":
        expected["already.txt"] = hashlib.sha256(b"there before").hexdigest()
    if case == "star":
        expected["kavrolt.exe"] = tree(out)["kavrolt.exe"]
    assert tree(out) == expected
    if case == "relative":
        assert not (out / "rel out").exists()
    if case != "star":
        machine.assert_cleaned_up()


def test_explicit_drive_letter(machine, sample):
    out = machine.destination("C:\\out")
    proc, boxes, _ = machine.run(machine.image, "C:\\out", "m", "/noboot")
    assert (proc.returncode, boxes) == (0, [])
    assert tree(out) == tree(sample.tree)
    machine.assert_cleaned_up()
