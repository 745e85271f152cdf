"""The test bed itself: message boxes read and answered exactly, windows read
and driven, exact command lines, paths and drives, and a clean teardown."""

import fcntl
import os
import shutil
import subprocess

import pytest

from winebed import Box, UnexpectedBox, WineBed, WineSession, WineTimeout

MB_OK, MB_OKCANCEL, MB_YESNO = 0x0, 0x1, 0x4
MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION = 0x10, 0x20, 0x30, 0x40
IDOK, IDYES, IDNO = 1, 6, 7


def boxes_argv(bins, *boxes):
    """boxshow's command line for message boxes given as (style, title, text)."""
    argv = [bins / "boxshow.exe", "box"]
    for style, title, text in boxes:
        argv += [f"{style:x}", title.replace("\r", "\\r").replace("\n", "\\n"),
                 text.replace("\r", "\\r").replace("\n", "\\n")]
    return argv


ERROR_TEXT = "Run-time error '5':\r\n\r\nInvalid  call"


@pytest.mark.parametrize(
    "style, expected",
    [
        (MB_OK, Box("kavrolt", ERROR_TEXT, ["OK"], None)),
        (MB_YESNO, Box("kavrolt", ERROR_TEXT, ["Yes", "No"], None)),
        (MB_OKCANCEL, Box("kavrolt", ERROR_TEXT, ["OK", "Cancel"], None)),
        (MB_OK | MB_ICONERROR, Box("kavrolt", ERROR_TEXT, ["OK"], "error")),
        (MB_YESNO | MB_ICONQUESTION, Box("kavrolt", ERROR_TEXT, ["Yes", "No"], "question")),
        (MB_OK | MB_ICONWARNING, Box("kavrolt", ERROR_TEXT, ["OK"], "warning")),
        (MB_OK | MB_ICONINFORMATION, Box("kavrolt", ERROR_TEXT, ["OK"], "information")),
    ],
)
def test_box_is_read_exactly(wine, bins, style, expected):
    proc = wine.start(boxes_argv(bins, (style, expected.title, expected.text)))
    box = wine.ui.wait_box()
    assert box == expected
    assert box.default == expected.buttons[0]
    wine.ui.press(box, expected.buttons[0])
    assert wine.wait(proc, 10).returncode in (IDOK, IDYES)


def test_title_and_text_keep_blanks_and_quotes(wine, bins):
    text = '  two  blanks, a "quote", a tab\there, Grüße – €  '
    wine.start(boxes_argv(bins, (MB_OK, " spaced  title ", text)))
    box = wine.ui.wait_box()
    assert (box.title, box.text) == (" spaced  title ", text)


@pytest.mark.parametrize("answers, exit_code", [(["Yes", "No"], IDNO), (["No", "Yes"], IDYES)])
def test_scripted_answers_come_back_in_order(wine, bins, answers, exit_code):
    argv = boxes_argv(bins, (MB_YESNO, "kavrolt", "first?"), (MB_YESNO | MB_ICONERROR, "kavrolt", "second?"))
    result, boxes = wine.run_with_boxes(argv, answers)
    assert boxes == [Box("kavrolt", "first?", ["Yes", "No"], None),
                     Box("kavrolt", "second?", ["Yes", "No"], "error")]
    expected_ids = [IDYES if a == "Yes" else IDNO for a in answers]
    assert result.stdout == "".join(f"{i}\n" for i in expected_ids)
    assert result.returncode == exit_code


def test_answer_boxes_answers_a_started_program(wine, bins):
    proc = wine.start(boxes_argv(bins, (MB_OK, "a", "1"), (MB_YESNO, "b", "2")))
    boxes = wine.ui.answer_boxes(["OK", "No"])
    assert [(b.title, b.text) for b in boxes] == [("a", "1"), ("b", "2")]
    assert wine.wait(proc, 10).returncode == IDNO


def test_box_beyond_the_script_fails_the_run(wine, bins):
    argv = boxes_argv(bins, (MB_OK, "kavrolt", "one"), (MB_OK, "kavrolt", "two"))
    with pytest.raises(UnexpectedBox) as raised:
        wine.run_with_boxes(argv, ["OK"])
    assert [b.text for b in raised.value.seen] == ["one", "two"]


def test_program_that_ends_early_leaves_the_rest_of_the_script(wine, bins):
    result, boxes = wine.run_with_boxes(boxes_argv(bins, (MB_OK, "kavrolt", "only")), ["OK", "OK", "OK"])
    assert [b.text for b in boxes] == ["only"]
    assert result.returncode == IDOK


def test_missing_boxes_and_buttons_are_reported(wine, bins):
    with pytest.raises(AssertionError, match="no message box within"):
        wine.ui.wait_box(timeout=0.5)
    wine.ui.no_box(within=0.5)

    wine.start(boxes_argv(bins, (MB_OK, "kavrolt", "hello")))
    with pytest.raises(AssertionError, match="unexpected message box"):
        wine.ui.no_box(within=5)
    box = wine.ui.wait_box()
    with pytest.raises(AssertionError, match="no button 'Yes'"):
        wine.ui.press(box, "Yes")


@pytest.mark.parametrize("as_command_line", [False, True])
def test_run_time_out_kills_the_program_and_shows_the_screen(wine, bins, as_command_line):
    argv = boxes_argv(bins, (MB_OK, "kavrolt", "waiting"))
    if as_command_line:
        argv = subprocess.list2cmdline([wine.winpath(argv[0])] + argv[1:])
    with pytest.raises(WineTimeout) as raised:
        wine.run(argv, timeout=3)
    assert "text='waiting'" in str(raised.value)
    assert isinstance(raised.value, subprocess.TimeoutExpired)
    wine.ui.no_box(within=1)


def test_crashing_program_ends_instead_of_waiting_in_a_dialog(wine, bins):
    # Started by a Windows parent, as kavrolt starts its tools: the wine
    # launcher's own exit status after a crash is 0 now and then (a race in
    # Wine's teardown), while the parent's GetExitCodeProcess always has the
    # crash's code.
    result = wine.run(f'"{wine.winpath(bins / "boxshow.exe")}" crash', timeout=30)
    # the exit status carries the low byte of STATUS_ACCESS_VIOLATION
    assert result.returncode == 0xC0000005 & 0xFF
    assert "Unhandled page fault" in result.stderr
    wine.ui.no_box(within=0.5)


@pytest.mark.parametrize(
    "arguments",
    ['cmdline 3', 'cmdline  3  "two  blanks"', 'cmdline 3 "/?" \\"quoted\\" back\\slash\\ ', 'cmdline 3 "a"b"c" *'],
)
def test_string_is_started_as_that_exact_command_line(wine, bins, arguments):
    exe = wine.install_program("C:\\Program Files\\test tool", "boxshow.exe")
    command_line = f'"{exe}" {arguments}'
    result = wine.run(command_line)
    assert result.stdout == command_line
    assert result.returncode == 3


def test_argv_list_and_working_folder(wine, bins):
    work = wine.drive_c / "work dir"
    work.mkdir()
    result = wine.run(["cmd", "/c", "cd"], cwd=work)
    assert result.stdout.strip() == "C:\\work dir"
    result = wine.run(["cmd", "/c", "cd"], cwd="C:\\windows")
    assert result.stdout.strip() == "C:\\windows"
    assert wine.run(["cmd", "/c", "exit", "7"]).returncode == 7


def test_paths_map_both_ways(wine, tmp_path):
    assert wine.winpath(wine.drive_c / "kavrolt" / "a b.iso") == "C:\\kavrolt\\a b.iso"
    assert wine.unixpath("C:\\kavrolt\\a b.iso") == wine.drive_c / "kavrolt" / "a b.iso"
    assert wine.unixpath("c:\\") == wine.drive_c
    assert wine.winpath(tmp_path / "x") == "Z:" + str(tmp_path / "x").replace("/", "\\")
    assert wine.install_program() == "C:\\kavrolt\\kavrolt.exe"
    assert (wine.drive_c / "kavrolt" / "kavrolt.exe").is_file()


def test_mapped_drive_shows_the_folder_and_reads_the_device(wine, bins, tmp_path):
    folder = tmp_path / "tree"
    folder.mkdir()
    (folder / "readme.txt").write_text("from the folder")
    image = tmp_path / "disc.iso"
    image.write_bytes(bytes(range(32)))

    assert wine.map_drive("E", folder=folder, device=image) == "E:"
    assert wine.winpath(folder / "readme.txt") == "E:\\readme.txt"
    assert wine.run(["cmd", "/c", "type", "E:\\readme.txt"]).stdout == "from the folder"
    result = wine.run([bins / "boxshow.exe", "read", "\\\\.\\E:"])
    assert result.stdout == bytes(range(16)).hex() + "\n"


def test_service_control_tool(wine):
    created = wine.sc("create", "KavroltTest", "type=", "kernel", "start=", "demand", "binPath=", "C:\\x.sys")
    assert created.returncode == 0
    query = wine.sc("query", "KavroltTest")
    assert "STOPPED" in query.stdout
    assert wine.sc("delete", "KavroltTest").returncode == 0
    assert wine.sc("query", "KavroltTest").returncode != 0


def test_window_is_read_in_z_order_with_its_controls(wine, bins):
    wine.start([bins / "boxshow.exe", "window"])
    window = wine.ui.wait_window(title="boxshow", cls="boxshowWindow")
    state = wine.ui.read_window(window)
    assert (state.title, state.cls, state.visible, state.enabled) == ("boxshow", "boxshowWindow", True, True)
    assert state.client_rect.left == 0 and state.client_rect.width > 280
    assert [(c.cls, c.text, c.id) for c in state.children] == [
        ("Button", "&Mount", 101), ("Button", "&Unmount", 102), ("Edit", "", 103), ("ComboBox", "F:", 104)]
    mount, unmount, edit, combo = state.children
    assert (mount.label, mount.default, mount.enabled, mount.tabstop) == ("Mount", True, True, True)
    assert (unmount.default, unmount.enabled) == (False, False)
    assert (mount.rect.left, mount.rect.top, mount.rect.width, mount.rect.height) == (10, 10, 80, 25)
    assert (combo.items, combo.selected) == (["E:", "F:"], 1)
    assert state.child("Unmount") == unmount
    assert wine.ui.activate(window)
    assert wine.ui.foreground() == window


@pytest.mark.parametrize("how", ["click", "alt key input", "alt key post"])
def test_button_is_pressed(wine, bins, how):
    wine.start([bins / "boxshow.exe", "window"])
    window = wine.ui.wait_window(title="boxshow")
    mount = wine.ui.read_window(window).child("Mount")
    if how == "click":
        wine.ui.click(mount)
    else:
        wine.ui.key(window, "m", alt=True, via=how.split()[-1])
    box = wine.ui.wait_box()
    assert box == Box("boxshow", "pressed Mount", ["OK"], None)
    wine.ui.press(box, "OK")


def test_text_is_set_and_typed(wine, bins):
    wine.start([bins / "boxshow.exe", "window"])
    window = wine.ui.wait_window(title="boxshow")
    edit = wine.ui.read_window(window).child(cls="Edit")
    wine.ui.type_text(edit, "ab")
    wine.ui.wait_window(title="changed:ab", timeout=5)
    wine.ui.set_text(edit, "C:\\a b.iso")
    assert wine.ui.read_window(window).title == "changed:C:\\a b.iso"
    assert wine.ui.read_window(window).child(cls="Edit").text == "C:\\a b.iso"


def test_closed_window_ends_the_program(wine, bins):
    proc = wine.start([bins / "boxshow.exe", "window"])
    window = wine.ui.wait_window(title="boxshow")
    wine.ui.close_window(window)
    wine.ui.wait_gone(window)
    assert wine.wait(proc, 10).returncode == 0


def test_teardown_ends_every_process_and_removes_the_prefix(winebed_, bins):
    session = winebed_.session("teardown")
    proc = session.start([bins / "boxshow.exe", "window"])
    session.ui.wait_window(title="boxshow")
    prefix = session.prefix
    session.close()
    assert proc.poll() is not None
    assert not prefix.exists()
    wanted = b"WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                assert wanted not in f.read() + b"\0", f"process {pid} outlived its prefix"
        except OSError:
            pass


def test_started_program_communicates_its_output(wine, bins):
    proc = wine.start([bins / "boxshow.exe", "cmdline", "4"])
    out, err = proc.communicate(timeout=20)
    assert out.endswith("cmdline 4")
    assert (err, proc.returncode) == ("", 4)


def test_unshared_windows_file_may_be_overwritten(wine):
    target = wine.unshare("C:\\windows\\system32\\write.exe")
    copied = wine.run(["cmd", "/c", "copy", "/y", "C:\\windows\\system32\\notepad.exe",
                       "C:\\windows\\system32\\write.exe"])
    assert copied.returncode == 0
    assert target.read_bytes() == (wine.drive_c / "windows" / "system32" / "notepad.exe").read_bytes()
    # the shared original is checked at teardown


def test_prefixes_left_by_killed_test_processes_are_removed(bins):
    runs = bins / "winebed" / "runs"
    stale = runs / "stale-left-by-a-killed-run"
    live = runs / "live-held-by-a-running-test"
    for run in (stale, live):
        run.mkdir()
        (run / WineSession.LOCK).touch()
    try:
        with open(live / WineSession.LOCK) as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            WineBed(bins).close()
            assert not stale.exists()
            assert live.exists()
    finally:
        shutil.rmtree(stale, ignore_errors=True)
        shutil.rmtree(live, ignore_errors=True)
