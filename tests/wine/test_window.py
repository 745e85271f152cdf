"""The window face under Wine, driven through the UI driver: the live layout,
the enable table, Mount and Unmount for real, Help, Exit and the close box."""

import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from expected_texts import USAGE
from mainwindow import EMPTY, MOUNTED, READY, MainWindow, free_letter

DPI = 96  # the template prefix's resolution

# kind (window class), caption, twips (left, top, width, height), enabled at start; in tab order
CONTROLS = [
    ("Button", "&Mount", (240, 240, 1215, 495), False),
    ("Button", "&Unmount", (1680, 240, 1215, 495), False),
    ("Edit", "", (1080, 960, 3615, 285), True),
    ("Button", "...", (480, 960, 375, 255), True),
    ("ComboBox", None, (5040, 960, 615, 315), True),
    ("Button", "&Extract", (3120, 240, 1215, 495), False),
    ("Button", "E&xit", (4560, 240, 1215, 495), True),
    ("Button", "&Help", (5880, 240, 1215, 495), True),
]
BS_DEFPUSHBUTTON = 0x1
BS_TYPEMASK = 0xF
CBS_DROPDOWN = 0x2
CBS_TYPEMASK = 0x3
WS_THICKFRAME = 0x00040000
WS_MAXIMIZEBOX = 0x00010000


def pixels(twips: int, dpi: int = DPI) -> int:
    """As MulDiv rounds: halves away from zero."""
    return (twips * dpi + 720) // 1440


def test_layout_read_back_from_the_live_window(wine, bins):
    main = MainWindow(wine)
    state = main.state()
    assert state.title == "kavrolt"
    assert (state.client_rect.width, state.client_rect.height) == (pixels(7275), pixels(1500)) == (485, 100)
    assert not state.style & WS_THICKFRAME and not state.style & WS_MAXIMIZEBOX, "fixed border"

    assert len(state.children) == len(CONTROLS)
    for child, (cls, caption, (left, top, width, height), enabled) in zip(state.children, CONTROLS):
        where = f"{cls} {caption!r}"
        assert child.cls.lower() == cls.lower(), where
        if caption is not None:
            assert child.text == caption, where
        assert (child.rect.left, child.rect.top, child.rect.width, child.rect.height) == \
            (pixels(left), pixels(top), pixels(width), pixels(height)), where
        assert child.enabled == enabled, where
        assert child.tabstop, where
        if cls == "Button":
            assert child.style & BS_TYPEMASK != BS_DEFPUSHBUTTON, f"{where} is no default button"
    drive = state.child(cls="ComboBox")
    assert drive.style & CBS_TYPEMASK == CBS_DROPDOWN
    assert drive.items == ["*"] + [chr(c) + ":" for c in range(ord("A"), ord("Z") + 1)]
    assert drive.text == free_letter(wine), "Load puts the next free letter into the drive box"

    artifacts = bins / "test-artifacts"
    artifacts.mkdir(exist_ok=True)
    shot = artifacts / "main-window.png"
    subprocess.run(["import", "-display", wine.env["DISPLAY"], "-window", "root", str(shot)], check=True, timeout=30)
    assert shot.stat().st_size > 0


# ".iso" in any case: Windows does not tell ".ISO" from ".iso".
@pytest.mark.parametrize("text, mount_enabled", [
    ("D:\\images\\disc.iso", True),
    ("D:\\images\\disc.ISO", True),
    ("x.iso.bak", True),
    ("disc.Iso", True),
    ("disc-iso", False),
    ("", False),
])
def test_typing_enables_mount_exactly_when_the_text_holds_dot_iso(wine, text, mount_enabled):
    main = MainWindow(wine)
    edit = main.control(cls="Edit")
    main.ui.set_text(edit, "before.iso")
    main.wait_enabled(READY)
    main.ui.set_text(edit, text)
    main.wait_enabled(READY if mount_enabled else EMPTY)


def test_typed_characters_fire_text_changed(wine):
    main = MainWindow(wine)
    main.ui.type_text(main.control(cls="Edit"), "a.iso")
    main.wait_enabled(READY)


def test_mount_and_unmount_switch_the_controls_and_the_drive(wine, sample):
    main = MainWindow(wine)
    shutil.copy(sample.image, wine.drive_c / "sample disc.iso")
    letter = main.control(cls="ComboBox").text
    drive = wine.prefix / "dosdevices" / letter.lower()

    main.help_shows_usage()
    main.ui.set_text(main.control(cls="Edit"), "C:\\sample disc.iso")
    main.wait_enabled(READY)
    main.help_shows_usage()

    main.ui.click(main.control("Mount", "Button"))
    main.wait_enabled(MOUNTED)
    deadline = time.monotonic() + 30
    while not (drive / "README.TXT").exists():
        assert time.monotonic() < deadline, f"{letter} does not show the image"
        time.sleep(0.1)
    assert (drive / "README.TXT").read_bytes() == (sample.tree / "README.TXT").read_bytes()
    assert "RUNNING" in wine.sc("query", "FileDisk").stdout
    main.help_shows_usage()

    main.ui.click(main.control("Unmount", "Button"))
    main.wait_enabled(READY)
    assert not os.path.lexists(drive), "the letter is free again"
    assert wine.sc("query", "FileDisk").returncode != 0
    assert main.tool_files() == ["filedisk.exe", "filedisk.sys"], "present after an unmount until the window closes"

    main.ui.close_window(main.window)
    assert main.wait_end().returncode == 0
    assert main.tool_files() == []


@pytest.mark.parametrize("how", ["Exit", "close box", "Alt+X"])
def test_leaving_cleans_up_also_while_mounted(wine, sample, how):
    main = MainWindow(wine)
    shutil.copy(sample.image, wine.drive_c / "disc.iso")
    letter = main.control(cls="ComboBox").text
    main.ui.set_text(main.control(cls="Edit"), "C:\\disc.iso")
    main.wait_enabled(READY)
    main.ui.click(main.control("Mount", "Button"))
    main.wait_enabled(MOUNTED)

    if how == "Exit":
        main.ui.click(main.control("Exit", "Button"))
    elif how == "close box":
        main.ui.close_window(main.window)
    else:
        main.ui.key(main.window, "X", alt=True)
    assert main.wait_end().returncode == 0
    assert main.tool_files() == []
    assert wine.sc("query", "FileDisk").returncode != 0
    assert not os.path.lexists(wine.prefix / "dosdevices" / letter.lower())


def test_exit_with_nothing_mounted_leaves_no_tool(wine):
    main = MainWindow(wine)
    main.ui.click(main.control("Exit", "Button"))
    assert main.wait_end().returncode == 0
    assert main.tool_files() == []
    assert wine.sc("query", "FileDisk").returncode != 0


def test_access_key_presses_help(wine):
    main = MainWindow(wine)
    main.ui.key(main.window, "H", alt=True)
    box = main.ui.wait_box(15)
    assert box.text == USAGE
    main.ui.press(box, "OK")


def test_twips_follow_the_system_resolution(wine):
    wine.run(["reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"],
             timeout=60).check_returncode()
    main = MainWindow(wine)
    state = main.state()
    assert (state.client_rect.width, state.client_rect.height) == (pixels(7275, 144), pixels(1500, 144)) == (728, 150)
    for child, (_, _, place, _) in zip(state.children, CONTROLS):
        assert (child.rect.left, child.rect.top, child.rect.width, child.rect.height) == \
            tuple(pixels(twips, 144) for twips in place), child.text


def test_program_carries_its_manifest_and_icon(bins):
    # windres stores the manifest's text as it stands and the icon's images whole.
    program = (bins / "kavrolt.exe").read_bytes()
    manifest = (Path(__file__).resolve().parents[2] / "res" / "kavrolt.manifest").read_bytes()
    assert manifest in program
    assert b'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in manifest
    assert b">true</dpiAware>" in manifest
    icon = (Path(__file__).resolve().parents[2] / "res" / "kavrolt.ico").read_bytes()
    count = int.from_bytes(icon[4:6], "little")
    for n in range(count):
        entry = icon[6 + 16 * n: 22 + 16 * n]
        size, offset = int.from_bytes(entry[8:12], "little"), int.from_bytes(entry[12:16], "little")
        assert icon[offset:offset + size] in program, f"icon image {n}"
