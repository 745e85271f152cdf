"""The Wine helpers that the command and its test beds share: the mount
listing (on a real FUSE mount too), the scan of a prefix's processes, the
copy of a prefix, the wineserver's folders and the sweep of stale runs."""

import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from kavrolt_linux import wine


@pytest.fixture
def start():
    """Starts a program, with WINEPREFIX set to a prefix or not set at all;
    whatever is still running at the end is killed, and whatever it mounted
    (start.mounts) unmounted."""
    started = []

    def start(argv, prefix=None, executable=None, **environment):
        env = {k: v for k, v in os.environ.items() if k != "WINEPREFIX"}
        env.update(environment)
        if prefix is not None:
            env["WINEPREFIX"] = os.fsdecode(prefix)
        proc = subprocess.Popen([os.fsdecode(a) for a in argv], executable=executable, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        started.append(proc)
        return proc

    start.mounts = []
    yield start
    for proc in started:
        if proc.poll() is None:
            proc.kill()
        proc.wait(10)
    for point in start.mounts:
        subprocess.run(["fusermount", "-u", "-z", point], capture_output=True, timeout=30)


def wait_for(condition, what, timeout=10):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"{what} within {timeout} s")
        time.sleep(0.01)


def sleeper(seconds=60):
    return ["sleep", str(seconds)]


# -- mounts ------------------------------------------------------------------

# (what, the field as /proc/mounts has it, the path it stands for)
FIELDS = [
    ("plain", b"/mnt/cdrom", "/mnt/cdrom"),
    ("blank", b"/tmp/two\\040words", "/tmp/two words"),
    ("tab, newline and backslash", b"/tmp/\\011\\012\\134", "/tmp/\t\n\\"),
    ("an escaped backslash before digits", b"/tmp/a\\134040", "/tmp/a\\040"),
    ("non-ASCII, which the kernel writes as it is", "/tmp/Grüße\\040ö".encode(), "/tmp/Grüße ö"),
    ("a non-breaking space, also as it is", "/tmp/a\u00a0b".encode(), "/tmp/a\u00a0b"),
    ("a name that is no UTF-8", b"/tmp/caf\xe9", os.fsdecode(b"/tmp/caf\xe9")),
]


@pytest.mark.parametrize("field,path", [c[1:] for c in FIELDS], ids=[c[0] for c in FIELDS])
def test_a_mount_field_is_unescaped_only_where_the_kernel_escaped_it(field, path):
    assert wine.unescape_mount_field(field) == path


def test_the_listing_parts_fields_at_blanks_only(tmp_path):
    table = tmp_path / "mounts"
    table.write_bytes(
        b"proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
        b"squashfuse /tmp/Gr\xc3\xbc\xc3\x9fe\\040\xc3\xb6/mnt fuse.squashfuse ro,user_id=0,group_id=0 0 0\n"
        b"/dev/sdb1 /media/a\xc2\xa0b\xe2\x80\x83c ext4 rw 0 0\n"
        b"server /tmp/carriage\rreturn fuse rw 0 0\n"
        b"my\\040disc.iso /mnt/disc fuse.kavrolt-isofs ro 0 0\n")
    assert wine.mounts(table) == [
        ("proc", "/proc"),
        ("squashfuse", "/tmp/Grüße ö/mnt"),
        ("/dev/sdb1", "/media/a\u00a0b\u2003c"),
        ("server", "/tmp/carriage\rreturn"),
        ("my disc.iso", "/mnt/disc"),
    ]


@pytest.fixture(scope="module")
def squashfs_image(tmp_path_factory):
    source = tmp_path_factory.mktemp("squashfs-source")
    (source / "hello.txt").write_text("hello\n")
    image = tmp_path_factory.mktemp("squashfs") / "tree.squashfs"
    subprocess.run(["mksquashfs", str(source), str(image), "-quiet", "-no-progress", "-noappend"], check=True,
                   capture_output=True, timeout=60)
    return image


def mount(start, image, point, prefix=None):
    """squashfuse serving image at point, in the foreground (its pid is ours)."""
    os.makedirs(point, exist_ok=True)
    server = start(["squashfuse", "-f", image, point], prefix=prefix)
    start.mounts.append(point)
    deadline = time.monotonic() + 10
    while not os.path.ismount(point):
        if server.poll() is not None:
            pytest.fail(f"squashfuse ended: {server.stderr.read().decode(errors='replace')}")
        if time.monotonic() > deadline:
            pytest.fail("the mount did not appear")
        time.sleep(0.01)
    return server


# Folder names that the mount listing must give back whole: a check for
# what a run left behind is blind where it does not.
NAMES = ["plain", "Grüße ö", "tab\tand\nnewline \\ backslash", os.fsdecode(b"caf\xe9 latin-1")]


@pytest.mark.parametrize("name", NAMES, ids=["plain", "non-ASCII", "escaped", "no UTF-8"])
def test_a_fuse_mount_is_listed_under_its_folder_and_unmounted(tmp_path, start, squashfs_image, name):
    folder = tmp_path / name
    point = folder / "mount point"
    server = mount(start, squashfs_image, point)
    assert (point / "hello.txt").read_text() == "hello\n"
    assert wine.mounts_under(folder) == [os.path.realpath(point)]
    assert wine.mounts_under(point) == [os.path.realpath(point)]
    assert ("squashfuse", os.path.realpath(point)) in wine.mounts()
    assert wine.mounts_under(tmp_path / "plain-and-more") == []
    wine.unmount_under(tmp_path)
    assert not os.path.ismount(point)
    assert wine.mounts_under(tmp_path) == []
    assert server.wait(10) == 0


# -- processes ---------------------------------------------------------------

def test_the_processes_of_a_prefix_are_those_it_names(tmp_path, start):
    prefix = tmp_path / "prefix"
    of_prefix = start(sleeper(), prefix)
    below = start(sleeper(), prefix / "sessions" / "0")
    sibling = start(sleeper(), tmp_path / "prefix-2")
    unset = start(sleeper())
    elsewhere = start(sleeper(), OTHER_WINEPREFIX=str(prefix))
    ours = {p.pid for p in (of_prefix, below, sibling, unset, elsewhere)}
    assert ours & set(wine.processes_of(prefix)) == {of_prefix.pid}
    assert ours & set(wine.processes_of(prefix, below=True)) == {of_prefix.pid, below.pid}
    assert wine.prefix_of(below.pid) == prefix / "sessions" / "0"
    assert wine.prefix_of(unset.pid) is None


def zombie(proc):
    proc.kill()
    wait_for(lambda: Path(f"/proc/{proc.pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "Z",
             "no zombie")


def reaped(proc):
    proc.kill()
    proc.wait(10)


@pytest.mark.parametrize("make,alive", [(None, True), (zombie, False), (reaped, False)],
                         ids=["running", "a zombie", "gone"])
def test_is_alive(start, make, alive):
    proc = start(sleeper())
    started = wine.start_time(proc.pid)
    if make:
        make(proc)
    assert wine.is_alive(proc.pid) == alive
    assert (wine.start_time(proc.pid) == started) == (make is not reaped)


def test_kill_all_ends_every_process_also_one_that_ignores_signals(tmp_path, start):
    prefix = tmp_path / "prefix"
    stubborn = start(["sh", "-c", "trap '' INT TERM HUP; while :; do sleep 1; done"], prefix)
    plain = start(sleeper(), prefix)
    pids = wine.processes_of(prefix)
    assert set(pids) >= {stubborn.pid, plain.pid}
    assert wine.kill_all(pids) == []
    assert not any(wine.is_alive(pid) for pid in (stubborn.pid, plain.pid))


# (argv[0] of the process, its program as the scan names it)
PROGRAMS = [
    ("C:\\windows\\system32\\services.exe", "services.exe"),
    ("Z:\\opt\\Kavrolt\\BoxRelay.EXE", "boxrelay.exe"),
    ("/usr/lib/wine/wineserver64", "wineserver64"),
    ("sleep", "sleep"),
]


@pytest.mark.parametrize("argv0,program", PROGRAMS)
def test_program_of_names_the_file_of_its_program(start, argv0, program):
    proc = start([argv0, "60"], executable=shutil.which("sleep"))
    # Its parent goes on while exec has yet to show the new command line.
    wait_for(lambda: wine.program_of(proc.pid) != "", "no command line")
    assert wine.program_of(proc.pid) == program


def test_program_of_names_a_keeper_by_its_own_name_and_a_gone_process_not_at_all(start):
    keeper = start([sys.executable, "-c", "import ctypes, time\n"
                    f"ctypes.CDLL(None).prctl(15, {wine.KEEPER_NAME.encode()!r}, 0, 0, 0)\n"
                    "print(flush=True)\ntime.sleep(60)"])
    wait_for(lambda: wine.program_of(keeper.pid) == wine.KEEPER_NAME, "the keeper did not take its name")
    keeper.kill()
    keeper.wait(10)
    assert wine.program_of(keeper.pid) == ""


# -- a prefix's copy -----------------------------------------------------------

BED = ("drive_c/windows/",)
COMMAND = ("drive_c/windows/", "drive_c/kavrolt/", "drive_c/kavrolt-relay/")
# (file of the prefix, shared by link in a copy with BED's folders, with COMMAND's)
PREFIX_FILES = [
    ("system.reg", False, False),
    ("drive_c/windows/system32/kernel32.dll", True, True),
    ("drive_c/windows/Fonts/Tahoma.TTF", True, True),
    ("drive_c/windows/win.ini", False, False),
    ("drive_c/windowsapps/not windows.dll", False, False),
    ("drive_c/kavrolt/kavrolt.exe", False, True),
    ("drive_c/kavrolt-relay/boxrelay.exe", False, True),
    ("drive_c/users/me/Temp/setup.exe", False, False),
]


@pytest.mark.parametrize("folders", [BED, COMMAND], ids=["test bed", "command"])
def test_a_prefix_copy_links_wines_files_and_copies_the_rest(tmp_path, folders):
    template = tmp_path / "template"
    for rel, _, _ in PREFIX_FILES:
        (template / rel).parent.mkdir(parents=True, exist_ok=True)
        (template / rel).write_bytes(f"{rel}\n".encode())
    (template / "the stamp").write_text("made\n")
    (template / "drive_c" / "ProgramData").mkdir()
    (template / "dosdevices").mkdir()
    os.symlink("../drive_c", template / "dosdevices" / "c:")
    os.symlink("/", template / "dosdevices" / "z:")
    outside = tmp_path / "home" / "Desktop"
    outside.mkdir(parents=True)
    (outside / "mine.txt").write_text("the user's\n")
    os.symlink(outside, template / "drive_c" / "users" / "me" / "Desktop")
    copy = tmp_path / "copy"
    copy.mkdir()

    wine.clone_prefix(template, copy, folders, left_out={"the stamp"})

    for rel, by_bed, by_command in PREFIX_FILES:
        linked = by_bed if folders is BED else by_command
        assert (copy / rel).read_bytes() == f"{rel}\n".encode()
        assert os.path.samefile(copy / rel, template / rel) == linked, rel
    assert not (copy / "the stamp").exists()
    assert (copy / "drive_c" / "ProgramData").is_dir()
    assert {name: os.readlink(copy / "dosdevices" / name) for name in os.listdir(copy / "dosdevices")} == {
        "c:": "../drive_c", "z:": "/"}
    assert os.readlink(copy / "drive_c" / "users" / "me" / "Desktop") == str(outside)

    # wineserver rewrites the registry in place; a copy's never reaches the template.
    with open(copy / "system.reg", "r+b") as registry:
        registry.write(b"rewritten")
    with open(copy / "drive_c" / "windows" / "win.ini", "ab") as ini:
        ini.write(b"[more]\n")
    (copy / "drive_c" / "ProgramData" / "new.txt").write_text("new\n")
    assert (template / "system.reg").read_bytes() == b"system.reg\n"
    assert (template / "drive_c" / "windows" / "win.ini").read_bytes() == b"drive_c/windows/win.ini\n"
    assert os.listdir(template / "drive_c" / "ProgramData") == []
    assert os.listdir(outside) == ["mine.txt"]


@pytest.mark.parametrize("own_shell_folders", [True, False], ids=["a test's prefix", "a user's prefix"])
def test_a_made_prefix_keeps_no_server_folder_and_the_shell_folders_asked_for(
        tmp_path, monkeypatch, own_shell_folders):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "tmp"))
    prefix = tmp_path / "prefix"
    user = prefix / "drive_c" / "users" / "me"
    user.mkdir(parents=True)
    home = tmp_path / "home" / "Documents"
    home.mkdir(parents=True)
    (home / "letter.txt").write_text("the user's\n")
    os.symlink(home, user / "Documents")
    (user / "AppData").mkdir()
    os.symlink(user / "AppData", user / "Application Data")
    (prefix / "wineserver").write_text("wine-Ab12\n")
    server = wine.server_dirs(prefix)[0]
    server.mkdir(parents=True)

    wine.settle_made_prefix(prefix, own_shell_folders)

    if own_shell_folders:
        assert (user / "Documents").is_dir() and not (user / "Documents").is_symlink()
        assert os.listdir(user / "Documents") == []
    else:
        assert os.readlink(user / "Documents") == str(home)
    assert os.readlink(user / "Application Data") == str(user / "AppData")
    assert os.listdir(home) == ["letter.txt"]
    assert not (prefix / "wineserver").exists()
    assert not server.parent.exists()


# -- wineserver's folders ----------------------------------------------------

# (<prefix>/wineserver as Wine or anyone wrote it, the per-prefix folder it names)
MARKERS = [
    ("wine-Ab12cd\n", "wine-Ab12cd"),
    (None, None),
    ("../../home/someone\n", None),
    ("wine-../../etc\n", None),
    ("", None),
]


@pytest.mark.parametrize("marker,named", MARKERS, ids=["Debian's", "none", "outside", "outside too", "empty"])
def test_the_server_folders_are_under_the_temporary_folder_only(tmp_path, monkeypatch, marker, named):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path / "tmp"))
    prefix = tmp_path / "prefix"
    prefix.mkdir()
    if marker is not None:
        (prefix / "wineserver").write_text(marker)
    st = prefix.stat()
    leaf = f"server-{st.st_dev:x}-{st.st_ino:x}"
    shared = tmp_path / "tmp" / f".wine-{os.getuid()}"
    expected = ([tmp_path / "tmp" / named / leaf] if named else []) + [shared / leaf]
    assert wine.server_dirs(prefix) == expected
    assert wine.server_socket(prefix) is None

    for folder in expected:
        folder.mkdir(parents=True)
    (shared / "server-of-another-prefix").mkdir()
    (expected[0] / "socket").touch()
    assert wine.server_socket(prefix) == expected[0] / "socket"
    wine.remove_server_dirs(wine.server_dirs(prefix))
    assert sorted(os.listdir(tmp_path / "tmp")) == [shared.name]
    assert os.listdir(shared) == ["server-of-another-prefix"]


# -- the sweep of stale runs ---------------------------------------------------

LOCK = "run.lock"


def hold_lock(start, lock):
    """A process that holds the lock until it is killed."""
    owner = start([sys.executable, "-c", "import fcntl, sys, time\n"
                   "lock = open(sys.argv[1], 'a')\nfcntl.flock(lock, fcntl.LOCK_EX)\ntime.sleep(60)", lock])

    def held():
        with open(lock, "a") as f:
            try:
                fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return False
            except BlockingIOError:
                return True
    wait_for(held, "the lock was not taken")
    return owner


def test_a_run_whose_owner_is_gone_is_removed_with_its_processes_and_mounts(tmp_path, start, squashfs_image):
    runs = tmp_path / "runs"
    kept = runs / "owner lives"
    gone = runs / "owner gone"
    for run in (kept, gone):
        run.mkdir(parents=True)
    owners = {run: hold_lock(start, run / LOCK) for run in (kept, gone)}
    left = start(sleeper(), gone)
    server = mount(start, squashfs_image, gone / "drive mount", prefix=gone)
    kept_program = start(sleeper(), kept)
    owners[gone].kill()
    owners[gone].wait(10)

    assert wine.remove_stale_runs(runs, LOCK) == 1
    assert os.listdir(runs) == [kept.name]
    assert left.wait(10) < 0 and server.wait(10) < 0
    assert wine.mounts_under(tmp_path) == []
    assert kept_program.poll() is None

    owners[kept].kill()
    owners[kept].wait(10)
    assert wine.remove_stale_runs(runs, LOCK) == 1
    assert os.listdir(runs) == []
    assert kept_program.wait(10) < 0


@pytest.mark.parametrize("lockless_after,removed", [(None, []), (60, ["old"])], ids=["never", "after a minute"])
def test_a_run_without_a_lock_is_being_made_until_it_is_old(tmp_path, lockless_after, removed):
    runs = tmp_path / "runs"
    (runs / "new").mkdir(parents=True)
    (runs / "old").mkdir()
    an_hour_ago = time.time() - 3600
    os.utime(runs / "old", (an_hour_ago, an_hour_ago))
    assert wine.remove_stale_runs(runs, LOCK, lockless_after) == len(removed)
    assert sorted(os.listdir(runs)) == sorted({"new", "old"} - set(removed))


def test_no_runs_folder_is_nothing_to_sweep(tmp_path):
    assert wine.remove_stale_runs(tmp_path / "runs", LOCK) == 0
    assert not (tmp_path / "runs").exists()
