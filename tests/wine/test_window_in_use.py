"""The window face as a person uses it: under a window manager (openbox), with
real keystrokes and clicks through the X server (xdotool). The ISO picker's
typed names."""

import os
import re
import shutil
import subprocess
import time

import pytest

from desktop import Desktop
from mainwindow import (CANCEL_BUTTON, FILE_NAME_BOX, ISO_DIALOG_TITLE, MOUNTED, OPEN_BUTTON, READY, MainWindow,
                        killed_while_mounted,
                        free_letter)
from test_unattended import drive_letters, fuse_helpers, fuse_mounts
from winebed import Box

TOO_LONG = "The file name is too long.  A path may hold at most 259 characters."


@pytest.fixture
def desk(wine):
    desktop = Desktop(wine)
    yield desktop
    desktop.close()


def type_name(main, dialog, mode: str, text: str) -> None:
    """Types into the file-name box as a person does, and presses Enter."""
    if mode == "after a click":
        box = main.desk.settled(dialog).child(id=FILE_NAME_BOX)
        main.desk.click(dialog, box, at=(12, box.rect.height // 2))
    main.desk.type(text)
    main.desk.key("Return")


def dialog_box(main, timeout: float = 15):
    """The message box that the dialog itself shows."""
    box = main.ui.wait_box(timeout)
    assert box.title == ISO_DIALOG_TITLE, box
    return box


def then_pick_disc(main, dialog, mode):
    type_name(main, dialog, mode, "C:\\images\\disc.iso")
    main.wait_for(lambda: main.text() == "C:\\images\\disc.iso", "the pick did not reach the text box")


def case_full_path(main, dialog, mode):
    then_pick_disc(main, dialog, mode)


def case_bare_name(main, dialog, mode):
    type_name(main, dialog, mode, "bare.iso")
    main.wait_for(lambda: main.text() == "C:\\kavrolt\\bare.iso", "the pick did not reach the text box")


def case_missing_file(main, dialog, mode):
    type_name(main, dialog, mode, "C:\\images\\missing.iso")
    box = dialog_box(main)
    assert "does not exist" in box.text and box.buttons == ["Yes", "No"], box
    main.ui.press(box, "No")
    assert main.text() == ""
    # The dialog goes on working: the name typed over.
    main.desk.key("End", "shift+Home")
    then_pick_disc(main, dialog, "straight")


def case_too_long(main, dialog, mode):
    type_name(main, dialog, mode, "C:\\images\\" + "a" * 2100 + ".iso")
    box = dialog_box(main)
    assert (box.text, box.buttons, box.icon) == (TOO_LONG, ["OK"], "warning")
    main.ui.press(box, "OK")
    main.ui.click(main.ui.read_window(dialog).child(id=CANCEL_BUTTON, cls="Button"))
    main.ui.wait_gone(dialog)
    main.ui.no_box(0.5)
    assert main.text() == "", "a cancel leaves the text box alone"


def case_folder(main, dialog, mode):
    type_name(main, dialog, mode, "C:\\images")
    main.wait_for(lambda: main.looks_in(dialog, "images"), "the dialog did not go to the folder")
    type_name(main, dialog, "straight", "disc.iso")
    main.wait_for(lambda: main.text() == "C:\\images\\disc.iso", "the pick did not reach the text box")


@pytest.mark.parametrize("mode", ["straight", "after a click"])
@pytest.mark.parametrize("case", [case_full_path, case_bare_name, case_missing_file, case_too_long, case_folder],
                         ids=["full path", "bare name", "missing file", "too long", "folder"])
def test_typed_names_in_the_iso_picker(wine, desk, case, mode):
    images = wine.drive_c / "images"
    images.mkdir()
    (images / "disc.iso").write_bytes(b"not really an image")
    main = MainWindow(wine, desk)
    (wine.drive_c / "kavrolt" / "bare.iso").write_bytes(b"")
    dialog = main.open_iso_dialog()
    assert main.ui.read_window(dialog).child(id=FILE_NAME_BOX).text == "", "the first dialog starts with no name"
    case(main, dialog, mode)
    main.ui.wait_gone(dialog)
    assert main.alive(), f"kavrolt ended: {main.proc.returncode}"
    main.ui.no_box(0.3)


# -- Mount ----------------------------------------------------------------------

LETTER_IN_USE = "{} was unable to be mounted.  Please specify a different drive letter."


@pytest.fixture(scope="module")
def empty_image(tmp_path_factory):
    folder = tmp_path_factory.mktemp("empty")
    (folder / "root").mkdir()
    image = folder / "empty.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-o", str(image), "-V", "EMPTY", str(folder / "root")], check=True,
                   capture_output=True, timeout=60)
    return image


@pytest.mark.parametrize("case", ["in use", "mapped", "star", "free", "empty image"])
def test_mount_uses_only_a_free_letter_and_checks_the_mount(wine, desk, sample, empty_image, case):
    shutil.copy(empty_image if case == "empty image" else sample.image, wine.drive_c / "disc.iso")
    if case == "mapped":
        mine = wine.drive_c / "mine"
        mine.mkdir()
        (mine / "mine.txt").write_text("not the image's")
        wine.map_drive("M", mine)
    main = MainWindow(wine, desk)
    free = free_letter(wine)
    typed = {"in use": "C:", "mapped": "M:", "star": "*", "free": free, "empty image": free}[case]
    main.mount("C:\\disc.iso", typed)
    if case in ("in use", "mapped"):
        box = main.ui.wait_box(30)
        assert box == Box("kavrolt", LETTER_IN_USE.format(typed), ["OK"], None)
        main.ui.press(box, "OK")
        main.wait_for(lambda: main.enabled() == READY, "the window is not back as before Mount")
        assert wine.sc("query", "FileDisk").returncode != 0, "the service went"
        assert main.control(cls="ComboBox").text == typed
        return
    main.wait_for(lambda: main.enabled() == MOUNTED, "the window did not switch to mounted")
    main.ui.no_box(0.5)
    assert main.control(cls="ComboBox").text == free, "the drive box shows the letter mounted"
    drive = wine.prefix / "dosdevices" / free.lower()
    if case != "empty image":
        assert (drive / "README.TXT").read_bytes() == (sample.tree / "README.TXT").read_bytes()
    # The focus is on Extract: Space opens its folder dialog.
    main.desk.key("space")
    dialog = main.ui.wait_window(cls="#32770", timeout=30)
    assert any(c.cls == "SysTreeView32" for c in main.ui.read_window(dialog).children)
    main.desk.key("Escape")
    box = main.ui.wait_box(15)
    main.ui.press(box, "OK")
    # After Unmount the focus is on Mount: Space mounts again.
    main.desk.click(main.window, main.control("Unmount", "Button"))
    main.wait_for(lambda: main.enabled() == READY, "Unmount did not switch back")
    main.desk.key("space")
    main.wait_for(lambda: main.enabled() == MOUNTED, "Space did not press Mount")
    # Enter presses the focused button as well, as in a dialog: Extract, then Exit after a Tab.
    main.desk.key("Return")
    dialog = main.ui.wait_window(cls="#32770", timeout=30)
    main.desk.key("Escape")
    main.ui.press(main.ui.wait_box(15), "OK")
    main.desk.key("Tab")
    main.desk.key("Return")
    main.closed()
    assert main.tool_files() == [] and not os.path.lexists(drive), "Exit unmounted and cleaned up"


# -- Extract of a long copy -----------------------------------------------------------

LONG_FILES = 6000


@pytest.fixture(scope="module")
def long_image(tmp_path_factory):
    """6,000 files of 20 kB in 60 folders: a copy that takes seconds under Wine."""
    folder = tmp_path_factory.mktemp("long")
    root = folder / "root"
    for d in range(60):
        (root / f"d{d:02d}").mkdir(parents=True)
        for f in range(LONG_FILES // 60):
            (root / f"d{d:02d}" / f"f{f:03d}.bin").write_bytes(bytes([d, f % 256]) * 10000)
    image = folder / "long.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-o", str(image), "-V", "LONG", str(root)], check=True,
                   capture_output=True, timeout=120)
    return image


def start_long_extract(wine, desk, long_image, target="C:\\out"):
    shutil.copy(long_image, wine.drive_c / "long.iso")
    wine.unixpath(target).mkdir()
    main = MainWindow(wine, desk)
    main.mount("C:\\long.iso", free_letter(wine))
    main.wait_for(lambda: main.enabled() == MOUNTED, "the window did not switch to mounted")
    main.desk.click(main.window, main.control("Extract", "Button"))
    dialog = main.ui.wait_window(cls="#32770", timeout=30)
    main.ui.select_folder(dialog, target)
    main.ui.click(main.ui.read_window(dialog).child(id=OPEN_BUTTON, cls="Button"))
    progress = main.ui.wait_window(title="kavrolt", cls="kavroltProgress", timeout=30)
    return main, progress


def copied_files(wine, target="C:\\out") -> int:
    return sum(1 for p in wine.unixpath(target).rglob("*") if p.is_file())


@pytest.mark.timeout(600)
def test_the_window_stays_alive_and_shows_progress_during_a_long_extract(wine, desk, bins, long_image):
    main, progress = start_long_extract(wine, desk, long_image)
    state = main.ui.read_window(progress)
    assert state.owner == main.window.hwnd
    assert any(c.cls.lower() == "msctls_progress32" for c in state.children)
    assert state.child(text="Cancel", cls="Button").enabled
    assert not any(c.enabled for c in main.state().children), "every control is disabled during the copy"
    unanswered, probes, figures = [], 0, set()
    while main.ui.find_windows(cls="kavroltProgress"):
        if not main.ui.answers_null(main.window, timeout=1.0):
            unanswered.append(time.monotonic())
        probes += 1
        try:
            figures.add(main.ui.read_window(progress).children[2].text)
        except Exception:
            pass  # closed meanwhile
        if probes == 6 and (bins / "test-artifacts").is_dir():
            desk.screenshot(bins / "test-artifacts" / "long-extract.png")
        time.sleep(0.5)
    assert not unanswered, f"{len(unanswered)} of {probes} WM_NULL probes timed out"
    assert probes >= 4, "the copy was too short to probe"
    assert any(f.endswith(" left") and f" of {LONG_FILES:,} files, " in f for f in figures), figures
    main.wait_for(lambda: main.enabled() == MOUNTED, "the controls did not come back")
    main.ui.no_box(1.0)
    assert copied_files(wine) == LONG_FILES


# -- paths through the window: closing, Exit and Cancel while it works ------------------

CLOSE_QUESTION = Box("kavrolt", "The image is still being copied.  Stop the copy and close kavrolt?", ["Yes", "No"],
                     None)
CANCELLED = re.compile(r"The copy was cancelled, and the image was unmounted\.\r\n([\d,]+) of the image's "
                       r"6,000 files arrived whole in this folder:\r\nC:\\out")


def figures_of(main, progress) -> str:
    return main.ui.read_window(progress).children[2].text


def files_done(figures: str) -> int:
    return int(figures.split(" of ")[0].replace(",", "")) if " of " in figures else 0


def nothing_left(wine, letters_before) -> None:
    assert sorted(p.name for p in wine.unixpath("C:\\kavrolt").iterdir()) == ["kavrolt.exe"]
    assert wine.sc("query", "FileDisk").returncode != 0, "the FileDisk service is gone"
    assert drive_letters(wine) == letters_before, "no drive letter left"
    assert fuse_helpers(wine) == [] and fuse_mounts(wine) == [], "no mount left"


def screenshot(desk, bins, name) -> None:
    if (bins / "test-artifacts").is_dir():
        desk.screenshot(bins / "test-artifacts" / name)


def path_close_during_a_copy(wine, desk, bins, long_image, image):
    """The question waits for a click while the copy goes on under it; No lets
    it go on with its whole line; Yes stops it, cleans up and closes."""
    letters = drive_letters(wine)
    main, progress = start_long_extract(wine, desk, long_image)
    main.wait_for(lambda: figures_of(main, progress), "the progress shows no figures")
    main.ui.close_window(main.window)
    box = main.ui.wait_box(10)
    assert box == CLOSE_QUESTION
    before = files_done(figures_of(main, progress))
    time.sleep(3)
    screenshot(desk, bins, "close-question.png")
    assert main.ui.find_windows(cls="#32770"), "the question waits for a person"
    under = figures_of(main, progress)
    assert files_done(under) > before, f"the progress stood still under the question: {under}"
    main.ui.press(box, "No")
    main.wait_for(lambda: figures_of(main, progress).endswith(" left"), "the rate and the time left came back")
    assert main.alive() and main.ui.find_windows(cls="kavroltProgress"), "No lets the copy go on"
    main.ui.close_window(main.window)
    box = main.ui.wait_box(10)
    assert box == CLOSE_QUESTION
    main.ui.press(box, "Yes")
    assert wine.wait(main.proc, 60).returncode == 0
    assert copied_files(wine) < LONG_FILES, "the copy was stopped"
    nothing_left(wine, letters)


def path_cancel(wine, desk, bins, long_image, image):
    """Cancel: the window is back to before Mount while the box says what was
    done and how many files arrived whole."""
    main, progress = start_long_extract(wine, desk, long_image)
    time.sleep(1)
    desk.click(progress, main.ui.read_window(progress).child(text="Cancel", cls="Button"))
    box = main.ui.wait_box(60)
    assert main.enabled() == READY, "the window says unmounted while the box is up"
    screenshot(desk, bins, "cancelled.png")
    assert (box.title, box.buttons) == ("kavrolt", ["OK"])
    told = CANCELLED.fullmatch(box.text)
    assert told, box.text
    assert int(told.group(1).replace(",", "")) == copied_files(wine) < LONG_FILES
    main.ui.press(box, "OK")
    assert main.enabled() == READY
    assert not main.ui.find_windows(cls="kavroltProgress")
    assert wine.sc("query", "FileDisk").returncode != 0


def exit_during_a_mount(delay):
    def path(wine, desk, bins, long_image, image):
        """Alt+X soon after Alt+M: the mount ends, then the window unmounts,
        cleans up and goes; the letter mounts again at once."""
        letters = drive_letters(wine)
        main = MainWindow(wine, desk)
        letter = free_letter(wine)
        main.enter_text(main.control(cls="Edit"), image)
        main.enter_text(main.control(cls="ComboBox"), letter)
        desk.key("alt+m")
        time.sleep(delay)
        desk.key("alt+x")
        assert wine.wait(main.proc, 60).returncode == 0
        nothing_left(wine, letters)
        again = MainWindow(wine, desk)
        again.mount(image, letter)
        again.wait_for(lambda: again.enabled() == MOUNTED, "the letter did not mount again")
        again.ui.no_box(0.5)
        again.ui.close_window(again.window)
        assert wine.wait(again.proc, 60).returncode == 0
        nothing_left(wine, letters)
    path.__doc__ = f"Exit {delay} s after Mount"
    return path


def x_positions(desk) -> list:
    """Where the X server shows kavrolt's main windows, as a person sees them."""
    out = desk.xdo("search", "--onlyvisible", "--name", "^kavrolt$", "getwindowgeometry", "%@")
    return sorted(tuple(int(n) for n in line.split()[1].split(",")) for line in out.splitlines()
                  if line.strip().startswith("Position:"))


def path_two_windows(wine, desk, bins, long_image, image):
    """A second window steps down and right of the first, as Windows cascades."""
    first = MainWindow(wine, desk)
    desk.settled(first.window)
    second = MainWindow(wine, desk, beside=[first])
    desk.settled(second.window)
    screenshot(desk, bins, "two-windows.png")
    (x1, y1), (x2, y2) = x_positions(desk)
    assert x2 - x1 == y2 - y1 > 0, ((x1, y1), (x2, y2))
    for main in (second, first):
        main.ui.close_window(main.window)
        main.closed()


MOUNT_DELAYS = [0.1, 0.3, 0.5, 0.75, 1.0]
PATHS = [path_close_during_a_copy, path_cancel] + [exit_during_a_mount(d) for d in MOUNT_DELAYS] + [path_two_windows]


@pytest.mark.timeout(600)
@pytest.mark.parametrize("path", PATHS, ids=["close during a copy", "cancel"]
                         + [f"exit {d} s after mount" for d in MOUNT_DELAYS] + ["two windows"])
def test_paths_through_the_window(wine, desk, bins, long_image, path):
    shutil.copy(long_image, wine.drive_c / "long.iso")
    path(wine, desk, bins, long_image, "C:\\long.iso")


@pytest.mark.timeout(600)
def test_the_unattended_run_shows_the_same_progress(wine, long_image):
    shutil.copy(long_image, wine.drive_c / "long.iso")
    wine.unixpath("C:\\out").mkdir()
    proc = wine.start([wine.install_program(), "C:\\long.iso", "C:\\out", "*", "/noboot"])
    progress = wine.ui.wait_window(title="kavrolt", cls="kavroltProgress", timeout=60)
    state = wine.ui.read_window(progress)
    assert any(c.cls.lower() == "msctls_progress32" for c in state.children)
    assert state.child(text="Cancel", cls="Button").enabled
    assert wine.wait(proc, 300).returncode == 0
    assert copied_files(wine) == LONG_FILES


def test_the_window_start_clears_what_a_killed_window_left(wine, desk, sample):
    shutil.copy(sample.image, wine.drive_c / "disc.iso")
    letter, drive, _ = killed_while_mounted(wine, desk, "C:\\disc.iso")
    assert os.path.lexists(drive) and wine.sc("query", "FileDisk").returncode == 0, "the killed window left its mount"

    again = MainWindow(wine, desk)
    assert not os.path.lexists(drive), "the start unmounted the dead mount"
    assert wine.sc("query", "FileDisk").returncode != 0, "and removed the service"
    assert again.control(cls="ComboBox").text == letter, "the letter is free again"
    again.ui.close_window(again.window)
    assert wine.wait(again.proc, 60).returncode == 0
    assert sorted(p.name for p in wine.unixpath("C:\\kavrolt").iterdir()) == ["kavrolt.exe"]
