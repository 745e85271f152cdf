"""Fixtures of the Linux command's tests: the release installed with its
install.sh into a throwaway prefix, and an ordinary user made for the session
(when the tests run as root) with a throwaway home, whose kavrolt Wine prefix
is made once per session. No display: the runs are headless.

Every run has a time-out; whatever a test leaves is ended by pid and removed
at teardown."""

import os
import pwd
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tests" / "wine"))
sys.path.insert(0, str(REPO / "linux"))

from expected_texts import USAGE  # noqa: E402
from kavrolt_linux import wine  # noqa: E402
from kavrolt_linux.wine import KEEPER_NAME, SESSION_PROGRAMS, program_of  # noqa: E402

USAGE_LF = USAGE.replace("\r\n", "\n")
RUN_TIMEOUT = 180


def build_dir(variable: str, default: str) -> Path:
    return Path(os.environ.get(variable, REPO / "build" / default)).resolve()


class TestUser:
    """The user the command runs as: one made for the session when the tests
    run as root, else the tests' own."""

    def __init__(self, base: Path):
        self.made = None
        if os.getuid() == 0:
            self.made = f"kvt{os.getpid()}"
            subprocess.run(["useradd", "-M", "-d", str(base / "user" / "home"), "-s", "/bin/sh", self.made], check=True,
                           capture_output=True, timeout=60)
            entry = pwd.getpwnam(self.made)
            # Debian gives /dev/fuse to everyone; a container may not.
            if stat.S_IMODE(os.stat("/dev/fuse").st_mode) & 0o006 != 0o006:
                os.chmod("/dev/fuse", 0o666)
        else:
            entry = pwd.getpwuid(os.getuid())
        self.uid, self.gid = entry.pw_uid, entry.pw_gid

    def popen_options(self) -> dict:
        return dict(user=self.uid, group=self.gid, extra_groups=[]) if self.made else {}

    def own(self, *paths: Path) -> None:
        """Gives what the test made to the user."""
        if not self.made:
            return
        for path in paths:
            os.lchown(path, self.uid, self.gid)
            if path.is_dir() and not path.is_symlink():
                for root, dirs, files in os.walk(path):
                    for name in dirs + files:
                        os.lchown(os.path.join(root, name), self.uid, self.gid)

    def remove(self) -> None:
        if self.made:
            subprocess.run(["userdel", self.made], capture_output=True, timeout=60)


@pytest.fixture(scope="session")
def base():
    """A folder that the test user can reach (pytest's own are private to us)."""
    folder = Path(tempfile.mkdtemp(prefix="kavrolt-linux-tests-"))
    folder.chmod(0o755)
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="session")
def test_user(base):
    made = TestUser(base)
    yield made
    made.remove()


@pytest.fixture(scope="session")
def public(base):
    """Fixtures' images: readable by the test user."""
    folder = base / "fixtures"
    folder.mkdir()
    counter = iter(range(1000))

    def make(name: str) -> Path:
        path = folder / f"{name}{next(counter)}"
        path.mkdir()
        return path
    return make


@pytest.fixture(scope="session")
def release_stage(base) -> Path:
    """The Linux release's folder as scripts/release.sh packs it, from the two builds."""
    stage = base / "release" / "kavrolt-linux"
    for build in (build_dir("KAVROLT_HOST_BUILD", "host"), build_dir("KAVROLT_WIN_BUILD", "win")):
        if not (build / "cmake_install.cmake").is_file():
            pytest.fail(f"{build} is not configured: build first (scripts/build.sh)")
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(stage)], check=True,
                       capture_output=True, timeout=120)
    for name in ("linux/install.sh", "linux/README.txt", "LICENSE"):
        shutil.copy(REPO / name, stage / Path(name).name)
    return stage


@pytest.fixture(scope="session")
def installed(base, release_stage) -> Path:
    """The release installed with its install.sh."""
    prefix = base / "install"
    subprocess.run([str(release_stage / "install.sh"), str(prefix)], check=True, capture_output=True, timeout=120)
    return prefix


class Home:
    """A user's home with kavrolt's data folder in it, and the command to run there."""

    def __init__(self, root: Path, installed: Path, user: TestUser):
        self.root = root
        self.user = user
        self.home = root / "home"
        self.data = root / "xdg"
        self.kavrolt_data = self.data / "kavrolt"
        self.command = installed / "bin" / "kavrolt"
        self.home.mkdir(parents=True, exist_ok=True)
        user.own(self.root, self.home)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WINE", "LC_", "XDG_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # The user's own Wine prefix, which kavrolt must leave alone.
        self.own_prefix = self.home / "own wine prefix"
        # A new user's PATH: the tests' own may lead into our home.
        env.update(HOME=str(self.home), XDG_DATA_HOME=str(self.data), LANG="C.UTF-8",
                   WINEPREFIX=str(self.own_prefix), PATH="/usr/local/bin:/usr/bin:/bin")
        self.env = env
        self.procs = []

    def start(self, *args, cwd=None, **popen):
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        proc = subprocess.Popen([str(self.command), *map(str, args)], cwd=cwd or self.home, env=self.env,
                                start_new_session=True, **self.user.popen_options(), **popen)
        self.procs.append(proc)
        return proc

    def run(self, *args, cwd=None, timeout=RUN_TIMEOUT) -> subprocess.CompletedProcess:
        proc = self.start(*args, cwd=cwd)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
            raise
        return subprocess.CompletedProcess(proc.args, proc.returncode, out.decode(), err.decode())

    def winpath(self, path: Path) -> str:
        return "Z:" + str(path).replace("/", "\\")

    def own(self, *paths: Path) -> None:
        self.user.own(*paths)

    def mkdir(self, path: Path) -> Path:
        """A folder of the user's, with any parents it needs."""
        missing = [p for p in [path, *path.parents] if not p.exists()]
        path.mkdir(parents=True, exist_ok=True)
        for made in missing:
            self.own(made)
        return path

    # -- what a run may leave -------------------------------------------------

    def sessions(self) -> list:
        """The Wine prefixes of the command's sessions."""
        folder = self.kavrolt_data / "sessions"
        return sorted(p for p in folder.iterdir() if p.name.isdigit()) if folder.is_dir() else []

    def kept(self) -> list:
        """The sessions whose keeper is up, kept for the next run."""
        kept = []
        for session in self.sessions():
            try:
                pid, started = (session.parent / f"{session.name}.keeper").read_text().split()
            except (OSError, ValueError):
                continue
            if wine.start_time(pid) == started:
                kept.append(session)
        return kept

    def session_of(self, pid: int):
        return wine.prefix_of(pid)

    def wine_server_dirs(self) -> list:
        """/tmp/wine-* of the test user's (Debian's Wine makes one per prefix)."""
        return sorted(p.name for p in Path(tempfile.gettempdir()).glob("wine-*")
                      if p.lstat().st_uid == self.user.uid) if self.user.made else []

    def mounts(self) -> list:
        return wine.mounts_under(self.root)

    def processes(self) -> list:
        """Live processes whose environment names a Wine prefix in this home
        (the user's own, which all the command starts inherits, or a
        session's) or whose command line names the home."""
        return sorted(self.processes_and_prefixes())

    def processes_and_prefixes(self) -> dict:
        """processes(), each with the Wine prefix its environment names (None
        for one found by its command line), as read in one look: a process on
        its way out has neither any more a moment later."""
        found = {}
        wanted = os.fsencode(self.root)
        base = os.fsencode(self.root).rstrip(b"/") + b"/"
        for pid in wine.other_processes():
            prefix = wine.prefix_of(pid)
            if prefix is not None and (os.fsencode(prefix) + b"/").startswith(base):
                found[pid] = prefix
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if wanted in f.read():
                        found[pid] = None
            except OSError:
                continue
        return {pid: prefix for pid, prefix in found.items() if wine.is_alive(pid)}

    def stray_processes(self) -> list:
        """Processes of this home that are not a kept session's keeper,
        wineserver or Wine's own programs."""
        kept = set(self.kept())
        stray = []
        for pid, prefix in sorted(self.processes_and_prefixes().items()):
            name = program_of(pid)
            if name == KEEPER_NAME or (prefix in kept and (
                    name in SESSION_PROGRAMS or name.startswith("wineserver"))):
                continue
            stray.append(pid)
        return stray

    def left_behind(self) -> dict:
        """Everything of a run that is still there (empty when nothing is),
        waiting a little for processes that are on their way out. A session
        kept for the next run, with a keeper, its wineserver and Wine's own
        programs and nothing else, is not left behind."""
        deadline = time.monotonic() + 5
        while self.stray_processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        kept = self.kept()
        left = {"sessions": [s.name for s in self.sessions() if s not in kept], "mounts": self.mounts(),
                "processes": {pid: program_of(pid) for pid in self.stray_processes()}}
        return {k: v for k, v in left.items() if v}

    def close(self) -> None:
        for proc in self.procs:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(10)
        wine.kill_all(self.processes())
        wine.unmount_under(self.root)
        # The wineservers' folders in /tmp go with their prefixes; a kept session's keeper was killed above.
        for prefix in [self.kavrolt_data / "prefix", self.kavrolt_data / "window", *self.sessions()]:
            try:
                wine.remove_server_dirs(wine.server_dirs(prefix))
            except OSError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture(scope="session")
def first_use(base, installed, test_user):
    """The session's home, and the first run in it (`kavrolt /?`), which makes the prefix."""
    home = Home(base / "user", installed, test_user)
    result = home.run("--windows", "/?", timeout=400)
    yield home, result
    home.close()


@pytest.fixture
def user(first_use):
    home, _ = first_use
    yield home
    for proc in home.procs:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait(10)
    home.procs.clear()
    # A test that failed half-way leaves no run for the next test to meet.
    home.run("--clean-up", timeout=60)


def tree(root: Path) -> dict:
    """Relative path -> None for a folder, the bytes for a file."""
    return {str(p.relative_to(root)): (p.read_bytes() if p.is_file() else None) for p in root.rglob("*")}


def make_image(folder: Path, files: int, file_size: int, large: int) -> Path:
    """An image of `files` small files in folders of 100, and one large file."""
    source = folder / "source"
    for n in range(files):
        sub = source / f"d{n // 100:02d}"
        sub.mkdir(parents=True, exist_ok=True)
        (sub / f"f{n:05d}.bin").write_bytes(os.urandom(file_size))
    (source / "large.bin").write_bytes(os.urandom(large))
    image = folder / "many files.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", str(image), str(source)],
                   check=True, capture_output=True, timeout=120)
    return image


SIZE = r"(?:[\d,]+ bytes?|[\d,]+\.\d [KMG]B)"
PROGRESS = re.compile(rf"kavrolt: ([\d,]+) of ([\d,]+) files, ({SIZE}) of ({SIZE})(, {SIZE}/s, [\d:]+ left)?\x1b\[K")
