"""The kavrolt command end to end: Linux paths in, the job done by the
command itself, or with --windows by kavrolt.exe under Wine in a prefix of
the command's own, headless (no display), boxes on standard error. Where both
ways must give the same, the tests run them both (WAYS)."""

import fcntl
import os
import pty
import select
import shutil
import signal
import stat
import struct
import subprocess
import termios
import time
from pathlib import Path

import pytest

from conftest import PROGRESS, REPO, RUN_TIMEOUT, USAGE_LF, make_image, tree
from kavrolt_linux.wine import program_of
from sample_image import make_sample_image

QUESTION = "does not exist.  You you want it to be created for you?"
ABORTED = "Operation aborted.  Please use a valid destination directory and try again\n"
# The command's own job, and kavrolt.exe's under Wine: the options that choose them.
WAYS = {"native": [], "windows": ["--windows"]}
both_ways = pytest.mark.parametrize("way", list(WAYS))


@pytest.fixture(scope="module")
def sample(public):
    return make_sample_image(public("sample"))


@pytest.fixture(scope="module")
def many_files(public):
    """An image whose copy lasts a few seconds."""
    folder = public("many")
    image = make_image(folder, files=2000, file_size=4096, large=8 * 1024 * 1024)
    return image, tree(folder / "source")


def expected(sample, boot=True, copy=True) -> dict:
    found = {}
    if copy:
        found.update(tree(sample.tree))
    if boot:
        found.update(tree(sample.boot_images))
    return found


def test_first_use_makes_the_prefix_then_runs_quietly(first_use):
    home, first = first_use
    assert first.returncode == 0
    assert first.stderr == (f"kavrolt: making kavrolt's own Wine prefix in {home.kavrolt_data / 'prefix'} "
                            "(once; this takes a minute)\n" + USAGE_LF + "\n")
    again = home.run("--windows", "/?")
    assert (again.returncode, again.stdout, again.stderr) == (0, "", USAGE_LF + "\n")
    assert home.left_behind() == {}
    assert not home.own_prefix.exists() and not (home.home / ".wine").exists()
    # The window's Desktop and Documents are the user's, not folders of a session that goes after the run.
    users = home.kavrolt_data / "prefix" / "drive_c" / "users"
    for name in ("Desktop", "Documents"):
        folder, = [p for p in users.glob(f"*/{name}") if p.parent.name != "Public"]
        target = Path(os.path.realpath(folder))
        assert target.is_relative_to(home.home) and not target.is_relative_to(home.kavrolt_data), name


@pytest.fixture
def fresh(base, installed, test_user):
    """A home where kavrolt has never run."""
    from conftest import Home
    home = Home(base / f"fresh{time.monotonic_ns()}", installed, test_user)
    yield home
    home.close()


def test_ctrl_c_during_the_first_use_leaves_nothing(fresh):
    tmp_before = fresh.wine_server_dirs()
    proc = fresh.start("--windows", "/?")
    deadline = time.monotonic() + 120
    while not any(program_of(p).startswith("wineserver") for p in fresh.processes()):
        assert proc.poll() is None and time.monotonic() < deadline, "the prefix was not being made"
        time.sleep(0.05)
    time.sleep(1)
    os.killpg(proc.pid, signal.SIGINT)
    _, err = proc.communicate(timeout=60)
    assert (proc.returncode, err.decode()) == (
        130, f"kavrolt: making kavrolt's own Wine prefix in {fresh.kavrolt_data / 'prefix'} "
             "(once; this takes a minute)\nkavrolt: stopped; nothing of the run is left\n")
    assert (fresh.processes(), fresh.mounts(), fresh.wine_server_dirs()) == ([], [], tmp_before)
    assert sorted(os.listdir(fresh.kavrolt_data)) == ["prefix.lock"]


def test_help_and_version_need_no_wine(fresh):
    help_run = fresh.run("--help")
    assert help_run.returncode == 0
    # The command's own usage in Linux terms first, the program's text last.
    assert help_run.stdout.startswith("Usage: kavrolt [options] <image> <folder> [<drive letter>|*] [/boot|/noboot]\n")
    assert help_run.stdout.endswith("\n\nThe program's own usage text (kavrolt.exe /?), in Windows terms:\n\n"
                                    + USAGE_LF + "\n")
    for option in ("--yes", "--no", "--only <path>", "--list", "-q", "-v", "--windows", "--headless", "--clean-up",
                   "--clean-up --all", "--help", "--version"):
        assert f"\n  {option}" in help_run.stdout, option
    version = fresh.run("--version")
    assert (version.returncode, version.stdout) == (0, f"kavrolt {(REPO / 'VERSION').read_text().strip()}\n")
    assert not fresh.kavrolt_data.exists()


# (name, arguments, exit code, standard error; {work} is the folder the command runs in)
REFUSED_BEFORE_WINE = [
    ("a file that is no CD image", ["noise.img", "new folder"], 2,
     '{work}/noise.img could not be mounted: "{work}/noise.img" is not a CD/DVD image '
     "(it holds no ISO 9660 or UDF file system)\n"),
    ("an empty file", ["empty.iso", "new folder"], 2,
     '{work}/empty.iso could not be mounted: "{work}/empty.iso" is empty, not a CD/DVD image\n'),
    ("an image that is not there", ["gone.iso", "new folder"], 1,
     "{work}/gone.iso cound not be found.  Please check the path/filename for mistakes.\n"),
    ("a folder as the image", ["folder", "new folder"], 1,
     "{work}/folder cound not be found.  Please check the path/filename for mistakes.\n"),
    ("no folder", ["noise.img"], 1,
     "kavrolt: give an image and a folder: kavrolt <image> <folder> (kavrolt --help)\n"),
    ("an unknown option", ["--force", "noise.img", "new folder"], 1,
     "kavrolt: unknown option --force (kavrolt --help lists them)\n"),
    ("the window, with no display", [], 1,
     "kavrolt: the window needs a display; without one give an image and a folder (kavrolt --help)\n"),
]


@both_ways
@pytest.mark.parametrize("name,arguments,code,stderr", REFUSED_BEFORE_WINE, ids=[r[0] for r in REFUSED_BEFORE_WINE])
def test_refused_before_anything_is_made(fresh, way, name, arguments, code, stderr):
    work = fresh.mkdir(fresh.home / "work")
    (work / "noise.img").write_bytes(os.urandom(200 * 1024))
    (work / "empty.iso").write_bytes(b"")
    (work / "folder").mkdir()
    fresh.own(work)
    result = fresh.run(*WAYS[way], *arguments, cwd=work)
    assert (result.returncode, result.stderr) == (code, stderr.format(work=work))
    assert not (work / "new folder").exists()
    assert not fresh.kavrolt_data.exists() and fresh.left_behind() == {}


# (name, image as given, folder as given, folder made before, extra arguments, boot images, tree, stderr;
#  {folder} is the folder's Linux path)
MADE = "{folder}" + QUESTION + " [Yes/No] Yes\n"
EXTRACTIONS = [
    ("the README's first example: a missing folder is made", "~/images/disc.iso", "~/extracted", False, [], True,
     True, MADE),
    ("relative paths with blanks", "my images/sample disc.iso", "out dir", True, [], True, True, ""),
    ("tilde, a folder beyond Windows-1252, /noboot", "~/sample.iso", "~/Выгрузка", True, ["/noboot"], False, True,
     ""),
    ("a missing folder beyond Windows-1252", "sample.iso", "Новая папка", False, ["/noboot"], False, True, MADE),
    ("an image named .img, --yes, a letter, /boot", "grub-rescue-usb.img", "Ergebnis für dich", False,
     ["--yes", "m", "/boot"], True, False, MADE),
    ("an image without an extension", "disc", "out", True, ["/noboot"], False, True, ""),
    ("an image name no Windows path can hold", 'say "cheese" *.iso', "out", True, ["/noboot"], False, True, ""),
    ("a missing folder whose name Windows would cut short", "sample.iso", "out.", False, ["/noboot"], False, True,
     MADE),
    ("a folder with a device's name", "sample.iso", "aux", True, ["/noboot"], False, True, ""),
    ("a missing folder two levels deep is made as mkdir -p does", "sample.iso", "two/levels", False, [], True, True,
     MADE),
]


@both_ways
@pytest.mark.parametrize("name,image,folder,made,extra,boot,copy,stderr", EXTRACTIONS,
                         ids=[e[0] for e in EXTRACTIONS])
def test_extracts_with_linux_paths(user, sample, way, name, image, folder, made, extra, boot, copy, stderr):
    work = user.mkdir(user.home / "work")
    image_path = Path(image.replace("~", str(user.home), 1)) if image.startswith("~") else work / image
    folder_path = Path(folder.replace("~", str(user.home), 1)) if folder.startswith("~") else work / folder
    user.mkdir(image_path.parent)
    shutil.copy(sample.image, image_path)
    user.own(image_path)
    if made:
        user.mkdir(folder_path)
    options = [a for a in extra if a.startswith("--")]
    rest = [a for a in extra if not a.startswith("--")]
    try:
        result = user.run(*WAYS[way], *options, image, folder, *rest, cwd=work)
        assert result.stderr == stderr.format(folder=folder_path)
        assert result.returncode == 0
        assert tree(folder_path) == expected(sample, boot=boot, copy=copy)
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(folder_path, ignore_errors=True)
        image_path.unlink(missing_ok=True)


# (name, arguments, exit code, standard error; {folder} is the missing folder's Linux path)
REFUSALS = [
    ("--no keeps a missing folder from being made", ["--no", "sample.iso", "new folder"], 1,
     "{folder}" + QUESTION + " [Yes/No] No\n" + ABORTED),
    ("--no, a folder beyond Windows-1252", ["--no", "sample.iso", "Новая"], 1,
     "{folder}" + QUESTION + " [Yes/No] No\n" + ABORTED),
    ("a folder inside a file", ["sample.iso", "sample.iso/new folder"], 1,
     "{folder}" + QUESTION + " [Yes/No] Yes\n{folder} could not be created, either create it manually or use "
     "another destination directory\n"),
]


@both_ways
@pytest.mark.parametrize("name,arguments,code,stderr", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_go_to_standard_error_with_the_exit_code(user, sample, way, name, arguments, code, stderr):
    work = user.mkdir(user.home / "refusals")
    try:
        shutil.copy(sample.image, work / "sample.iso")
        user.own(work / "sample.iso")
        folder = work / arguments[-1]
        result = user.run(*WAYS[way], *arguments, cwd=work)
        assert result.stderr == stderr.format(folder=folder)
        assert result.returncode == code
        assert not folder.exists()
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


@both_ways
def test_a_read_only_destination_is_named_with_linux_paths(user, sample, way):
    """The report of what did not arrive, and why: the program's box, or the
    command's own list, where what could not be made is named with its cause
    (a folder that cannot be made stands for all in it)."""
    work = user.mkdir(user.home / "read-only")
    out = user.mkdir(work / "out")
    out.chmod(0o555)
    try:
        result = user.run(*WAYS[way], sample.image, "out", "/noboot", cwd=work)
        if way == "windows":
            items = sorted((str(Path(p)) for p in tree(sample.tree)), key=str.lower)
        else:
            items = sorted((p + ": Permission denied" for p in tree(sample.tree) if "/" not in p), key=str.upper)
        more = f"and {len(items) - 10} more\n" if len(items) > 10 else ""
        shown = "".join(f"{item}\n" for item in items[:10]) + more
        assert (result.returncode, result.stderr) == (
            4, f"{len(items):,} items of the image did not arrive whole in this folder:\n{out}\n\n" + shown +
            "The destination cannot be written.\n")
        assert user.left_behind() == {}
    finally:
        out.chmod(0o755)
        shutil.rmtree(work, ignore_errors=True)


@both_ways
def test_runs_at_once_each_do_their_own_job(user, sample, way):
    work = user.mkdir(user.home / "together")
    try:
        shutil.copy(sample.image, work / "sample.iso")
        user.own(work / "sample.iso")
        procs = [user.start(*WAYS[way], "--yes", "sample.iso", f"out{n}", "/noboot", cwd=work) for n in range(2)]
        results = [p.communicate(timeout=180) for p in procs]
        assert [p.returncode for p in procs] == [0, 0], results
        for n in range(2):
            assert tree(work / f"out{n}") == expected(sample, boot=False)
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_program_in_the_prefix_is_refreshed_when_the_installed_one_changes(user, installed):
    program = installed / "lib" / "kavrolt" / "kavrolt.exe"
    copy = user.kavrolt_data / "prefix" / "drive_c" / "kavrolt" / "kavrolt.exe"
    original = program.read_bytes()
    try:
        # Bytes after the image's end: a different file that still runs.
        program.write_bytes(original + b"\0" * 512)
        result = user.run("--windows", "/?")
        assert (result.returncode, result.stderr) == (0, USAGE_LF + "\n")
        assert copy.read_bytes() == original + b"\0" * 512
    finally:
        program.write_bytes(original)


# -- a terminal, and a run that is stopped ----------------------------------------


def start_on_terminal(user, *args, cwd):
    """Starts the command with its standard error on a pseudo-terminal 200 columns wide."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    proc = user.start(*args, cwd=cwd, stderr=slave)
    os.close(slave)
    return proc, master


def read_terminal(proc, master, timeout=180) -> bytes:
    output = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the other side is closed
                break
            if not chunk:
                break
            output += chunk
        elif proc.poll() is not None:
            break
    os.close(master)
    proc.wait(10)
    return output


@both_ways
def test_progress_line_on_a_terminal(user, many_files, way):
    image, source = many_files
    work = user.mkdir(user.home / "progress")
    if way == "native":
        user.env["KAVROLT_TEST_FILE_DELAY_MS"] = "8"  # a run that lasts a few seconds
    try:
        proc, master = start_on_terminal(user, *WAYS[way], image, work / "out", "/noboot", "--yes", cwd=work)
        output = read_terminal(proc, master).decode()
        assert proc.returncode == 0, output
        lines = output.split("\r")
        updates = [PROGRESS.fullmatch(line) for line in lines if line.startswith("kavrolt: ") and "files" in line]
        assert len(updates) >= 3 and all(updates), lines[:5]
        files_total = sum(1 for v in source.values() if v is not None)
        assert {u.group(2) for u in updates} == {f"{files_total:,}"}
        done = [int(u.group(1).replace(",", "")) for u in updates]
        assert done == sorted(done)
        assert any(u.group(5) for u in updates)  # rate and time left, once there is a rate
        # The line is cleared at the end, and nothing follows it.
        assert output.endswith("\r\x1b[K")
        assert tree(work / "out") == source
        assert user.left_behind() == {}
    finally:
        user.env.pop("KAVROLT_TEST_FILE_DELAY_MS", None)
        shutil.rmtree(work, ignore_errors=True)


def wait_for_files(folder: Path, count: int, proc, timeout=60) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        if folder.is_dir() and sum(len(files) for _, _, files in os.walk(folder)) >= count:
            return
        time.sleep(0.05)
    raise AssertionError(f"the copy into {folder} did not get under way")


@both_ways
@pytest.mark.parametrize("signum,code", [(signal.SIGINT, 130), (signal.SIGTERM, 143)], ids=["ctrl-c", "kill"])
def test_stopped_during_the_copy_leaves_nothing_but_the_partial_copy(user, many_files, way, signum, code):
    image, source = many_files
    work = user.home / "stopped"
    user.mkdir(work / "out")
    prefix_letters = sorted(os.listdir(user.kavrolt_data / "prefix" / "dosdevices"))
    tmp_before = set(user.wine_server_dirs())
    user.env["KAVROLT_TEST_FILE_DELAY_MS"] = "10"
    try:
        proc = user.start(*WAYS[way], image, "out", "/noboot", cwd=work)
        wait_for_files(work / "out", 100, proc)
        assert way == "native" or user.mounts(), "the image is mounted while it is copied"
        os.killpg(proc.pid, signum)  # as the terminal does: the command's whole process group
        _, err = proc.communicate(timeout=60)
        # What the destination holds is counted after the run has ended.
        whole = sum(1 for rel, data in source.items() if data is not None and (work / "out" / rel).is_file()
                    and (work / "out" / rel).stat().st_size == len(data))
        short = sum(1 for rel, data in source.items() if data is not None and (work / "out" / rel).is_file()
                    and (work / "out" / rel).stat().st_size != len(data))
        files = sum(1 for data in source.values() if data is not None)
        assert (proc.returncode, err.decode()) == (
            code, f"kavrolt: stopped; {work / 'out'} holds a partial copy: {whole:,} of the image's {files:,} files"
            + (f", and {short:,} cut short" if short else "") + "; nothing else of the run is left\n")
        assert 100 <= whole < files
        # What arrived whole has its modes and times, as after a whole run.
        arrived = [rel for rel, data in source.items() if data is not None and (work / "out" / rel).is_file()
                   and (work / "out" / rel).stat().st_size == len(data)]
        assert {stat.S_IMODE((work / "out" / rel).stat().st_mode) for rel in arrived} == {0o644}
        assert user.left_behind() == {}
        assert set(user.wine_server_dirs()) <= tmp_before
        assert sorted(os.listdir(user.kavrolt_data / "prefix" / "dosdevices")) == prefix_letters
    finally:
        user.env.pop("KAVROLT_TEST_FILE_DELAY_MS", None)
        shutil.rmtree(work, ignore_errors=True)


def test_a_hard_kill_leaves_nothing_within_10_s(user, many_files):
    image, _ = many_files
    work = user.home / "killed"
    user.mkdir(work / "out")
    try:
        proc = user.start("--windows", image, "out", "/noboot", cwd=work)
        wait_for_files(work / "out", 100, proc)
        session = next(s for s in user.sessions() if user.mounts() and str(s) in user.mounts()[0])
        tmp_dir = (session / "wineserver").read_text().strip() if user.user.made else None
        os.kill(proc.pid, signal.SIGKILL)  # the command alone: no chance to clean up
        proc.wait(10)
        deadline = time.monotonic() + 10
        while (user.mounts() or session.exists() or any(user.session_of(p) == session for p in user.processes())) \
                and time.monotonic() < deadline:
            time.sleep(0.1)
        assert user.mounts() == [] and not session.exists()
        assert [p for p in user.processes() if user.session_of(p) == session] == []
        assert tmp_dir not in user.wine_server_dirs()
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_a_hard_kill_of_the_commands_own_job_leaves_only_what_arrived(user, many_files):
    """The job is one process, the command's own: killed, it leaves no other."""
    image, source = many_files
    work = user.home / "killed-native"
    user.mkdir(work / "out")
    user.env["KAVROLT_TEST_FILE_DELAY_MS"] = "10"
    try:
        proc = user.start(image, "out", "/noboot", cwd=work)
        wait_for_files(work / "out", 100, proc)
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(10)
        assert user.left_behind() == {}
        arrived = [p for p in (work / "out").rglob("*") if p.is_file()]
        assert arrived and all(p.name.endswith(".bin") for p in arrived)
    finally:
        user.env.pop("KAVROLT_TEST_FILE_DELAY_MS", None)
        shutil.rmtree(work, ignore_errors=True)


def test_a_kept_session_ends_by_itself_and_tmp_is_as_before(user, sample):
    """The session a run keeps for the next one goes after its time, and with
    it the wineserver's folder in /tmp; until it has gone it is its keeper's,
    also while its programs are on their way out."""
    work = user.mkdir(user.home / "kept")
    deadline = time.monotonic() + 40  # the sessions of earlier tests end first
    while (user.sessions() or user.processes()) and time.monotonic() < deadline:
        time.sleep(0.2)
    tmp_before = user.wine_server_dirs()
    user.env["KAVROLT_KEEP_SECONDS"] = "2"
    try:
        for n in range(2):
            result = user.run("--windows", sample.image, f"out{n}", "/noboot", cwd=work)
            assert (result.returncode, result.stderr) == (0, f"{work / f'out{n}'}{QUESTION} [Yes/No] Yes\n")
            assert len(user.kept()) == 1, "the run keeps its session, and the second run takes it again"
            assert user.left_behind() == {}
        deadline = time.monotonic() + 10
        while (user.sessions() or user.processes()) and time.monotonic() < deadline:
            stray = user.stray_processes()
            assert stray == [], {pid: program_of(pid) for pid in stray}
        assert (user.sessions(), user.processes()) == ([], [])
        assert user.wine_server_dirs() == tmp_before
    finally:
        del user.env["KAVROLT_KEEP_SECONDS"]
        shutil.rmtree(work, ignore_errors=True)


def test_clean_up_all_removes_the_data_folder_unless_a_run_is_going_on(user, many_files):
    image, _ = many_files
    work = user.home / "all"
    user.mkdir(work / "out")
    try:
        proc = user.start("--windows", image, "out", "/noboot", cwd=work)
        wait_for_files(work / "out", 10, proc)
        busy = user.run("--clean-up", "--all")
        assert (busy.returncode, busy.stderr) == (
            1, "kavrolt: a run is going on: nothing is removed (try again when it has ended)\n")
        assert proc.wait(120) == 0
        done = user.run("--clean-up", "--all")
        assert (done.returncode, done.stderr) == (
            0, f"kavrolt: removed {user.kavrolt_data}, kavrolt's data folder with its Wine prefix\n")
        assert not user.kavrolt_data.exists()
        assert (user.processes(), user.mounts()) == ([], [])
        # The next run makes the prefix again.
        again = user.run("--windows", "/?", timeout=400)
        assert (again.returncode, again.stderr) == (
            0, f"kavrolt: making kavrolt's own Wine prefix in {user.kavrolt_data / 'prefix'} "
               "(once; this takes a minute)\n" + USAGE_LF + "\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


# -- modes and times ------------------------------------------------------------


@pytest.fixture(scope="module")
def dated_images(public):
    """The same tree with Rock Ridge and without: an executable, a read-only
    file, a private folder, dated folders."""
    folder = public("modes")
    src = folder / "src"
    (src / "dated" / "inner").mkdir(parents=True)
    (src / "private").mkdir()
    for rel, mode in (("exec.sh", 0o755), ("readonly.txt", 0o444), ("plain.txt", 0o664),
                      ("private/secret", 0o600), ("dated/inner/f", 0o644)):
        (src / rel).write_text(rel + "\n")
        (src / rel).chmod(mode)
    (src / "private").chmod(0o700)
    (src / "dated").chmod(0o2775)
    for rel, when in (("dated/inner/f", 981173106), ("dated/inner", 981173106), ("dated", 1015218367),
                      ("readonly.txt", 1104537600), ("", 936868149)):
        os.utime(src / rel, (when - 3600, when))
    images = {"rr.iso": ["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J"],
              "joliet.iso": ["genisoimage", "-quiet", "-J"]}
    for name, tool in images.items():
        subprocess.run(tool + ["-o", str(folder / name), str(src)], check=True, capture_output=True, timeout=120)
    return folder


def modes_and_times(root: Path) -> dict:
    found = {}
    for path in [root, *root.rglob("*")]:
        st = path.lstat()
        found[str(path.relative_to(root))] = (stat.S_ISDIR(st.st_mode), stat.S_IMODE(st.st_mode), int(st.st_mtime),
                                              int(st.st_atime))
    return found


# (name, image, umask, whether the image's modes count)
MODES = [
    ("Rock Ridge", "rr.iso", 0o022, True),
    ("Rock Ridge, umask 077", "rr.iso", 0o077, True),
    ("Joliet without Rock Ridge, umask 027", "joliet.iso", 0o027, False),
]


@both_ways
@pytest.mark.parametrize("name,image,umask,rock_ridge", MODES, ids=[m[0] for m in MODES])
def test_modes_and_times_are_the_images_as_xorriso_gives_them(user, dated_images, tmp_path, way, name, image, umask,
                                                              rock_ridge):
    oracle = tmp_path / "xorriso"
    subprocess.run(["xorriso", "-osirrox", "on", "-indev", str(dated_images / image), "-extract", "/", str(oracle)],
                   check=True, capture_output=True, timeout=120)
    expected = {}
    for rel, (folder, mode, mtime, atime) in modes_and_times(oracle).items():
        if not rock_ridge:
            mode = (0o755 if folder else 0o644) & ~umask
        # Files writable and folders usable by their owner; no set-ID bits.
        mode = mode & 0o777 | (0o700 if folder else 0o200)
        expected[rel] = (folder, mode, mtime, atime)
    work = user.mkdir(user.home / "modes")
    try:
        # Twice: a second copy over the first gets the same.
        for _ in range(2):
            proc = user.start(*WAYS[way], dated_images / image, "out", "/noboot", cwd=work, umask=umask)
            _, err = proc.communicate(timeout=RUN_TIMEOUT)
            assert proc.returncode == 0, err
            got = modes_and_times(work / "out")
            # A folder's access time is that of its last listing.
            assert {k: v[:3] for k, v in got.items()} == {k: v[:3] for k, v in expected.items()}
            assert {k: v for k, v in got.items() if not v[0]} == {k: v for k, v in expected.items() if not v[0]}
        assert user.left_behind() == {}
    finally:
        for path in [work, *work.rglob("*")]:
            if path.is_dir():
                path.chmod(0o755)
        shutil.rmtree(work, ignore_errors=True)


@both_ways
def test_a_file_that_is_not_the_users(user, dated_images, way):
    """A file of the image's name and size that is not the user's: the
    Windows copy cannot replace it, and its mode cannot be changed; the
    command's own job replaces it, as it may in the user's folder."""
    work = user.mkdir(user.home / "not-mine")
    out = user.mkdir(work / "out")
    try:
        (out / "plain.txt").write_text("plain.txt\n")  # root's, as the image's file
        os.chown(out / "plain.txt", 0, 0) if os.getuid() == 0 else pytest.skip("needs a file of another user")
        result = user.run(*WAYS[way], dated_images / "rr.iso", "out", "/noboot", cwd=work)
        if way == "native":
            assert (result.returncode, result.stderr) == (0, "")
            assert (out / "plain.txt").stat().st_uid == user.user.uid
        else:
            assert (result.returncode, result.stderr) == (
                4, f"kavrolt: the modes and times of 1 of the copy's items in {out} could not be set: "
                   "plain.txt: Operation not permitted\n")
        assert (out / "exec.sh").stat().st_mode & 0o777 == 0o755
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)
