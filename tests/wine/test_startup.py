"""Start-up under Wine: the usage message for "/?", the window for an empty
command line, and the form of kavrolt.exe itself."""

import re
import subprocess

import pytest

from winebed import Box
from expected_texts import USAGE


PROGRAM_FOLDER = "C:\\Program Files\\kv tool"


@pytest.mark.parametrize(
    "arguments",
    [
        "/?",
        '"/?"',
        "/? C:\\images\\disc.iso D:\\out *",
        '"/?" "C:\\my images\\disc.iso" D:\\out * /noboot extra',
    ],
)
def test_help_switch_shows_only_the_usage_and_ends_with_0(wine, arguments):
    exe = wine.install_program(PROGRAM_FOLDER)
    result, boxes = wine.run_with_boxes(f'"{exe}" {arguments}', ["OK"])
    assert boxes == [Box("kavrolt", USAGE, ["OK"], None)]
    assert result.returncode == 0


def test_help_switch_through_wines_own_argument_quoting(wine):
    exe = wine.install_program(PROGRAM_FOLDER)
    result, boxes = wine.run_with_boxes([exe, "/?"], ["OK"])
    assert boxes == [Box("kavrolt", USAGE, ["OK"], None)]
    assert result.returncode == 0


@pytest.mark.parametrize("folder", [PROGRAM_FOLDER, "C:\\kavrolt"])
def test_empty_command_line_shows_the_window_and_nothing_else(wine, folder):
    exe = wine.install_program(folder)
    command_line = f'"{exe}"' if " " in exe else exe
    proc = wine.start(command_line)
    window = wine.ui.wait_window(title="kavrolt", cls="kavroltMain")
    wine.ui.no_box(within=1.5)
    assert [(w.title, w.cls) for w in wine.ui.find_windows(pid=window.pid)] == [("kavrolt", "kavroltMain")]
    assert proc.poll() is None

    wine.ui.close_window(window)
    assert wine.wait(proc, timeout=20).returncode == 0


# With WMI's provider switched off, the search for a free drive letter fails
# where nothing catches it, in either face: the program's own report, plugged
# into the platform at its entry, shows the error and ends the program.
WMI_UNREACHABLE = Box("kavrolt", "Run-time error '-2147024891':\r\n\r\nAutomation error\r\nAccess denied.", ["OK"],
                      "error")


@pytest.mark.parametrize("arguments", ['"C:\\images\\disc.iso" C:\\out *', ""], ids=["unattended", "window"])
def test_an_error_nothing_catches_is_reported_and_ends_the_program(wine, arguments):
    exe = wine.install_program(PROGRAM_FOLDER)
    (wine.drive_c / "images").mkdir()
    (wine.drive_c / "images" / "disc.iso").write_bytes(b"")
    (wine.drive_c / "out").mkdir()
    overrides = wine.env.get("WINEDLLOVERRIDES", "") + ";wbemprox="
    result, boxes = wine.run_with_boxes(f'"{exe}" {arguments}'.rstrip(), ["OK"],
                                        env={"WINEDLLOVERRIDES": overrides})
    assert boxes == [WMI_UNREACHABLE]
    assert result.returncode == 3
    assert sorted(p.name for p in wine.unixpath(PROGRAM_FOLDER).iterdir()) == ["kavrolt.exe"]


# Windows' known DLLs, which the loader takes from the system folder only, and
# comctl32, which the manifest takes side by side. A DLL that the loader would
# look for next to the program first (winmm, version) could be one that an
# extraction into the program's folder put there. The C and C++ runtimes must
# be linked in.
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
    "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
}


def test_program_is_a_self_contained_32_bit_gui_executable(bins):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(bins / "kavrolt.exe")],
                          capture_output=True, text=True, timeout=60, check=True).stdout
    assert "file format pei-i386" in dump
    assert re.search(r"^Magic\s+010b\s+\(PE32\)", dump, re.M)
    assert re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", dump, re.M)
    dlls = {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)}
    assert "kernel32.dll" in dlls
    assert dlls <= SYSTEM_DLLS, f"needs DLLs beyond Windows' own: {sorted(dlls - SYSTEM_DLLS)}"
    for tool in (bins / "tools" / "filedisk" / "filedisk.exe", bins / "tools" / "bootextract" / "BootExtract.exe"):
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", str(tool)],
                              capture_output=True, text=True, timeout=60, check=True).stdout
        assert {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", dump, re.M)} <= SYSTEM_DLLS, tool.name
