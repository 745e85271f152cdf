"""The pickers under Wine: the centring hooks at work, the open-file dialog of
the browse button, and the folder dialog of Extract, driven through the UI driver."""

import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from mainwindow import CANCEL_BUTTON, FILE_NAME_BOX, OPEN_BUTTON, MainWindow

FOLDER_TITLE = "What folder would you like the contents of the ISO image extracted to?"
NOWHERE = "hmm, I can't extract it to nowhere!"
SWP_NOSIZE_NOZORDER_NOACTIVATE = 0x15


def centred(outer, inner_width: int, inner_height: int):
    """Where a window of that size goes to have its centre on outer's centre;
    Python's round() sends halves to the even neighbour."""
    left, top, right, bottom = outer
    return (round((right - left) / 2 + left - inner_width / 2),
            round((bottom - top) / 2 + top - inner_height / 2))


def run_centring(wine, bins, mode: str, left: int, top: int, width: int, height: int) -> dict:
    result = wine.run([str(bins / "centring.exe"), mode, str(left), str(top), str(width), str(height)], timeout=60)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("mode, left, top, width, height", [
    ("owner", 100, 120, 491, 127),   # halves in both directions
    ("owner", 101, 120, 491, 127),
    ("owner", 900, 700, 120, 60),    # owner at the screen's edge: the dialog is not kept on screen
    ("owner", -200, -50, 300, 200),
    ("screen", 100, 120, 491, 127),
])
def test_hook_centres_the_dialog_once_when_it_activates(wine, bins, mode, left, top, width, height):
    report = run_centring(wine, bins, mode, left, top, width, height)
    assert report["moved"], "the hook did not move the dialog"
    assert report["flags"] == SWP_NOSIZE_NOZORDER_NOACTIVATE
    at_activation = report["at_activation"]
    size = (at_activation[2] - at_activation[0], at_activation[3] - at_activation[1])
    outer = report["owner"] if mode == "owner" else [0, 0, *report["screen"]]
    expected = centred(outer, *size)
    assert tuple(report["requested"]) == expected
    placed = report["placed"]
    assert (placed[0], placed[1]) == expected
    assert (placed[2] - placed[0], placed[3] - placed[1]) == size, "the dialog keeps its size"
    assert report["cancelled"]
    assert report["next"] == [300, 200, 500, 300], "the hook acts once: the next window stays where it was made"
    assert report["chained"], "the hook kept the dialog's activation from the thread's other hooks"


@pytest.fixture
def images(wine) -> Path:
    folder = wine.drive_c / "images"
    folder.mkdir()
    (folder / "disc.iso").write_bytes(b"not really an image")
    (folder / "notes.txt").write_text("notes")
    return folder


def test_browse_opens_the_iso_dialog_centred_over_the_main_window(wine, bins, images):
    main = MainWindow(wine)
    owner = main.state().rect
    dialog = main.open_iso_dialog()
    assert dialog.owner == main.window.hwnd
    assert dialog.child(cls="ComboBox", text="ISO Files (*.iso)").items == ["ISO Files (*.iso)", "All Files (*.*)"]
    assert main.looks_in(dialog, "kavrolt"), "starts in the program's folder"
    assert not dialog.child(text="Open as read-only").visible
    assert set(dialog.child(id=FILE_NAME_BOX).text) <= {" "}, "the first dialog starts with a blank file name"

    # Wine lays the dialog out once more after it became active, keeping its
    # top-left corner; the hook saw it at the size it had at activation,
    # which the same dialog in the centring program shows.
    report = run_centring(wine, bins, "owner", owner.left, owner.top, owner.width, owner.height)
    at_activation = report["at_activation"]
    expected = centred([owner.left, owner.top, owner.left + owner.width, owner.top + owner.height],
                       at_activation[2] - at_activation[0], at_activation[3] - at_activation[1])
    assert (dialog.rect.left, dialog.rect.top) == expected
    main.cancel(dialog)


def test_picks_fill_the_text_box_and_cancel_keeps_the_last_pick(wine, images):
    main = MainWindow(wine)
    main.ui.set_text(main.control(cls="Edit"), "typed.txt")
    main.cancel(main.open_iso_dialog())
    main.ui.no_box(0.5)
    assert main.text() == "typed.txt", "a cancel before any pick leaves the box alone"

    main.confirm(main.open_iso_dialog(), "C:\\images\\notes.txt")
    main.wait_for(lambda: main.text() == "C:\\images\\notes.txt", "the pick did not reach the text box")
    assert not main.mount_enabled()

    dialog = main.open_iso_dialog()
    # The next dialog starts with the last pick, shown as its folder and its name.
    assert dialog.child(id=FILE_NAME_BOX).text == "notes.txt"
    assert main.looks_in(dialog, "images")
    main.confirm(dialog, "disc.iso")
    main.wait_for(lambda: main.text() == "C:\\images\\disc.iso", "the pick did not reach the text box")
    assert main.mount_enabled()

    main.ui.set_text(main.control(cls="Edit"), "typed since")
    assert not main.mount_enabled()
    main.cancel(main.open_iso_dialog())
    main.wait_for(lambda: main.text() == "C:\\images\\disc.iso", "Browse did not write the earlier pick again")
    assert main.mount_enabled()
    main.ui.no_box(0.5)


def test_of_several_files_the_first_listed_is_taken(wine, images):
    (images / "other.iso").write_bytes(b"")
    main = MainWindow(wine)
    dialog = main.open_iso_dialog()
    main.confirm(dialog, "C:\\images")  # a folder's name opens the folder
    main.wait_for(lambda: main.looks_in(dialog, "images"), "the dialog did not open the folder")
    main.confirm(dialog, '"notes.txt" "disc.iso" "other.iso"')
    main.wait_for(lambda: main.text() == "C:\\images\\notes.txt", "the first name did not reach the text box")
    assert not main.mount_enabled()
    # The next dialog starts with the selection's folder as its file name: C:\images, in C:\.
    dialog = main.open_iso_dialog()
    assert dialog.child(id=FILE_NAME_BOX).text == "images"
    main.cancel(dialog)


def test_a_missing_name_confirmed_in_the_create_question_is_taken(wine, images):
    main = MainWindow(wine)
    main.confirm(main.open_iso_dialog(), "C:\\images\\new.iso")
    question = main.ui.wait_box(15)
    assert question.buttons == ["Yes", "No"]
    main.ui.press(question, "Yes")
    main.wait_for(lambda: main.text() == "C:\\images\\new.iso", "the confirmed name did not reach the text box")
    assert main.mount_enabled()
    assert not (images / "new.iso").exists(), "nothing is created"


# -- Extract ------------------------------------------------------------------

def tree(root: Path) -> dict:
    return {p.relative_to(root).as_posix(): (p.read_bytes() if p.is_file() else None) for p in root.rglob("*")}


class MountedMain(MainWindow):
    def __init__(self, wine, sample, image: Path = None):
        shutil.copy(image or sample.image, wine.drive_c / "sample.iso")
        super().__init__(wine)
        self.letter = self.control(cls="ComboBox").text
        self.mount("C:\\sample.iso")
        drive = wine.prefix / "dosdevices" / self.letter.lower()
        if image is None:
            self.wait_for(lambda: (drive / "README.TXT").exists(), f"{self.letter} does not show the image")
        self.wait_for(lambda: self.control("Extract", "Button").enabled, "Extract stays disabled")

    def open_folder_dialog(self):
        self.ui.click(self.control("Extract", "Button"))
        deadline = time.monotonic() + 30
        while True:
            for window in self.ui.find_windows(cls="#32770"):
                state = self.ui.read_window(window)
                if any(c.cls == "SysTreeView32" for c in state.children):
                    return state
            assert time.monotonic() < deadline, "no folder dialog"
            time.sleep(0.1)


@pytest.mark.parametrize("destination", ["C:\\out", "C:\\out with blanks"])
def test_extract_copies_the_mounted_tree_into_the_picked_folder(wine, sample, destination):
    main = MountedMain(wine, sample)
    target = wine.unixpath(destination)
    target.mkdir()
    dialog = main.open_folder_dialog()
    assert dialog.owner == main.window.hwnd
    assert [c.text for c in dialog.children if c.cls == "Static" and c.text] == [FOLDER_TITLE]

    main.ui.select_folder(dialog, destination)
    main.ui.click(dialog.child(id=OPEN_BUTTON, cls="Button"))
    expected = tree(sample.tree)
    main.wait_for(lambda: tree(target) == expected, f"{destination} does not hold the image's tree", timeout=60)
    main.ui.no_box(1.0)
    assert main.control("Extract", "Button").enabled, "Extract changes no control"


def test_extract_cancelled_shows_the_nowhere_message(wine, sample):
    main = MountedMain(wine, sample)
    before = set(wine.drive_c.iterdir())
    dialog = main.open_folder_dialog()
    main.ui.click(dialog.child(id=CANCEL_BUTTON, cls="Button"))
    box = main.ui.wait_box(15)
    assert (box.title, box.text, box.buttons, box.icon) == ("kavrolt", NOWHERE, ["OK"], "error")
    main.ui.press(box, "OK")
    main.ui.no_box(0.5)
    assert set(wine.drive_c.iterdir()) == before, "nothing is copied"
    assert main.control("Extract", "Button").enabled and main.control("Unmount", "Button").enabled


@pytest.mark.parametrize("how", ["close message", "taskkill"])
def test_a_close_while_the_folder_dialog_is_open_ends_cleanly(wine, sample, how):
    """taskkill without /f, or any program's WM_CLOSE, reaches the window behind its dialog."""
    main = MountedMain(wine, sample)
    main.open_folder_dialog()
    if how == "taskkill":
        assert wine.run(["taskkill", "/im", "kavrolt.exe"], timeout=30).returncode == 0
    else:
        main.ui.close_window(main.window)
    main.closed()
    assert main.tool_files() == []
    assert wine.sc("query", "FileDisk").returncode != 0
    assert not os.path.lexists(wine.prefix / "dosdevices" / main.letter.lower())


def test_extract_of_an_image_without_files_says_that_nothing_was_copied(wine, sample, tmp_path, bins):
    (tmp_path / "root").mkdir()
    empty = tmp_path / "empty.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-o", str(empty), "-V", "EMPTY", str(tmp_path / "root")],
                   check=True, capture_output=True, timeout=60)
    main = MountedMain(wine, sample, empty)
    target = wine.unixpath("C:\\out")
    target.mkdir()
    dialog = main.open_folder_dialog()
    main.ui.select_folder(dialog, "C:\\out")
    main.ui.click(dialog.child(id=OPEN_BUTTON, cls="Button"))
    box = main.ui.wait_box(30)
    if (bins / "test-artifacts").is_dir():
        subprocess.run(["import", "-display", wine.env["DISPLAY"], "-window", "root",
                        str(bins / "test-artifacts" / "empty-image.png")], check=True, timeout=30)
    assert (box.title, box.text, box.buttons, box.icon) == (
        "kavrolt", "The image holds no files: nothing was copied.", ["OK"], None)
    main.ui.press(box, "OK")
    assert list(target.iterdir()) == []
    assert main.control("Extract", "Button").enabled, "the image stays mounted"
