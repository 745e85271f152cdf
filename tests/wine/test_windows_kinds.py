"""What a real Windows asks of kavrolt that a 32-bit Wine lets pass: the
manifest's request for the administrators' rights, 64-bit Windows (a 64-bit
prefix, kavrolt under WOW64), where no driver is written and no service made,
the clean-up of a killed run there, and the control device's access."""

import os
import shutil
import threading
import time
import xml.etree.ElementTree as ElementTree

import pytest

from desktop import Desktop
from mainwindow import MainWindow, killed_while_mounted
from test_runs_at_once import images, run_all, window_holding  # noqa: F401  (images is a fixture)
from test_tools_service import PROBE, probe
from test_unattended import drive_letters, fuse_helpers, fuse_mounts, tree

ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
SMI_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"


@pytest.fixture
def folder64(wine64, bins):
    """C:\\tsv in the 64-bit prefix, holding the probe; the probe's ProgramFolder."""
    path = wine64.drive_c / "tsv"
    path.mkdir()
    shutil.copy2(bins / PROBE, path / PROBE)
    return path


def test_manifest_asks_for_the_administrators_rights_and_system_dpi_awareness(wine, bins):
    (wine.drive_c / "tsv").mkdir()
    shutil.copy2(bins / PROBE, wine.drive_c / "tsv" / PROBE)
    shutil.copy2(bins / "kavrolt.exe", wine.drive_c / "tsv" / "kavrolt.exe")
    text = "\n".join(probe(wine, wine.drive_c / "tsv", "manifest", "C:\\tsv\\kavrolt.exe"))
    manifest = ElementTree.fromstring(text)
    level = manifest.find(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
    assert (level.get("level"), level.get("uiAccess")) == ("requireAdministrator", "false")
    settings = manifest.find(f"{ASM_V3}application/{ASM_V3}windowsSettings")
    assert settings.find(f"{SMI_2005}dpiAware").text == "true"
    assert [child.tag for child in settings] == [f"{SMI_2005}dpiAware"], "system awareness only, no per-monitor"


def test_the_platform_tells_32_bit_from_64_bit_windows(wine, wine64, bins):
    for session in (wine, wine64):
        (session.drive_c / "tsv").mkdir()
        shutil.copy2(bins / PROBE, session.drive_c / "tsv" / PROBE)
    assert probe(wine, wine.drive_c / "tsv", "system") == ["64-bit=0 administrator=1 local=1"]
    assert probe(wine64, wine64.drive_c / "tsv", "system") == ["64-bit=1 administrator=1 local=1"]


def test_the_preparation_on_64_bit_windows_writes_only_the_control_tool_and_makes_no_service(wine64, folder64):
    assert probe(wine64, folder64, "prepare", "query-config") == ["prepare ready", "query-config 1060"]
    assert sorted(p.name for p in folder64.iterdir()) == sorted([PROBE, "filedisk.exe"])


def watch_for(path, stop, seen):
    while not stop.is_set():
        if path.exists():
            seen.append(path)
        time.sleep(0.005)


@pytest.mark.timeout(600)
def test_a_run_on_64_bit_windows_writes_no_driver_makes_no_service_and_delivers_the_tree(wine64, images):  # noqa: F811
    letters_before = drive_letters(wine64)
    image, image_tree = images[0]
    program = wine64.install_program()
    shutil.copy(image, wine64.drive_c / image.name)
    wine64.unixpath("C:\\out").mkdir()
    stop, seen = threading.Event(), []
    watcher = threading.Thread(target=watch_for, args=(wine64.unixpath("C:\\kavrolt\\filedisk.sys"), stop, seen))
    watcher.start()
    try:
        results, boxes = run_all(wine64, [wine64.start([program, f"C:\\{image.name}", "C:\\out", "*", "/noboot"])])
    finally:
        stop.set()
        watcher.join()

    assert ([(b.title, b.text) for b in boxes], results[0].returncode) == ([], 0)
    assert tree(wine64.unixpath("C:\\out")) == tree(image_tree)
    assert seen == [], "filedisk.sys was written"
    assert wine64.sc("query", "FileDisk").returncode != 0, "a FileDisk service was made"
    assert sorted(p.name for p in wine64.unixpath("C:\\kavrolt").iterdir()) == ["kavrolt.exe"]
    assert not wine64.unixpath("C:\\ProgramData\\kavrolt").exists(), "the run's record of its drive stayed"
    assert drive_letters(wine64) == letters_before
    assert fuse_helpers(wine64) == [] and fuse_mounts(wine64) == []


@pytest.mark.timeout(600)
def test_a_run_on_64_bit_windows_unmounts_what_a_killed_window_left(wine64, images):  # noqa: F811
    letters_before = drive_letters(wine64)
    (alpha, _), (bravo, bravo_tree) = images[0], images[1]
    main, _ = window_holding(wine64, alpha)
    records = wine64.unixpath("C:\\ProgramData\\kavrolt")
    assert [p.name for p in records.iterdir()] != [], "the window recorded its drive"
    shutil.copy(bravo, wine64.drive_c / bravo.name)
    main.proc.kill()
    main.proc.wait(30)
    assert fuse_mounts(wine64) != [], "the killed window left its mount"
    wine64.unixpath("C:\\out").mkdir()

    results, boxes = run_all(wine64, [wine64.start([main.program, f"C:\\{bravo.name}", "C:\\out", "*", "/noboot"])])

    assert ([(b.title, b.text) for b in boxes], results[0].returncode) == ([], 0)
    assert tree(wine64.unixpath("C:\\out")) == tree(bravo_tree)
    assert main.tool_files() == []
    assert not records.exists()
    assert drive_letters(wine64) == letters_before
    assert fuse_helpers(wine64) == [] and fuse_mounts(wine64) == []


def test_the_shell_copy_s_own_result_comes_back_from_the_platform(wine, bins):
    # The box's cause line is made from it (the unit tests show how); Wine's shell
    # gives a nonzero result only for a request it refuses as a whole.
    folder = wine.drive_c / "tsv"
    folder.mkdir()
    shutil.copy2(bins / PROBE, folder / PROBE)
    (folder / "there.txt").write_text("there")
    (wine.drive_c / "out").mkdir()
    lines = probe(wine, folder, "shell-copy", "C:\\tsv\\there.txt", "C:\\out",
                  "shell-copy", "C:\\tsv\\missing.txt", "C:\\out")
    assert lines[0] == "shell-copy 0"
    assert lines[1] != "shell-copy 0", lines
    assert (wine.drive_c / "out" / "there.txt").read_text() == "there"


@pytest.fixture
def desk64(wine64):
    desktop = Desktop(wine64)
    yield desktop
    desktop.close()


def test_the_window_on_64_bit_windows_clears_what_a_killed_window_left(wine64, desk64, sample):
    # Typed and clicked as a person does, under a window manager.
    shutil.copy(sample.image, wine64.drive_c / "disc.iso")
    letter, drive, files = killed_while_mounted(wine64, desk64, "C:\\disc.iso")
    assert files == ["filedisk.exe"], "no driver file on 64-bit Windows"
    assert os.path.lexists(drive) and fuse_mounts(wine64) != [], "the killed window left its mount"

    again = MainWindow(wine64, desk64)
    assert not os.path.lexists(drive), "the start unmounted the dead mount"
    assert fuse_mounts(wine64) == []
    assert again.control(cls="ComboBox").text == letter, "the letter is free again"
    again.ui.close_window(again.window)
    assert wine64.wait(again.proc, 60).returncode == 0
    assert sorted(p.name for p in wine64.unixpath("C:\\kavrolt").iterdir()) == ["kavrolt.exe"]
    assert not wine64.unixpath("C:\\ProgramData\\kavrolt").exists()
    assert wine64.sc("query", "FileDisk").returncode != 0
