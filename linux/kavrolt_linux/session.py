"""kavrolt's own Wine prefix, and the sessions copied from it.

Each run works in a session: a copy of that prefix with a wineserver of its
own, held by a keeper process. Runs at once take sessions of their own. A
session that a run leaves as it found it is kept a short while for the next
run; any other (a run stopped, killed or with something left) is removed with
everything in it: a mount, a drive letter, the driver service, tool files."""

import fcntl
import filecmp
import os
import shutil
import select
import signal
import socket
import subprocess
import sys
import time
from pathlib import Path

from .errors import CommandError, say
from .exitcodes import ExitCode
from .layout import LIBDIR, PROGRAM_FOLDER, RELAY_FOLDER
from .wine import (DLL_OVERRIDES, KEEPER_NAME, clone_prefix, die_with_parent, kill_all, processes_of, remove_run,
                   remove_server_dirs, server_dirs, settle_made_prefix, start_time)
from .wine import remove_stale_runs as remove_stale_run_folders

# x11 with a display, Wine's null driver without one: windows and message
# boxes then exist as usual, only nothing is drawn.
PREFIX_SETTINGS = [
    ("HKCU\\Software\\Wine\\Drivers", "Graphics", "REG_SZ", "x11,null"),
    ("HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
]
PREFIX_FORMAT = "2"  # 2: the shell folders are the home's
WINE_TIMEOUT = 300
# Where a session shares Wine's program images and tables, and the
# programs', with the prefix (nothing in a run writes them).
LINKED_FOLDERS = ("drive_c/windows/", f"drive_c/{PROGRAM_FOLDER}/", f"drive_c/{RELAY_FOLDER}/")
# The lock of a run folder of earlier versions, held while its command ran.
RUN_LOCK = "kavrolt-run.lock"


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


def remove_stale_runs(runs):
    """Runs of earlier versions whose command is gone (no one holds their
    lock); one without a lock after a minute. The folder goes when empty."""
    removed = remove_stale_run_folders(runs, RUN_LOCK, lockless_after=60)
    try:
        runs.rmdir()
    except OSError:
        pass
    return removed


def data_home():
    xdg = os.environ.get("XDG_DATA_HOME", "")
    base = Path(xdg) if os.path.isabs(xdg) else Path.home() / ".local" / "share"
    return base / "kavrolt"


def try_lock_exclusive(path):
    """The open file at path with an exclusive lock on it; None while someone else holds one."""
    f = open(path, "a+")
    try:
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        f.close()
        return None
    return f


class Prefix:
    """The prefix that each run copies: made on first use, remade when Wine
    changes, its copy of the program refreshed when the installed one does."""

    STAMP = "kavrolt-prefix.stamp"
    WHAT = "kavrolt's own Wine prefix"

    def __init__(self, home):
        self.home = home
        self.path = home / "prefix"
        self.lock_path = home / "prefix.lock"
        self.runs = home / "runs"

    def lock(self, mode):
        self.home.mkdir(parents=True, exist_ok=True)
        f = open(self.lock_path, "a+")
        fcntl.flock(f, mode)
        return f

    def stamp(self):
        try:
            version = subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=60).stdout.strip()
        except FileNotFoundError:
            raise CommandError("Wine is not installed (on Debian and Ubuntu: sudo apt install wine wine32:i386)",
                               ExitCode.UNCAUGHT_ERROR)
        return "\n".join([PREFIX_FORMAT, version, DLL_OVERRIDES, repr(PREFIX_SETTINGS)]) + "\n"

    def ensure(self):
        stamp = self.stamp()
        with self.lock(fcntl.LOCK_SH):
            if self.valid(stamp) and self.program_current():
                return
        with self.lock(fcntl.LOCK_EX):
            if not self.valid(stamp):
                self.make(stamp)
            self.refresh_program()

    def valid(self, stamp):
        try:
            return (self.path / self.STAMP).read_text() == stamp
        except OSError:
            return False

    def program_pairs(self):
        drive_c = self.path / "drive_c"
        return [(LIBDIR / "kavrolt.exe", drive_c / PROGRAM_FOLDER / "kavrolt.exe"),
                (LIBDIR / "boxrelay.exe", drive_c / RELAY_FOLDER / "boxrelay.exe")]

    def program_current(self):
        for installed, copy in self.program_pairs():
            try:
                if not filecmp.cmp(installed, copy, shallow=False):
                    return False
            except OSError:
                return False
        return True

    def refresh_program(self):
        for installed, copy in self.program_pairs():
            if not installed.is_file():
                raise CommandError(f"{installed} is missing: kavrolt is not installed completely")
            copy.parent.mkdir(parents=True, exist_ok=True)
            try:
                if filecmp.cmp(installed, copy, shallow=False):
                    continue
            except OSError:
                pass
            # Runs under way keep their own links to the old copy.
            fresh = copy.with_name(copy.name + ".new")
            shutil.copyfile(installed, fresh)
            os.replace(fresh, copy)

    def make(self, stamp):
        say(f"making {self.WHAT} in {self.path} (once; this takes a minute)")
        work = self.path.with_name(self.path.name + ".new")
        shutil.rmtree(work, ignore_errors=True)
        env = wine_env(work, headless=True)
        log = self.path.with_name(self.path.name + ".log")
        try:
            with open(log, "wb") as out:
                def wine(*argv, timeout=WINE_TIMEOUT):
                    subprocess.run(list(argv), env=env, timeout=timeout, check=True, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=out)
                wine("wineboot", "-i")
                for key, name, kind, value in PREFIX_SETTINGS:
                    wine("wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f", timeout=60)
                wine("wineserver", "-w")
        except BaseException as e:
            # Also when interrupted: no half-made prefix and none of its processes stay.
            kill_all(processes_of(work))
            try:
                remove_server_dirs(server_dirs(work))
            except OSError:
                pass
            shutil.rmtree(work, ignore_errors=True)
            if isinstance(e, (subprocess.CalledProcessError, subprocess.TimeoutExpired, FileNotFoundError)):
                tail = "\n".join(log.read_text(errors="replace").strip().splitlines()[-10:]) if log.exists() else ""
                raise CommandError(f"making the Wine prefix failed ({e}); Wine's output is in {log}"
                                   + (":\n" + tail if tail else ""), ExitCode.UNCAUGHT_ERROR)
            log.unlink(missing_ok=True)
            raise
        settle_made_prefix(work, own_shell_folders=False)
        (work / self.STAMP).write_text(stamp)
        shutil.rmtree(self.path, ignore_errors=True)
        os.rename(work, self.path)
        log.unlink(missing_ok=True)

    def clone(self, dest):
        """Copies the prefix into the empty folder dest: program images as hard
        links (nothing in a run writes them), everything else, above all the
        registry that wineserver rewrites in place, as copies."""
        with self.lock(fcntl.LOCK_SH):
            clone_prefix(self.path, dest, LINKED_FOLDERS, left_out={self.STAMP})


# How long a Wine session stays up after a run for the next one, in seconds.
KEEP_SECONDS = 20


def in_folder(folder, name, call):
    """call(name) with the current folder at folder: a socket's path is short then."""
    here = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.chdir(folder)
        return call(name)
    finally:
        os.fchdir(here)
        os.close(here)


class Session:
    """A Wine prefix copied from kavrolt's own, with a wineserver that a
    keeper process holds. A run takes a free session, the first one whose
    lock it gets; the keeper keeps the session up for KEEP_SECONDS after a run
    that ended cleanly, and removes it at once when the run's command is gone
    without saying so (kill -9): nothing of it outlives the command longer."""

    def __init__(self, home, number):
        self.sessions = home / "sessions"
        self.number = number
        self.folder = self.sessions / str(number)  # the prefix
        self.lock_path = self.sessions / f"{number}.lock"
        self.socket_name = f"{number}.sock"
        self.keeper_path = self.sessions / f"{number}.keeper"
        self.state_path = self.folder / "kavrolt-session.state"
        self.lock = None
        self.link = None

    @classmethod
    def all(cls, home):
        folder = home / "sessions"
        numbers = set()
        if folder.is_dir():
            for entry in os.listdir(folder):
                stem = entry.split(".", 1)[0]
                if stem.isdigit():
                    numbers.add(int(stem))
        return [cls(home, n) for n in sorted(numbers)]

    def try_lock(self):
        self.sessions.mkdir(parents=True, exist_ok=True)
        self.lock = try_lock_exclusive(self.lock_path)
        return self.lock is not None

    def unlock(self):
        if self.lock:
            self.lock.close()
            self.lock = None

    def connect(self):
        """A connection to the session's keeper; None when it has none."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        try:
            in_folder(self.sessions, self.socket_name, sock.connect)
        except OSError:
            sock.close()
            return None
        return sock

    def keeper_pid(self):
        try:
            pid, started = self.keeper_path.read_text().split()
        except (OSError, ValueError):
            return None
        return int(pid) if start_time(int(pid)) == started else None

    def state(self):
        try:
            return self.state_path.read_text()
        except OSError:
            return None

    def end(self):
        """Ends the session: its keeper first, so that nothing else acts on it, then the rest."""
        pid = self.keeper_pid()
        if pid:
            kill_all([pid])
        if self.link:
            self.link.close()
            self.link = None
        remove_run(self.folder)
        for path in (self.keeper_path, self.sessions / self.socket_name):
            try:
                path.unlink()
            except OSError:
                pass

    def start_keeper(self, env, keep):
        """Forks the keeper (in a session of its own, so that no signal of the
        command's terminal reaches it) and connects to it."""
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM | socket.SOCK_CLOEXEC)
        try:
            os.unlink(self.sessions / self.socket_name)
        except FileNotFoundError:
            pass
        in_folder(self.sessions, self.socket_name, listener.bind)
        listener.listen(8)
        sys.stdout.flush()
        sys.stderr.flush()
        child = os.fork()
        if child == 0:
            try:
                if os.fork() == 0:
                    self.keep(listener, env, keep)
            finally:
                os._exit(0)
        os.waitpid(child, 0)
        listener.close()
        self.link = self.connect()
        if self.link is None:
            raise CommandError("kavrolt's session keeper did not start", ExitCode.UNCAUGHT_ERROR)

    # -- the keeper (a process of its own) --

    def keep(self, listener, env, keep):
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        os.closerange(3, listener.fileno())
        os.closerange(listener.fileno() + 1, 65536)
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_DFL)
        import ctypes
        ctypes.CDLL(None).prctl(15, KEEPER_NAME.encode(), 0, 0, 0)  # PR_SET_NAME
        self.lock = None
        self.keeper_path.write_text(f"{os.getpid()} {start_time(os.getpid())}\n")
        # Persistent, so that services stay up between the programs; in the
        # foreground, so that it is the keeper's child; it dies with the keeper.
        server = subprocess.Popen(["wineserver", "-f", "-p"], env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        links = {}
        idle_since = time.monotonic()
        while True:
            ready, _, _ = select.select([listener] + list(links), [], [], 0.5)
            for sock in ready:
                if sock is listener:
                    link, _ = listener.accept()
                    links[link] = b""
                    continue
                data = sock.recv(64)
                if data:
                    links[sock] += data
                    continue
                said = links.pop(sock)
                sock.close()
                if b"clean" not in said:
                    # The run's command is gone without a word (kill -9).
                    return self.keeper_ends(listener, wait_for_lock=True)
                idle_since = time.monotonic()
            if server.poll() is not None:
                return self.keeper_ends(listener, wait_for_lock=True)
            if not links and time.monotonic() - idle_since >= keep and self.try_lock():
                return self.keeper_ends(listener, wait_for_lock=False)

    def keeper_ends(self, listener, wait_for_lock):
        listener.close()
        try:
            os.unlink(self.sessions / self.socket_name)
        except OSError:
            pass
        if wait_for_lock:
            # A run that meets the session meanwhile ends this keeper itself.
            self.sessions.mkdir(parents=True, exist_ok=True)
            self.lock = open(self.lock_path, "a+")
            fcntl.flock(self.lock, fcntl.LOCK_EX)
        # The record goes last: until then the session is this keeper's, also
        # while its programs are on their way out, and never a session that
        # no keeper holds and that still has processes.
        remove_run(self.folder)
        try:
            self.keeper_path.unlink()
        except OSError:
            pass
        self.unlock()
