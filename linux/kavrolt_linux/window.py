"""The window face under the command: kavrolt.exe's window in a Wine prefix
that lasts, so that what a person copies to its drive C: stays after the
run; its Desktop and Documents lead to the user's own folders."""

import fcntl
import os
import shutil
import subprocess
import sys
from pathlib import Path

from .errors import say
from .layout import PROGRAM_FOLDER, RELAY_FOLDER
from .run import Run
from .session import Prefix, try_lock_exclusive, wine_env
from .wine import die_with_parent, kill_all, processes_of, program_of, remove_server_dirs, server_dirs

# The shell folders that the folder picker shows at its top, and the
# xdg-user-dir names of the user's own.
SHELL_FOLDERS = (("Desktop", "DESKTOP"), ("Documents", "DOCUMENTS"))
# Where they lead when the home has no folder of that kind: never the home itself.
OWN_FOLDERS = "kavrolt"  # ~/kavrolt/Desktop, ~/kavrolt/Documents


def user_folder(kind, home):
    """The user's XDG folder of that kind (xdg-user-dir), when there is one
    that is not the home itself; else None."""
    try:
        found = subprocess.run(["xdg-user-dir", kind], capture_output=True, text=True, timeout=10,
                               stdin=subprocess.DEVNULL).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        found = ""
    if not found or not os.path.isabs(found) or not os.path.isdir(found):
        return None
    if os.path.realpath(found) == os.path.realpath(home):
        return None
    return Path(found)


def shell_folder_targets(home):
    """(name in the prefix, Linux folder) for Desktop and Documents; a folder
    of ours under ~/kavrolt stands in for one the home lacks, made when needed."""
    targets = []
    for name, kind in SHELL_FOLDERS:
        target = user_folder(kind, home)
        if target is None:
            target = Path(home) / OWN_FOLDERS / name
            target.mkdir(parents=True, exist_ok=True)
        targets.append((name, target))
    return targets


def link_shell_folders(prefix, home):
    """Points the prefix's Desktop and Documents of every user profile at
    their Linux folders. A plain folder that holds something is left as it is."""
    users = Path(prefix) / "drive_c" / "users"
    targets = shell_folder_targets(home)
    for profile in sorted(users.iterdir()) if users.is_dir() else []:
        if profile.name == "Public" or profile.is_symlink() or not profile.is_dir():
            continue
        for name, target in targets:
            entry = profile / name
            if entry.is_symlink():
                if os.readlink(entry) == str(target):
                    continue
                entry.unlink()
            elif entry.is_dir():
                try:
                    entry.rmdir()
                except OSError:
                    continue  # the person's own files
            elif entry.exists():
                continue
            os.symlink(target, entry)


class WindowPrefix(Prefix):
    """The window's prefix, beside the one the runs copy: made once, with a
    wineboot of its own, then kept; Wine brings it up to date itself when
    Wine changes, and only --clean-up --all removes it."""

    WHAT = "the Wine prefix of kavrolt's window"

    def __init__(self, home):
        super().__init__(home)
        self.path = home / "window"
        self.lock_path = home / "window.lock"  # while it is made or refreshed
        self.running_path = home / "window.running"  # held, shared, by each window

    def ensure(self):
        with self.lock(fcntl.LOCK_EX):
            if not (self.path / "system.reg").is_file():
                self.make(self.stamp())
            self.refresh_program()
            link_shell_folders(self.path, Path.home())

    def hold_running(self):
        f = open(self.running_path, "a+")
        fcntl.flock(f, fcntl.LOCK_SH)
        return f

    def idle_lock(self):
        """The lock that each window holds while it runs, taken whole; None while one runs."""
        self.home.mkdir(parents=True, exist_ok=True)
        return try_lock_exclusive(self.running_path)


class WindowRun(Run):
    """kavrolt.exe's window, through the box relay, in the window's prefix.
    The relay answers nothing: every box waits for the person."""

    def __init__(self, home, options, job):
        super().__init__(WindowPrefix(home), options, job)
        self.holding = None
        self.drive_c = self.prefix.path / "drive_c"

    def __enter__(self):
        self.prefix.ensure()
        self.holding = self.prefix.hold_running()  # --clean-up --all leaves a running window's prefix
        self.env = wine_env(self.prefix.path, headless=False)
        # This run's own files: two windows may run at once in the prefix.
        self.folder = self.prefix.path / "kavrolt-window-runs" / str(os.getpid())
        self.folder.mkdir(parents=True, exist_ok=True)
        return self

    def start(self, command_line):
        say(f"the window's drive C: is {self.drive_c}; what you copy there stays "
            "(until kavrolt --clean-up --all)")
        self.started = True
        self.job.pairs.append((f"C:\\{PROGRAM_FOLDER}", str(self.drive_c / PROGRAM_FOLDER)))
        self.boxes = self.folder / "boxes.txt"
        open(self.boxes, "wb").close()
        env = dict(self.env, KAVROLT_COMMAND_LINE=command_line,
                   KAVROLT_RELAY_OUTPUT="Z:" + str(self.boxes).replace("/", "\\"))
        self.wine_log = open(self.folder / "wine.log", "wb")
        relay = self.drive_c / RELAY_FOLDER / "boxrelay.exe"
        self.relay = subprocess.Popen(["wine", str(relay)], env=env, stdin=subprocess.DEVNULL,
                                      stdout=self.wine_log, stderr=self.wine_log,
                                      preexec_fn=die_with_parent, start_new_session=True)
        sys.stderr.flush()

    def __exit__(self, exc_type, *exc):
        if self.relay is not None and self.relay.poll() is None:
            self.relay.terminate()
            try:
                self.relay.wait(10)
            except subprocess.TimeoutExpired:
                self.relay.kill()
        if getattr(self, "wine_log", None):
            self.wine_log.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        try:
            self.folder.parent.rmdir()
        except OSError:
            pass
        if self.holding:
            self.holding.close()
            self.holding = None
        self.end_wine_when_last()
        return False

    def end_wine_when_last(self):
        """When no other window runs, the prefix's wineserver and Wine's
        services end now, not a while after: nothing of the run stays."""
        last = self.prefix.idle_lock()
        if last is None:
            return
        try:
            try:
                subprocess.run(["wineserver", "-k"], env=self.env, timeout=30, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            except (OSError, subprocess.SubprocessError):
                pass
            kill_all([pid for pid in processes_of(self.prefix.path) if program_of(pid) != "kavrolt-isofs"])
            try:
                remove_server_dirs(server_dirs(self.prefix.path))
            except OSError:
                pass
        finally:
            last.close()
