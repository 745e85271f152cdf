"""The Wine test bed: a private X server per pytest process, a throwaway Wine
prefix and wineserver per test (a cheap copy of a template prefix made once per
build directory), and the UI driver that reads and answers the program's
windows.

Every external command has a time-out, and everything started here is ended
by its process id at teardown, also when a test fails.
"""

from __future__ import annotations

import dataclasses
import fcntl
import json
import os
import queue
import re
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path, PureWindowsPath
from typing import Iterable, Optional, Sequence, Union

REPO = Path(__file__).resolve().parents[2]
# The Wine helpers of the command, which the bed shares.
sys.path.insert(0, str(REPO / "linux"))

from kavrolt_linux import wine  # noqa: E402
from kavrolt_linux.wine import DLL_OVERRIDES, die_with_parent, kill_all  # noqa: E402
# The tests' residue checks take the listing from here.
from kavrolt_linux.wine import mounts_under  # noqa: E402,F401

TEMPLATE_TIMEOUT = 240

# Registry settings of the template (key, name, type, value).
# - With no window manager on the X server, Wine waits 2 s for one at every
#   window that hides (a message box that closes, a program that ends)
#   unless its windows are unmanaged.
# - A program that crashes ends at once, its backtrace in its stderr, instead
#   of waiting in Wine's crash dialog.
TEMPLATE_SETTINGS = [
    ("HKCU\\Software\\Wine\\X11 Driver", "Managed", "REG_SZ", "N"),
    ("HKCU\\Software\\Wine\\WineDbg", "ShowCrashDialog", "REG_DWORD", "0"),
]
TEARDOWN_TIMEOUT = 15
# Where a copy of the template shares Wine's program images and tables with
# it (wine.LINKED_SUFFIXES); a test's own programs are copies of its own.
LINKED_FOLDERS = ("drive_c/windows/",)

Argv = Union[str, Sequence[Union[str, os.PathLike]]]


def _kill(proc: subprocess.Popen, grace: float = 2.0) -> None:
    if proc.poll() is not None:
        return
    try:
        proc.terminate()
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            pass
    except ProcessLookupError:
        pass


class WineBedError(RuntimeError):
    pass


class WineTimeout(subprocess.TimeoutExpired):
    """A Wine program that did not end in time; the message lists what was on screen."""

    def __init__(self, cmd, timeout, output=None, stderr=None, screen: str = ""):
        super().__init__(cmd, timeout, output, stderr)
        self.screen = screen

    def __str__(self) -> str:
        text = super().__str__()
        return f"{text}\n{self.screen}" if self.screen else text


# ---------------------------------------------------------------------------
# X server


class Xvfb:
    """One virtual X server; the display number is picked by the server."""

    def __init__(self, timeout: float = 20):
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                # -noreset: the server would otherwise reset each time its last client goes, refusing
                # the next one for that moment and forgetting the root's properties (the window manager's).
                ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                pass_fds=(write_end,),
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
                preexec_fn=die_with_parent,
            )
        finally:
            os.close(write_end)
        try:
            number = b""
            deadline = time.monotonic() + timeout
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise WineBedError("Xvfb did not report its display in time")
                chunk = os.read(read_end, 32)
                if not chunk:
                    raise WineBedError("Xvfb ended before reporting its display")
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()

    def stop(self) -> None:
        _kill(self.proc)


# ---------------------------------------------------------------------------
# Template prefix


def isofs_server(bins: Path) -> Path:
    """kavrolt-isofs of the host build next to the Windows build (or KAVROLT_ISOFS)."""
    return Path(os.environ.get("KAVROLT_ISOFS") or Path(bins).parent / "host" / "tools" / "isofs" / "kavrolt-isofs")


def base_env(display: str, arch: str = "win32") -> dict:
    """The environment for every Wine command: inherited Wine settings are dropped."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WINE", "LC_")) and k != "WAYLAND_DISPLAY"}
    env.update(
        WINEARCH=arch,
        WINEDLLOVERRIDES=DLL_OVERRIDES,
        WINEDEBUG=os.environ.get("KAVROLT_WINEDEBUG", "-all"),
        DISPLAY=display,
        LANG="C.UTF-8",
    )
    return env


def _wine_stamp(arch: str) -> str:
    version = subprocess.run(["wine", "--version"], capture_output=True, text=True, timeout=30).stdout.strip()
    parts = [version, "arch=" + arch, "overrides=" + DLL_OVERRIDES, "lang=C.UTF-8", repr(TEMPLATE_SETTINGS)]
    for inf in ("/usr/share/wine/wine.inf", "/usr/lib/wine/wine.inf"):
        if os.path.exists(inf):
            parts.append(f"{inf}={os.stat(inf).st_mtime_ns}")
    return "\n".join(parts) + "\n"


def _wait_wineserver_gone(env: dict, timeout: float) -> None:
    subprocess.run(["wineserver", "-w"], env=env, timeout=timeout, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Template:
    """The prefix every test copies, made once per build directory: a 32-bit
    Windows, or (arch "win64") a 64-bit one, for the tests that need it."""

    STAMP = "kavrolt-template.stamp"
    MANIFEST = "kavrolt-template.manifest"

    def __init__(self, cache: Path, display: str, arch: str = "win32"):
        self.cache = cache
        self.arch = arch
        name = "template" if arch == "win32" else "template-" + arch
        self.path = cache / name
        self.lock_path = cache / (name + ".lock")
        self.work = cache / (name + ".new")
        self.display = display
        self.stamp = _wine_stamp(arch)
        cache.mkdir(parents=True, exist_ok=True)

    def _lock(self, mode: int):
        f = open(self.lock_path, "a+")
        fcntl.flock(f, mode)
        return f

    def _valid(self, stamp: str) -> bool:
        try:
            return (self.path / self.STAMP).read_text() == stamp and (self.path / self.MANIFEST).is_file()
        except OSError:
            return False

    def ensure(self) -> None:
        """Makes the template unless it is there for this Wine (cheap when it is)."""
        stamp = self.stamp
        with self._lock(fcntl.LOCK_SH):
            if self._valid(stamp):
                return
        with self._lock(fcntl.LOCK_EX):
            if not self._valid(stamp):
                self._build(stamp)

    def _build(self, stamp: str) -> None:
        shutil.rmtree(self.path, ignore_errors=True)
        work = self.work
        shutil.rmtree(work, ignore_errors=True)
        env = base_env(self.display, self.arch)
        env["WINEPREFIX"] = str(work)
        try:
            subprocess.run(["wineboot", "-i"], env=env, timeout=TEMPLATE_TIMEOUT, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for key, name, kind, value in TEMPLATE_SETTINGS:
                subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f"], env=env,
                               timeout=60, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            subprocess.run(["wineboot", "--shutdown"], env=env, timeout=60, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _wait_wineserver_gone(env, 60)
        except BaseException:
            subprocess.run(["wineserver", "-k"], env=env, timeout=TEARDOWN_TIMEOUT)
            kill_all(wine.processes_of(work))
            raise
        # Tests get shell folders of their own, not the user's.
        wine.settle_made_prefix(work, own_shell_folders=True)
        manifest = {}
        for root, _dirs, files in os.walk(work):
            for name in files:
                full = os.path.join(root, name)
                rel = os.path.relpath(full, work)
                if wine.is_linked(rel, LINKED_FOLDERS) and not os.path.islink(full):
                    st = os.stat(full)
                    manifest[rel] = [st.st_size, st.st_mtime_ns]
        (work / self.MANIFEST).write_text(json.dumps(manifest))
        (work / self.STAMP).write_text(stamp)
        os.rename(work, self.path)

    def clone(self, dest: Path) -> None:
        """Copies the template into the empty folder dest (hard links where safe)."""
        with self._lock(fcntl.LOCK_SH):
            wine.clone_prefix(self.path, dest, LINKED_FOLDERS, left_out={self.STAMP, self.MANIFEST})

    def changed_files(self) -> list[str]:
        """Shared files whose content changed since the template was made."""
        with self._lock(fcntl.LOCK_SH):
            try:
                manifest = json.loads((self.path / self.MANIFEST).read_text())
            except OSError:
                return []  # being remade
            changed = []
            for rel, (size, mtime) in manifest.items():
                try:
                    st = os.stat(self.path / rel)
                except OSError:
                    changed.append(rel)
                    continue
                if st.st_size != size or st.st_mtime_ns != mtime:
                    changed.append(rel)
            return changed

    def invalidate(self) -> None:
        with self._lock(fcntl.LOCK_EX):
            (self.path / self.STAMP).unlink(missing_ok=True)


# ---------------------------------------------------------------------------
# The bed and its per-test sessions


class WineBed:
    """Per pytest process: the X server and the template prefix."""

    def __init__(self, bins: Path):
        self.bins = bins
        self.cache = bins / "winebed"
        self.runs = self.cache / "runs"
        self.runs.mkdir(parents=True, exist_ok=True)
        self._remove_stale_runs()
        self.xvfb = Xvfb()
        try:
            self.template = Template(self.cache, self.xvfb.display)
            self.template.ensure()
        except BaseException:
            self.xvfb.stop()
            raise
        self._template64: Optional[Template] = None

    def template_for(self, arch: str) -> Template:
        """The 32-bit template, or the 64-bit one, made on first use."""
        if arch == "win32":
            return self.template
        if self._template64 is None:
            self._template64 = Template(self.cache, self.xvfb.display, arch)
        return self._template64

    def _remove_stale_runs(self) -> None:
        """Prefixes left by test processes that were killed: no session holds
        their lock. One without a lock is being made right now."""
        wine.remove_stale_runs(self.runs, WineSession.LOCK)

    def session(self, name: str, arch: str = "win32") -> "WineSession":
        return WineSession(self, name, arch)

    def close(self) -> None:
        self.xvfb.stop()


class WineProcess(subprocess.Popen):
    """A started Windows program. Its output is in files (stdout_path,
    stderr_path); communicate() waits and returns their texts."""

    stdout_path: Path
    stderr_path: Path

    def output(self) -> tuple[str, str]:
        return (self.stdout_path.read_text(encoding="utf-8", errors="replace"),
                self.stderr_path.read_text(encoding="utf-8", errors="replace"))

    def communicate(self, input=None, timeout=None):
        if input:
            raise ValueError("a Wine program's input cannot be written after its start")
        self.wait(timeout)
        return self.output()


class WineSession:
    """One test's Wine: its own prefix and wineserver, torn down by close()."""

    LOCK = "kavrolt-session.lock"  # held while the session lives

    def __init__(self, bed: WineBed, name: str, arch: str = "win32"):
        self.bed = bed
        self.arch = arch
        self.template = bed.template_for(arch)
        self.bins = bed.bins
        safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name)[:60]
        self.prefix = Path(tempfile.mkdtemp(prefix=safe + "-", dir=bed.runs))
        # Locked before it gets its name, so that no other bed takes it for stale.
        self._lock = open(self.prefix / (self.LOCK + ".new"), "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        os.rename(self.prefix / (self.LOCK + ".new"), self.prefix / self.LOCK)
        self.drive_c = self.prefix / "drive_c"
        self.env = base_env(bed.xvfb.display, arch)
        self.env["WINEPREFIX"] = str(self.prefix)
        # The control tool's FUSE server of an image's tree: the host build's.
        self.env["KAVROLT_ISOFS"] = str(isofs_server(self.bins))
        self._procs: list[subprocess.Popen] = []
        self._outputs = 0
        self.output_dir = self.prefix / "kavrolt-output"
        self._ui: Optional[UiDriver] = None
        self._server: Optional[subprocess.Popen] = None
        try:
            self.template.ensure()  # another test may have spoilt it
            self.template.clone(self.prefix)
            self.output_dir.mkdir()
            self._start_server()
        except BaseException:
            self.close()
            raise

    # -- wineserver -------------------------------------------------------

    def _start_server(self) -> None:
        # Persistent, so that services and the desktop stay up between the
        # test's commands; in the foreground, so that its pid is ours.
        self._server = subprocess.Popen(
            ["wineserver", "-f", "-p"], env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent,
        )
        deadline = time.monotonic() + 20
        while wine.server_socket(self.prefix) is None:
            if self._server.poll() is not None:
                raise WineBedError(f"wineserver ended at start (exit code {self._server.returncode})")
            if time.monotonic() > deadline:
                raise WineBedError("wineserver did not come up in time")
            time.sleep(0.01)

    # -- paths --------------------------------------------------------------

    def _drives(self) -> list[tuple[str, str]]:
        """(letter, unix folder) for every drive of the prefix, longest folder first."""
        dosdevices = self.prefix / "dosdevices"
        drives = []
        for entry in dosdevices.iterdir():
            name = entry.name.lower()
            if len(name) == 2 and name[1] == ":" and entry.is_symlink():
                target = os.path.normpath(os.path.join(dosdevices, os.readlink(entry)))
                drives.append((name[0].upper(), target))
        drives.sort(key=lambda d: len(d[1]), reverse=True)
        return drives

    def winpath(self, unix_path: Union[str, os.PathLike]) -> str:
        path = os.path.abspath(os.fspath(unix_path))
        for letter, folder in self._drives():
            if path == folder or path.startswith(folder.rstrip("/") + "/"):
                rest = path[len(folder):].strip("/")
                return f"{letter}:\\" + rest.replace("/", "\\")
        raise ValueError(f"{path} is on no drive of the prefix")

    def unixpath(self, win_path: str) -> Path:
        p = PureWindowsPath(win_path)
        if not p.drive or len(p.drive) != 2:
            raise ValueError(f"not a drive path: {win_path!r}")
        link = self.prefix / "dosdevices" / p.drive.lower()
        base = Path(os.path.normpath(os.path.join(link.parent, os.readlink(link))))
        return base.joinpath(*p.parts[1:])

    def install_program(self, folder: str = "C:\\kavrolt", name: str = "kavrolt.exe") -> str:
        """Copies bins/<name> into the Windows folder; returns the program's Windows path."""
        target = self.unixpath(folder)
        target.mkdir(parents=True, exist_ok=True)
        shutil.copy2(self.bins / name, target / name)
        return folder.rstrip("\\") + "\\" + name

    def unshare(self, win_path: str) -> Path:
        """Gives this prefix a copy of its own of one of Windows' files, so that
        the test may overwrite it (the files are shared with other tests)."""
        path = self.unixpath(win_path)
        if path.is_file() and path.stat().st_nlink > 1:
            private = path.with_name(path.name + ".kavrolt-unshare")
            shutil.copy2(path, private)
            os.replace(private, path)
        return path

    def map_drive(self, letter: str, folder: Union[str, os.PathLike, None] = None,
                  device: Union[str, os.PathLike, None] = None, kind: Optional[str] = None) -> str:
        """Defines drive <letter>: as a unix folder and/or a device file (what \\\\.\\X: opens).
        kind ('cdrom', 'hd', 'network', 'floppy') is recorded for Wine's drive type."""
        letter = letter.rstrip(":\\").lower()
        if len(letter) != 1 or not letter.isalpha():
            raise ValueError(f"bad drive letter {letter!r}")
        dosdevices = self.prefix / "dosdevices"
        for suffix, target in ((":", folder), ("::", device)):
            if target is None:
                continue
            link = dosdevices / (letter + suffix)
            if link.is_symlink() or link.exists():
                link.unlink()
            os.symlink(os.path.abspath(os.fspath(target)), link)
        if kind:
            self.run(["reg", "add", "HKLM\\Software\\Wine\\Drives", "/v", letter + ":", "/d", kind, "/f"],
                     timeout=60).check_returncode()
        return letter.upper() + ":"

    # -- running ------------------------------------------------------------

    def _command(self, argv: Argv, env: Optional[dict]) -> tuple[list[str], dict]:
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        if isinstance(argv, str):
            # An exact command line: the driver starts it as written.
            full_env["UIDRIVER_COMMAND_LINE"] = argv
            return ["wine", str(self.bins / "uidriver.exe"), "--run"], full_env
        return ["wine"] + [os.fspath(a) for a in argv], full_env

    def _cwd(self, cwd) -> Optional[str]:
        if cwd is None:
            return str(self.drive_c)
        cwd = os.fspath(cwd)
        if re.match(r"^[A-Za-z]:", cwd):
            return str(self.unixpath(cwd))
        return cwd

    def start(self, argv: Argv, cwd=None, env: Optional[dict] = None, stdin=subprocess.DEVNULL) -> WineProcess:
        """Starts a Windows program in the background (killed at teardown).
        argv is a list (argv[0] a Windows path or a unix path of an .exe), or one
        string: an exact Windows command line. Its output goes to files (Wine's
        background processes would hold pipes open); wait() collects it."""
        cmd, full_env = self._command(argv, env)
        self._outputs += 1
        out_path = self.output_dir / f"{self._outputs}.out"
        err_path = self.output_dir / f"{self._outputs}.err"
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            proc = WineProcess(cmd, cwd=self._cwd(cwd), env=full_env, stdin=stdin, stdout=out, stderr=err,
                               preexec_fn=die_with_parent)
        proc.stdout_path, proc.stderr_path = out_path, err_path
        self._procs.append(proc)
        return proc

    @staticmethod
    def _output(proc: "WineProcess") -> tuple[str, str]:
        return proc.output()

    def wait(self, proc: subprocess.Popen, timeout: float = 60) -> subprocess.CompletedProcess:
        """Waits for a started program; on time-out it is killed and WineTimeout raised."""
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            screen = self.describe_screen()
            _kill(proc, 1.0)
            raise WineTimeout(proc.args, timeout, *self._output(proc), screen) from None
        return subprocess.CompletedProcess(proc.args, proc.returncode, *self._output(proc))

    def run(self, argv: Argv, cwd=None, timeout: float = 60, env: Optional[dict] = None) -> subprocess.CompletedProcess:
        """Runs a Windows program to its end; returncode is its exit code."""
        return self.wait(self.start(argv, cwd=cwd, env=env), timeout)

    def run_with_boxes(self, argv: Argv, answers: Iterable[str], cwd=None, timeout: float = 60,
                       box_timeout: float = 10, env: Optional[dict] = None
                       ) -> tuple[subprocess.CompletedProcess, list["Box"]]:
        """Runs a program and answers its message boxes in the scripted order.
        Returns the finished process and the boxes seen. A box beyond the
        script fails the run (UnexpectedBox)."""
        proc = self.start(argv, cwd=cwd, env=env)
        seen: list[Box] = []
        deadline = time.monotonic() + timeout
        for answer in answers:
            box = self.ui.next_box(proc, min(box_timeout, deadline - time.monotonic()))
            if box is None:
                break
            seen.append(box)
            self.ui.press(box, answer)
        while proc.poll() is None and time.monotonic() < deadline:
            box = self.ui.next_box(proc, 0.3)
            if box is not None:
                seen.append(box)
                _kill(proc, 1.0)
                raise UnexpectedBox(seen)
        return self.wait(proc, max(deadline - time.monotonic(), 0.1)), seen

    def sc(self, *args: str, timeout: float = 60) -> subprocess.CompletedProcess:
        """Wine's service control tool."""
        return self.run(["sc", *args], timeout=timeout)

    @property
    def ui(self) -> "UiDriver":
        if self._ui is None:
            self._ui = UiDriver(self)
        return self._ui

    def describe_screen(self) -> str:
        """Best effort: the visible top-level windows and message boxes, for failure reports."""
        try:
            lines = []
            for w in self.ui.find_windows():
                line = f"  window {w.title!r} class {w.cls!r} pid {w.pid}"
                try:
                    box = self.ui._read_box(w.hwnd) if w.cls == "#32770" else None
                except UiError:
                    box = None
                if box:
                    line += f": {box}"
                lines.append(line)
            return "on screen:\n" + "\n".join(lines) if lines else "no window on screen"
        except Exception as e:  # the report must not hide the real failure
            return f"(screen unknown: {e})"

    # -- teardown -----------------------------------------------------------

    def close(self) -> None:
        errors = []
        # Every process of the prefix, its wineserver included, goes by pid:
        # quicker than "wineserver -k", which waits for a polite shutdown.
        pids = wine.processes_of(self.prefix)
        if self._server is not None and self._server.poll() is None:
            pids.append(self._server.pid)
        if kill_all(pids, timeout=5):
            errors.append("processes of the prefix did not end")
        for proc in self._procs + ([self._server] if self._server else []) + ([self._ui.proc] if self._ui else []):
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                errors.append(f"process {proc.pid} did not end")
        # A FUSE helper killed above leaves its mount behind, dead; it would
        # keep the prefix from being removed.
        wine.unmount_under(self.prefix)
        changed = self.template.changed_files()
        if changed:
            self.template.invalidate()
            errors.append("the test wrote into files shared with the template prefix (use wine.unshare first): " +
                          ", ".join(changed[:10]))
        try:
            wine.remove_server_dirs(wine.server_dirs(self.prefix))
        except OSError:
            pass
        if not os.environ.get("KAVROLT_KEEP_PREFIX"):
            shutil.rmtree(self.prefix, ignore_errors=True)
        self._lock.close()
        if errors:
            raise WineBedError("; ".join(errors))


# ---------------------------------------------------------------------------
# The UI driver


class UiError(RuntimeError):
    pass


@dataclasses.dataclass
class Box:
    """A message box as shown: compare with Box(title, text, buttons, icon)."""

    title: str
    text: str
    buttons: list
    icon: Optional[str] = None
    hwnd: int = dataclasses.field(default=0, compare=False, repr=False)
    pid: int = dataclasses.field(default=0, compare=False, repr=False)
    button_ids: list = dataclasses.field(default_factory=list, compare=False, repr=False)
    default: Optional[str] = dataclasses.field(default=None, compare=False, repr=False)

    @classmethod
    def from_json(cls, raw: dict) -> "Box":
        buttons = raw["buttons"]
        default = next((b["text"] for b in buttons if b.get("default")), None)
        return cls(raw["title"], raw["text"], [b["text"] for b in buttons], raw["icon"], raw["hwnd"], raw["pid"],
                   [b["id"] for b in buttons], default)


class UnexpectedBox(AssertionError):
    def __init__(self, seen: list):
        super().__init__("a message box beyond the scripted answers; boxes seen in order:\n" +
                         "\n".join(f"  {b}" for b in seen))
        self.seen = seen


@dataclasses.dataclass
class Window:
    hwnd: int
    pid: int
    title: str
    cls: str

    @classmethod
    def from_json(cls, raw: dict) -> "Window":
        return cls(raw["hwnd"], raw["pid"], raw["title"], raw["class"])


@dataclasses.dataclass
class Rect:
    left: int
    top: int
    right: int
    bottom: int

    @property
    def width(self) -> int:
        return self.right - self.left

    @property
    def height(self) -> int:
        return self.bottom - self.top

    @classmethod
    def from_json(cls, raw: dict) -> "Rect":
        return cls(raw["left"], raw["top"], raw["right"], raw["bottom"])


WS_TABSTOP = 0x00010000
WS_DISABLED = 0x08000000


@dataclasses.dataclass
class Control:
    """A child window; rect is relative to the parent's client area."""

    hwnd: int
    cls: str
    text: str
    id: int
    rect: Rect
    style: int
    exstyle: int
    visible: bool
    enabled: bool
    tabstop: bool
    default: bool = False  # BS_DEFPUSHBUTTON
    checked: bool = False
    items: Optional[list] = None  # combo boxes
    selected: Optional[int] = None  # combo boxes

    @property
    def label(self) -> str:
        """The text without access-key marks."""
        return re.sub(r"&(.)", r"\1", self.text)

    @classmethod
    def from_json(cls, raw: dict) -> "Control":
        return cls(raw["hwnd"], raw["class"], raw["text"], raw["id"], Rect.from_json(raw["rect"]), raw["style"],
                   raw["exstyle"], raw["visible"], raw["enabled"], raw["tabstop"], raw.get("default", False),
                   raw.get("checked", False), raw.get("items"), raw.get("selected"))


@dataclasses.dataclass
class WindowState:
    hwnd: int
    pid: int
    title: str
    cls: str
    rect: Rect
    client_rect: Rect
    client_origin: tuple
    style: int
    exstyle: int
    visible: bool
    enabled: bool
    owner: int
    foreground: bool
    children: list

    def child(self, text: Optional[str] = None, cls: Optional[str] = None, id: Optional[int] = None) -> Control:
        """The one child with that label (text without '&'), class and/or id."""
        found = [c for c in self.children
                 if (text is None or c.label == text or c.text == text)
                 and (cls is None or c.cls.lower() == cls.lower())
                 and (id is None or c.id == id)]
        if len(found) != 1:
            raise LookupError(f"{len(found)} children match text={text!r} cls={cls!r} id={id!r}")
        return found[0]

    @classmethod
    def from_json(cls, raw: dict) -> "WindowState":
        origin = raw["client_origin"]
        return cls(raw["hwnd"], raw["pid"], raw["title"], raw["class"], Rect.from_json(raw["rect"]),
                   Rect.from_json(raw["client_rect"]), (origin["x"], origin["y"]), raw["style"], raw["exstyle"],
                   raw["visible"], raw["enabled"], raw["owner"], raw["foreground"],
                   [Control.from_json(c) for c in raw["children"]])


def _hwnd(target) -> int:
    return target if isinstance(target, int) else target.hwnd


class UiDriver:
    """uidriver.exe under the test's wineserver, spoken to in JSON lines."""

    START_TIMEOUT = 60
    MARGIN = 15  # seconds on top of a request's own time-out

    def __init__(self, session: WineSession, as_user: Optional[dict] = None):
        """as_user: Popen's user, group and extra_groups for a prefix of
        another user's (Wine runs a prefix only for its owner)."""
        self.session = session
        self._next_id = 0
        self._lines: "queue.Queue[Optional[str]]" = queue.Queue()
        self.boxes_seen: list[Box] = []
        self.proc = subprocess.Popen(
            ["wine", str(session.bins / "uidriver.exe")], env=session.env, cwd=str(session.drive_c),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            encoding="ascii", errors="replace", bufsize=1, preexec_fn=die_with_parent, **(as_user or {}),
        )
        threading.Thread(target=self._read, daemon=True).start()
        try:
            self.pid = self.request("ping", wait=self.START_TIMEOUT)["pid"]
        except BaseException:
            self.close()
            raise

    def _read(self) -> None:
        for line in self.proc.stdout:
            self._lines.put(line)
        self._lines.put(None)

    def request(self, cmd: str, wait: Optional[float] = None, **args) -> dict:
        """Sends one request and returns its response; UiError when it fails."""
        self._next_id += 1
        message = dict(args, cmd=cmd, id=self._next_id)
        if wait is None:
            wait = args.get("timeout_ms", 5000) / 1000 + self.MARGIN
        try:
            self.proc.stdin.write(json.dumps(message) + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, ValueError, OSError) as e:
            raise UiError(f"uidriver is gone ({e})") from None
        deadline = time.monotonic() + wait
        while True:
            try:
                line = self._lines.get(timeout=max(deadline - time.monotonic(), 0))
            except queue.Empty:
                self.close()
                raise UiError(f"uidriver did not answer {cmd!r} within {wait:.0f} s") from None
            if line is None:
                raise UiError(f"uidriver ended while handling {cmd!r}")
            response = json.loads(line)
            if response.get("id") != self._next_id:
                continue  # the late answer to a request that timed out
            if not response.get("ok"):
                raise UiError(f"{cmd}: {response.get('error')}")
            return response

    def close(self) -> None:
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(2)
            except subprocess.TimeoutExpired:
                _kill(self.proc, 1.0)

    # -- message boxes --------------------------------------------------------

    def _wait_box_raw(self, timeout: float, pid: int = 0) -> Optional[Box]:
        raw = self.request("wait_box", timeout_ms=int(timeout * 1000), pid=pid)["box"]
        return Box.from_json(raw) if raw else None

    def _read_box(self, hwnd: int) -> Box:
        return Box.from_json(self.request("read_box", hwnd=hwnd)["box"])

    def next_box(self, proc: Optional[subprocess.Popen] = None, timeout: float = 10, pid: int = 0) -> Optional[Box]:
        """The next box, or None when none shows up in time or proc ends first
        (polled in short slices, so that a program that ends is noticed at once)."""
        deadline = time.monotonic() + max(timeout, 0)
        while True:
            box = self._wait_box_raw(min(0.25, max(deadline - time.monotonic(), 0)), pid)
            if box is not None:
                return box
            if (proc is not None and proc.poll() is not None) or time.monotonic() >= deadline:
                return None

    def _box_while_running(self, proc: subprocess.Popen, timeout: float) -> Optional[Box]:
        return self.next_box(proc, timeout)

    def wait_box(self, timeout: float = 10, pid: int = 0) -> Box:
        """The message box on screen (of the Windows process pid, if given),
        waiting for one up to timeout seconds."""
        box = self._wait_box_raw(timeout, pid)
        if box is None:
            raise AssertionError(f"no message box within {timeout} s; {self.session.describe_screen()}")
        return box

    def press(self, box: Box, button: str, timeout: float = 5) -> None:
        """Presses the box's button ('OK', 'Yes', 'No') and waits until the box closes."""
        if button not in box.buttons:
            raise AssertionError(f"the box has no button {button!r}: {box}")
        self.request("press", hwnd=box.hwnd, button=button, timeout_ms=int(timeout * 1000))
        self.boxes_seen.append(box)

    def no_box(self, within: float = 1.0, pid: int = 0) -> None:
        """Asserts that no message box shows up within the time."""
        box = self._wait_box_raw(within, pid)
        if box is not None:
            raise AssertionError(f"unexpected message box: {box}")

    def answer_boxes(self, script: Iterable[str], timeout: float = 10) -> list:
        """Answers the next boxes in order (one answer each); returns the boxes seen."""
        seen = []
        for answer in script:
            box = self.wait_box(timeout)
            seen.append(box)
            self.press(box, answer)
        return seen

    # -- windows --------------------------------------------------------------

    @staticmethod
    def _filter(title, cls, pid, visible_only) -> dict:
        f = {"visible_only": visible_only}
        if title is not None:
            f["title"] = title
        if cls is not None:
            f["class"] = cls
        if pid:
            f["pid"] = pid
        return f

    def find_windows(self, title: Optional[str] = None, cls: Optional[str] = None, pid: int = 0,
                     visible_only: bool = True) -> list:
        """Top-level windows of other processes, in Z order (topmost first)."""
        raw = self.request("find_windows", **self._filter(title, cls, pid, visible_only))["windows"]
        return [Window.from_json(w) for w in raw]

    def wait_window(self, title: Optional[str] = None, cls: Optional[str] = None, pid: int = 0,
                    timeout: float = 10, visible_only: bool = True) -> Window:
        raw = self.request("wait_window", timeout_ms=int(timeout * 1000),
                           **self._filter(title, cls, pid, visible_only))["window"]
        if raw is None:
            raise AssertionError(f"no window title={title!r} class={cls!r} within {timeout} s; "
                                 f"{self.session.describe_screen()}")
        return Window.from_json(raw)

    def wait_gone(self, window, timeout: float = 10) -> None:
        if not self.request("wait_gone", hwnd=_hwnd(window), timeout_ms=int(timeout * 1000))["gone"]:
            raise AssertionError(f"window {window} still there after {timeout} s")

    def read_window(self, window) -> WindowState:
        return WindowState.from_json(self.request("read_window", hwnd=_hwnd(window))["window"])

    def foreground(self) -> Optional[Window]:
        raw = self.request("foreground")["window"]
        return Window.from_json(raw) if raw else None

    def click(self, control) -> None:
        """BM_CLICK, posted: returns at once, also when the click opens a modal box."""
        self.request("click", hwnd=_hwnd(control))

    def set_text(self, control, text: str) -> None:
        """WM_SETTEXT (an edit control then sends EN_CHANGE to its parent)."""
        if not self.request("set_text", hwnd=_hwnd(control), text=text)["done"]:
            raise UiError(f"the window did not take the text {text!r} in time")

    def type_text(self, control, text: str) -> None:
        """Posts WM_CHAR for each character (an edit control inserts them at its caret)."""
        self.request("type", hwnd=_hwnd(control), text=text)

    def key(self, window, key: Union[str, int], alt: bool = False, via: str = "input") -> None:
        """Presses a key: a character ('M') or a virtual-key code (0x0D), with Alt
        for access keys. via='input' makes the window foreground and sends real
        input; via='post' posts the key messages to its thread's focus window."""
        args = {"key": key} if isinstance(key, str) else {"vk": key}
        self.request("key", hwnd=_hwnd(window), alt=alt, via=via, **args)

    def select_folder(self, dialog, path: str) -> None:
        """Selects a folder in the shell's folder-browse dialog (BFFM_SETSELECTION)."""
        self.request("select_folder", hwnd=_hwnd(dialog), path=path)

    def close_window(self, window) -> None:
        """Posts WM_CLOSE."""
        self.request("close", hwnd=_hwnd(window))

    def activate(self, window) -> bool:
        return self.request("activate", hwnd=_hwnd(window))["done"]

    def answers_null(self, window, timeout: float = 1.0) -> bool:
        """Whether the window's thread answers WM_NULL within the time-out (SendMessageTimeout)."""
        return self.request("null", hwnd=_hwnd(window), timeout_ms=int(timeout * 1000))["answered"]
