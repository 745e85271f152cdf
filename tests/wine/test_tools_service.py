"""Running a tool and waiting, the embedded tools and the FileDisk service, for real
under Wine. toolsvc_probe.exe carries kavrolt's own logic, Win32 platform and tool
resources, and runs the procedures one step per argument (see its source)."""

import contextlib
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from winebed import Box

PROBE = "toolsvc_probe.exe"
FOREVER = "2000000000"
HIDDEN = "0"

READ_ONLY_BOX = Box("kavrolt", "kavrolt cannot be run from read-only media", ["OK"], None)
# Wine describes a write refused by a read-only mount as access denied.
DENIED_BOX = Box("Warning", "5:Error in GenFileFromRes.  Error Message: Access denied.", ["OK"], "error")


@pytest.fixture
def folder(wine, bins):
    """C:\\tsv holding the probe and the stand-in tool; the probe's ProgramFolder."""
    path = wine.drive_c / "tsv"
    path.mkdir()
    for name in (PROBE, "sleeper.exe"):
        shutil.copy2(bins / name, path / name)
    return path


def probe(wine, folder, *steps, timeout=60):
    """Runs the probe's steps; their output lines."""
    done = wine.run([wine.winpath(folder / PROBE), *steps], timeout=timeout)
    assert done.returncode == 0, done
    return done.stdout.splitlines()


def embedded_file(bins, resource_id):
    """The file the build embedded as CUSTOM resource_id (tools.rc names them)."""
    rc = (bins / "tools.rc").read_text()
    match = re.search(rf'^{resource_id} CUSTOM "([^"]+)"', rc, re.M)
    assert match, rc
    return Path(match.group(1))


def embedded(bins, resource_id):
    return embedded_file(bins, resource_id).read_bytes()


# -- ShellAndWait --------------------------------------------------------------------


def test_tool_runs_hidden_and_is_waited_for(wine, folder):
    report = "C:\\tsv\\report.txt"
    lines = probe(wine, folder, "shell", FOREVER, HIDDEN, f"C:\\tsv\\sleeper.exe 700 7 {report}", "exists", report)
    # The tool had ended (its report written just before) when the wait returned.
    assert lines == ["shell result=1 error=(unchanged)", "exists 1"]
    assert (folder / "report.txt").read_text() == "useshowwindow=1 show=0\n"


def test_tool_that_ends_at_once(wine, folder):
    assert probe(wine, folder, "shell", FOREVER, HIDDEN, "C:\\tsv\\sleeper.exe") == [
        "shell result=1 error=(unchanged)"]


def test_exit_code_259_reads_as_running_until_the_time_out(wine, folder):
    assert probe(wine, folder, "shell", "500", HIDDEN, "C:\\tsv\\sleeper.exe 0 259") == [
        "shell result=0 error=The process has timed out."]


def test_timed_out_tool_is_left_running(wine, folder):
    report = "C:\\tsv\\late.txt"
    lines = probe(wine, folder, "shell", "300", HIDDEN, f"C:\\tsv\\sleeper.exe 4000 0 {report}", "exists", report)
    assert lines == ["shell result=0 error=The process has timed out.", "exists 0"]
    deadline = time.monotonic() + 30
    while not (folder / "late.txt").exists():
        assert time.monotonic() < deadline, "the tool did not run to its end"
        time.sleep(0.2)


def test_window_message_during_a_wait_runs_a_wait_of_its_own(wine, folder):
    """The messages are really dispatched while waiting; the inner wait ends first."""
    lines = probe(wine, folder, "shell-nested", "C:\\tsv\\sleeper.exe 1500 0", "C:\\tsv\\sleeper.exe 300 0")
    assert lines == ["inner result=1 error=(unchanged) during outer=1", "outer result=1 error=(unchanged)"]


def test_program_that_does_not_exist(wine, folder):
    assert probe(wine, folder, "shell", FOREVER, HIDDEN, "C:\\tsv\\missing.exe /mount 1") == [
        "shell result=0 error=File not found."]


# -- the tool files ------------------------------------------------------------------


def test_tool_files_hold_exactly_the_resources_also_over_longer_leftovers(wine, bins, folder):
    names = {101: "filedisk.exe", 102: "filedisk.sys", 103: "BootExtract.exe"}
    (folder / "BootExtract.exe").write_bytes(b"\xee" * (len(embedded(bins, 103)) + 65536))
    lines = probe(wine, folder, "write-tool", "101", "write-tool", "102", "write-tool", "103")
    assert lines == [f"write-tool C:\\tsv\\{name}" for name in names.values()]
    for resource_id, name in names.items():
        assert (folder / name).read_bytes() == embedded(bins, resource_id), name


def test_the_report_of_an_uncaught_error_is_seen_also_once_the_quit_waits(wine, folder):
    """As after the last window has closed: the waiting quit would end the box at once, unseen."""
    done, boxes = wine.run_with_boxes([wine.winpath(folder / PROBE), "uncaught-after-quit"], ["OK"])
    assert boxes == [Box("kavrolt", "Run-time error '5':\r\n\r\nAccess denied.", ["OK"], "error")]
    assert done.returncode == 3


def test_driver_files_are_deleted_and_written_again(wine, bins, folder):
    for name in ("filedisk.exe", "filedisk.sys"):
        (folder / name).write_bytes(b"left over from an earlier run" * 5000)
    done, boxes = wine.run_with_boxes([wine.winpath(folder / PROBE), "write-driver-files"], [])
    assert (done.returncode, done.stdout, boxes) == (0, "write-driver-files returned\n", [])
    assert (folder / "filedisk.exe").read_bytes() == embedded(bins, 101)
    assert (folder / "filedisk.sys").read_bytes() == embedded(bins, 102)


def test_read_only_leftover_is_replaced(wine, bins, folder):
    # As an image's file of that name arrives when it is copied off the drive.
    (folder / "filedisk.exe").write_bytes(b"read-only leftover")
    assert wine.run(["attrib", "+r", "C:\\tsv\\filedisk.exe"]).returncode == 0
    done, boxes = wine.run_with_boxes([wine.winpath(folder / PROBE), "write-driver-files"], [])
    assert (done.returncode, done.stdout, boxes) == (0, "write-driver-files returned\n", [])
    assert (folder / "filedisk.exe").read_bytes() == embedded(bins, 101)
    assert (folder / "filedisk.sys").read_bytes() == embedded(bins, 102)


@contextlib.contextmanager
def read_only_bind(source: Path, target: Path):
    """source shown at target through a read-only bind mount (refuses writes, also root's)."""
    target.mkdir()
    if subprocess.run(["mount", "--bind", str(source), str(target)], capture_output=True).returncode != 0:
        pytest.skip("cannot bind-mount here (needs root and mount rights)")
    try:
        subprocess.run(["mount", "-o", "remount,bind,ro", str(target)], check=True, capture_output=True)
        yield target
    finally:
        subprocess.run(["umount", str(target)], check=True)
        target.rmdir()


def test_read_only_media_shows_both_warnings_then_ends(wine, bins, tmp_path):
    medium = tmp_path / "medium"
    medium.mkdir()
    shutil.copy2(bins / PROBE, medium / PROBE)
    with read_only_bind(medium, wine.drive_c / "cdrom") as mounted:
        done, boxes = wine.run_with_boxes([wine.winpath(mounted / PROBE), "write-driver-files"], ["OK", "OK", "OK"])
    assert boxes == [DENIED_BOX, DENIED_BOX, READ_ONLY_BOX]
    assert done.returncode == 2  # ExitRunFailed
    assert "returned" not in done.stdout
    assert sorted(p.name for p in medium.iterdir()) == [PROBE]


def test_kavrolt_from_read_only_media_shows_both_warnings_then_ends(wine, bins, tmp_path):
    """The unattended run writes the FileDisk files first; on read-only media it stops there."""
    medium = tmp_path / "medium"
    medium.mkdir()
    shutil.copy2(bins / "kavrolt.exe", medium / "kavrolt.exe")
    (wine.drive_c / "img").mkdir()
    (wine.drive_c / "img" / "disc.iso").write_bytes(b"\0" * 2048 * 20)
    (wine.drive_c / "out").mkdir()
    with read_only_bind(medium, wine.drive_c / "cdrom") as mounted:
        done, boxes = wine.run_with_boxes([wine.winpath(mounted / "kavrolt.exe"), "C:\\img\\disc.iso", "C:\\out", "K:"],
                                          ["OK", "OK", "OK"])
    assert boxes == [DENIED_BOX, DENIED_BOX, READ_ONLY_BOX]
    assert done.returncode == 2
    assert sc_state(wine) is None, "no service before the check passed"
    assert list((wine.drive_c / "out").iterdir()) == []


def test_hidden_driver_file_fails_the_read_only_check(wine, bins, folder):
    (folder / "filedisk.sys").write_bytes(b"hidden leftover")
    assert wine.run(["attrib", "+h", "C:\\tsv\\filedisk.sys"]).returncode == 0
    done, boxes = wine.run_with_boxes([wine.winpath(folder / PROBE), "write-driver-files"], ["OK"])
    assert boxes == [READ_ONLY_BOX]
    assert done.returncode == 2
    # Not counted, so not deleted: written over in place, and still hidden.
    assert (folder / "filedisk.sys").read_bytes() == embedded(bins, 102)


# -- the driver service --------------------------------------------------------------


def sc_state(wine):
    """(type, state) of the service FileDisk as Wine's sc reports it, or None when it is missing."""
    done = wine.sc("query", "FileDisk")
    if done.returncode != 0:
        return None
    kind = re.search(r"TYPE\s*:\s*(\d+)", done.stdout).group(1)
    state = re.search(r"STATE\s*:\s*(\d+)", done.stdout).group(1)
    return int(kind), int(state)


def registered(wine):
    """The service's settings as the registry holds them."""
    done = wine.run(["reg", "query", "HKLM\\System\\CurrentControlSet\\Services\\FileDisk"])
    assert done.returncode == 0, done
    return dict(re.findall(r"^\s+(\w+)\s+REG_\w+\s+(.*?)\s*$", done.stdout, re.M))


def driver_binary(bins):
    """The real driver when the build has one, else a driver that only loads and unloads."""
    real = embedded_file(bins, 102)
    return bins / "testdriver.sys" if real.suffix == ".placeholder" else real


def wait_for_sc_state(wine, wanted, timeout=20):
    deadline = time.monotonic() + timeout
    while (current := sc_state(wine)) != wanted:
        assert time.monotonic() < deadline, f"service is {current}, not {wanted}"
        time.sleep(0.2)


def test_service_created_started_stopped_and_removed(wine, bins, folder):
    shutil.copy2(driver_binary(bins), folder / "filedisk.sys")
    assert sc_state(wine) is None

    assert probe(wine, folder, "ensure-installed") == ["ensure-installed installed=1 state=1"]
    assert sc_state(wine) == (1, 1)
    settings = registered(wine)
    assert {k: settings.get(k) for k in ("DisplayName", "Type", "Start", "ErrorControl", "ImagePath")} == {
        "DisplayName": "FileDisk", "Type": "0x1", "Start": "0x3", "ErrorControl": "0x1",
        "ImagePath": "C:\\tsv\\filedisk.sys"}

    assert probe(wine, folder, "ensure-started") == ["ensure-started installed=1 state=4"]
    assert sc_state(wine) == (1, 4)

    (line,) = probe(wine, folder, "ensure-stopped")
    assert line in ("ensure-stopped installed=1 state=1", "ensure-stopped installed=1 state=3")
    wait_for_sc_state(wine, (1, 1))

    assert probe(wine, folder, "ensure-removed") == ["ensure-removed installed=1 state=1"]
    wait_for_sc_state(wine, None)


def test_one_run_through_the_whole_life_twice(wine, bins, folder):
    """State kept across a removal: the next install finds state 1 and the start follows."""
    shutil.copy2(driver_binary(bins), folder / "filedisk.sys")
    steps = ["ensure-installed", "ensure-started", "ensure-stopped", "ensure-removed"]
    lines = probe(wine, folder, *steps, "refresh", *steps[:2], timeout=120)
    assert lines[0:2] == ["ensure-installed installed=1 state=1", "ensure-started installed=1 state=4"]
    assert lines[3:5] == ["ensure-removed installed=1 state=1", "refresh installed=0 state=1"]
    assert lines[5:] == ["ensure-installed installed=1 state=1", "ensure-started installed=1 state=4"]
    assert sc_state(wine) == (1, 4)
    assert probe(wine, folder, "ensure-stopped", "ensure-removed")[1] == "ensure-removed installed=1 state=1"
    wait_for_sc_state(wine, None)


def test_existing_service_is_left_as_it_is(wine, bins, folder):
    """Created from outside with another binary path: installing does not create it again."""
    created = wine.sc("create", "FileDisk", "type=", "kernel", "start=", "demand", "binPath=", "C:\\other\\x.sys")
    assert created.returncode == 0, created
    assert probe(wine, folder, "ensure-installed", "create") == ["ensure-installed installed=1 state=1",
                                                                 "create 1073"]
    assert registered(wine)["ImagePath"] == "C:\\other\\x.sys"
    assert probe(wine, folder, "ensure-removed", "query-config", "query-status", "start", "stop", "remove") == [
        "ensure-removed installed=1 state=1", "query-config 1060", "query-status 0", "start 1060", "stop 1060",
        "remove 1060"]
