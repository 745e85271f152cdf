"""Wine prefixes and what belongs to them: their processes, mounts and
wineserver folders, their copies, and the removal of what a run left. The
command and its test beds (tests/wine/winebed.py, tests/linux/conftest.py)
share these; each keeps its own prefix, settings and locks."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

# mscoree/mshtml: no offer to install Wine's .NET and HTML engines;
# winemenubuilder: no menu entries in the user's home.
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"

# Files that a prefix's copy shares with the prefix by hard link: program
# images and tables that Wine only reads. Everything else is copied, above all
# the registry files, which wineserver rewrites in place.
LINKED_SUFFIXES = frozenset(
    ".dll .exe .drv .sys .nls .acm .ocx .cpl .tlb .vxd .ds .ax .com .mod .msstyles .icm .ttf .fon .dll16 .exe16"
    .split())

# Wine's own programs, which a kept session holds between runs.
SESSION_PROGRAMS = frozenset("services.exe winedevice.exe plugplay.exe svchost.exe explorer.exe rpcss.exe".split())
# The name a session's keeper gives itself (its program is python's).
KEEPER_NAME = "kavrolt-keeper"


# ---------------------------------------------------------------------------
# Processes


def die_with_parent():
    """preexec_fn: the child gets SIGKILL when its parent goes, even by kill -9."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def _stat_fields(pid):
    """The fields of /proc/<pid>/stat after the program's name (state first)."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def is_alive(pid):
    """False for a process that is gone or only a zombie."""
    try:
        return _stat_fields(pid)[0] != "Z"
    except (OSError, IndexError):
        return False


def start_time(pid):
    """When the process started (clock ticks since boot, as text): with the
    pid, it names the process even after the pid is used again."""
    try:
        return _stat_fields(pid)[19]
    except (OSError, IndexError):
        return None


PF_EXITING = 0x4  # of the kernel's task flags: the process is ending


def _exiting(pid):
    try:
        return int(_stat_fields(pid)[6]) & PF_EXITING != 0
    except (OSError, IndexError, ValueError):
        return False


def program_of(pid):
    """The file name of a process's program ("services.exe", "wineserver64",
    KEEPER_NAME for a session's keeper); "" for a process that is gone. A
    process on its way out has no command line any more, only its name."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        if name == KEEPER_NAME:
            return KEEPER_NAME
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            first = f.read().split(b"\0", 1)[0].decode("utf-8", "replace")
    except OSError:
        return ""
    if not first and _exiting(pid):
        return name.lower()
    return re.split(r"[\\/]", first)[-1].lower()


def prefix_of(pid):
    """The WINEPREFIX of a process's environment (as it was started), or None."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            environ = f.read().split(b"\0")
    except OSError:
        return None
    for entry in environ:
        if entry.startswith(b"WINEPREFIX="):
            return Path(os.fsdecode(entry[len(b"WINEPREFIX="):]))
    return None


def other_processes():
    """The ids of every process but this one."""
    own = os.getpid()
    return [int(entry) for entry in os.listdir("/proc") if entry.isdigit() and int(entry) != own]


def processes_of(prefix, below=False):
    """Processes whose environment names the prefix (with below, the prefix
    or a folder under it): its Windows programs, its wineserver and the file
    system servers its mounts started. Zombies too: they are gone by kill_all."""
    base = os.fsencode(prefix)
    found = []
    for pid in other_processes():
        named = prefix_of(pid)
        if named is None:
            continue
        named = os.fsencode(named)
        if named == base or (below and named.startswith(base.rstrip(b"/") + b"/")):
            found.append(pid)
    return found


def kill_all(pids, timeout=10):
    """SIGKILL to each; waits until they are gone. Returns those still alive."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + timeout
    while any(is_alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.01)
    return [pid for pid in pids if is_alive(pid)]


# ---------------------------------------------------------------------------
# Mounts

# The kernel writes a blank, tab, newline and backslash of a field as these
# octal codes, and every other byte as it is.
_MOUNT_ESCAPE = re.compile(rb"\\(040|011|012|134)")


def unescape_mount_field(field):
    """A field of /proc/mounts (bytes) as the path or name it stands for."""
    return os.fsdecode(_MOUNT_ESCAPE.sub(lambda m: bytes([int(m.group(1), 8)]), field))


def mounts(table="/proc/self/mounts"):
    """(source, mount point) of every mount, mount points as the kernel lists
    them (links resolved)."""
    found = []
    with open(table, "rb") as f:
        for line in f:
            # Fields are parted by single blanks; a name may hold any other
            # white space as it is.
            fields = line.rstrip(b"\n").split(b" ")
            if len(fields) >= 3:
                found.append((unescape_mount_field(fields[0]), unescape_mount_field(fields[1])))
    return found


def mounts_under(folder):
    """Mount points at or below folder (links resolved)."""
    base = os.path.realpath(folder)
    return [point for _source, point in mounts() if point == base or point.startswith(base.rstrip("/") + "/")]


def unmount_under(folder):
    """Unmounts, deepest first, what is mounted at or below folder, also a
    mount whose server was killed (it stays behind, dead)."""
    for point in sorted(mounts_under(folder), key=len, reverse=True):
        subprocess.run(["fusermount", "-u", "-z", point], timeout=30, capture_output=True)
        if point in mounts_under(folder):
            subprocess.run(["fusermount3", "-u", "-z", point], timeout=30, capture_output=True)


# ---------------------------------------------------------------------------
# wineserver


def server_dirs(prefix):
    """The folders a wineserver of the prefix may keep its socket in (Debian's
    Wine names its folder in <prefix>/wineserver), the likelier first."""
    st = os.stat(prefix)
    leaf = f"server-{st.st_dev:x}-{st.st_ino:x}"
    dirs = [Path(tempfile.gettempdir()) / f".wine-{os.getuid()}" / leaf]
    try:
        name = (Path(prefix) / "wineserver").read_text().strip()
        if re.fullmatch(r"wine-[A-Za-z0-9]+", name):
            dirs.insert(0, Path(tempfile.gettempdir()) / name / leaf)
    except OSError:
        pass
    return dirs


def server_socket(prefix):
    """The socket of the prefix's wineserver, or None while it has none."""
    return next((d / "socket" for d in server_dirs(prefix) if (d / "socket").exists()), None)


def remove_server_dirs(dirs):
    for d in dirs:
        shutil.rmtree(d, ignore_errors=True)
        # Debian's Wine makes a folder /tmp/wine-XXXXXX for each prefix.
        if d.parent.name.startswith("wine-"):
            try:
                d.parent.rmdir()
            except OSError:
                pass


# ---------------------------------------------------------------------------
# Prefixes


def settle_made_prefix(prefix, own_shell_folders):
    """After wineboot made the prefix and its wineserver ended: no trace of
    that server; with own_shell_folders, the shell folders (Desktop,
    Documents, ...), which Wine links into the user's home, plain folders of
    the prefix's own (a test's prefix). A user's prefix keeps the links: what
    the window copies to Documents must outlive the run's session."""
    remove_server_dirs(server_dirs(prefix))
    (Path(prefix) / "wineserver").unlink(missing_ok=True)
    if not own_shell_folders:
        return
    inside = os.path.realpath(prefix) + "/"
    for link in (Path(prefix) / "drive_c" / "users").glob("*/*"):
        if link.is_symlink() and not os.path.realpath(link).startswith(inside):
            link.unlink()
            link.mkdir()


def is_linked(rel, folders):
    """Whether a copy of a prefix shares the file rel (a path relative to the
    prefix) by hard link: one of the LINKED_SUFFIXES in one of the folders
    ("drive_c/windows/", ...)."""
    return os.path.splitext(rel)[1].lower() in LINKED_SUFFIXES and rel.startswith(tuple(folders))


def clone_prefix(source, dest, linked_folders, left_out=()):
    """Copies the prefix source into the empty folder dest: the files of
    is_linked(rel, linked_folders) as hard links (nothing in a run writes
    them), everything else as copies, links as links (not followed), and none
    of left_out (paths relative to the prefix)."""
    src = str(source)
    dest = Path(dest)
    for root, dirs, files in os.walk(src):
        rel_root = os.path.relpath(root, src)
        target_root = dest if rel_root == "." else dest / rel_root
        target_root.mkdir(exist_ok=True)
        for name in dirs + files:
            full = os.path.join(root, name)
            rel = os.path.normpath(os.path.join(rel_root, name))
            target = target_root / name
            if os.path.islink(full):
                os.symlink(os.readlink(full), target)
            elif name in dirs or rel in left_out:
                continue
            elif is_linked(rel, linked_folders):
                os.link(full, target)
            else:
                shutil.copy2(full, target)
        dirs[:] = [d for d in dirs if not os.path.islink(os.path.join(root, d))]


# ---------------------------------------------------------------------------
# Runs: a prefix each, under one folder


def remove_run(folder):
    """Ends whatever of a run's prefix is left and removes it."""
    kill_all(processes_of(folder))
    unmount_under(folder)
    try:
        dirs = server_dirs(folder)
    except OSError:
        dirs = []
    remove_server_dirs(dirs)
    shutil.rmtree(folder, ignore_errors=True)


def remove_stale_runs(runs, lock_name, lockless_after=None):
    """Removes each run folder in runs whose owner is gone: no one holds the
    lock file lock_name in it. A folder without that file is being made; with
    lockless_after, one older than that many seconds is taken for stale too.
    Returns how many were removed."""
    removed = 0
    if not os.path.isdir(runs):
        return removed
    for folder in Path(runs).iterdir():
        try:
            fd = os.open(folder / lock_name, os.O_RDWR)
        except FileNotFoundError:
            try:
                if lockless_after is None or time.time() - folder.stat().st_mtime < lockless_after:
                    continue
            except OSError:
                continue
            remove_run(folder)
            removed += 1
            continue
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            remove_run(folder)
            removed += 1
        except BlockingIOError:
            pass
        finally:
            os.close(fd)
    return removed
