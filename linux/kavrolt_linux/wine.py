"""Processes, mounts and Wine prefixes, as the command sees them from Linux."""

import fcntl
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from .layout import LIBDIR, PROGRAM_FOLDER, RELAY_FOLDER

# mscoree/mshtml: no offer to install Wine's .NET and HTML engines;
# winemenubuilder: no menu entries in the user's home.
DLL_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d"
LINKED_SUFFIXES = frozenset(
    ".dll .exe .drv .sys .nls .acm .ocx .cpl .tlb .vxd .ds .ax .com .mod .msstyles .icm .ttf .fon .dll16 .exe16"
    .split())


def die_with_parent():
    """preexec_fn: the child gets SIGKILL when the command goes, even by kill -9."""
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def is_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def processes_of(prefix):
    """Processes whose environment names the prefix: its Windows programs, its
    wineserver and the file system servers its mounts started."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted in f.read() + b"\0":
                    found.append(int(entry))
        except OSError:
            continue
    return found


def kill_all(pids, timeout=10):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + timeout
    while any(is_alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.01)


def unescape_mount_field(field):
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field)


def mounts():
    """(source, mount point) of every mount, mount points as the kernel lists them."""
    found = []
    # Names are bytes: a mount elsewhere whose name is not UTF-8 is no reason to fail.
    with open("/proc/self/mounts", encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 3:
                found.append((unescape_mount_field(fields[0]), unescape_mount_field(fields[1])))
    return found


def mounts_under(folder):
    base = os.path.realpath(folder)
    return [point for _source, point in mounts() if point == base or point.startswith(base + "/")]


def wine_env(prefix, headless):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "LC_")) and k not in ("LANG", "LANGUAGE")}
    env.update(WINEPREFIX=str(prefix), WINEARCH="win32", WINEDLLOVERRIDES=DLL_OVERRIDES, WINEDEBUG="-all",
               LC_ALL="C.UTF-8")
    if headless:
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
    isofs = LIBDIR / "kavrolt-isofs"
    if isofs.is_file():
        env["KAVROLT_ISOFS"] = str(isofs)
    return env


def server_dir(prefix):
    """The wineserver's folder for a prefix (Debian's Wine names it in <prefix>/wineserver)."""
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


def is_linked(rel):
    return os.path.splitext(rel)[1].lower() in LINKED_SUFFIXES and (
        rel.startswith("drive_c/windows/") or rel.startswith(f"drive_c/{PROGRAM_FOLDER}/")
        or rel.startswith(f"drive_c/{RELAY_FOLDER}/"))


RUN_LOCK = "kavrolt-run.lock"
# Wine's own programs, which a session keeps up between runs.
SESSION_PROGRAMS = frozenset("services.exe winedevice.exe plugplay.exe svchost.exe explorer.exe rpcss.exe".split())


def remove_server_dirs(dirs):
    for d in dirs:
        shutil.rmtree(d, ignore_errors=True)
        # Debian's Wine makes a folder /tmp/wine-XXXXXX for each prefix.
        if d.parent.name.startswith("wine-"):
            try:
                d.parent.rmdir()
            except OSError:
                pass


def remove_run(folder):
    """Ends whatever of a run is left and removes its prefix."""
    kill_all(processes_of(folder))
    # A file system server that was killed leaves its mount behind, dead.
    for point in sorted(mounts_under(folder), key=len, reverse=True):
        subprocess.run(["fusermount", "-u", "-z", point], timeout=30, capture_output=True)
        if point in mounts_under(folder):
            subprocess.run(["fusermount3", "-u", "-z", point], timeout=30, capture_output=True)
    try:
        dirs = server_dir(folder)
    except OSError:
        dirs = []
    remove_server_dirs(dirs)
    shutil.rmtree(folder, ignore_errors=True)


def remove_stale_runs(runs):
    """Runs of earlier versions whose command is gone (no one holds their lock)."""
    removed = 0
    if not runs.is_dir():
        return removed
    for folder in runs.iterdir():
        try:
            fd = os.open(folder / RUN_LOCK, os.O_RDWR)
        except FileNotFoundError:
            try:
                if time.time() - folder.stat().st_mtime < 60:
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
    try:
        runs.rmdir()
    except OSError:
        pass
    return removed


def start_time(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def program_of(pid):
    """The file name of a process's program ("services.exe", "wineserver64")."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            first = f.read().split(b"\0", 1)[0].decode("utf-8", "replace")
    except OSError:
        return ""
    return re.split(r"[\\/]", first)[-1].lower()
