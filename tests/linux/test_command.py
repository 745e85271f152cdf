"""The kavrolt command end to end: Linux paths in, kavrolt.exe under Wine in a
prefix of the command's own, headless (no display), boxes on standard error."""

import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import termios
import time
from pathlib import Path

import pytest

from conftest import PROGRESS, REPO, USAGE_LF, make_image, tree
from sample_image import make_sample_image

QUESTION = "does not exist.  You you want it to be created for you?"
ABORTED = "Operation aborted.  Please use a valid destination directory and try again\n"


@pytest.fixture(scope="module")
def sample(tmp_path_factory):
    return make_sample_image(tmp_path_factory.mktemp("sample"))


@pytest.fixture(scope="module")
def many_files(tmp_path_factory):
    """An image whose copy lasts a few seconds."""
    folder = tmp_path_factory.mktemp("many")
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
    again = home.run("/?")
    assert (again.returncode, again.stdout, again.stderr) == (0, "", USAGE_LF + "\n")
    assert home.left_behind() == {}
    assert not home.own_prefix.exists() and not (home.home / ".wine").exists()


def test_help_and_version_need_no_wine(tmp_path, installed):
    from conftest import Home
    fresh = Home(tmp_path, installed)
    help_run = fresh.run("--help")
    assert help_run.returncode == 0
    assert help_run.stdout.startswith(USAGE_LF + "\n\nThe kavrolt command runs kavrolt.exe under Wine:\n")
    for option in ("--yes", "--no", "--headless", "--clean-up", "--help", "--version"):
        assert f"\n  {option} " in help_run.stdout
    version = fresh.run("--version")
    assert (version.returncode, version.stdout) == (0, f"kavrolt {(REPO / 'VERSION').read_text().strip()}\n")
    assert not fresh.kavrolt_data.exists()


# (name, image as given, folder as given, folder made before, extra arguments, boot images, tree, stderr)
EXTRACTIONS = [
    ("relative paths with blanks", "my images/sample disc.iso", "out dir", True, [], True, True, ""),
    ("tilde, a folder beyond Windows-1252, /noboot", "~/sample.iso", "~/Выгрузка", True, ["/noboot"], False, True,
     ""),
    ("a missing folder made after --yes, a letter, /boot", "sample.iso", "Ergebnis für dich", False,
     ["--yes", "m", "/boot"], True, False, "{folder}" + QUESTION + " [Yes/No] Yes\n"),
]


@pytest.mark.parametrize("name,image,folder,made,extra,boot,copy,stderr", EXTRACTIONS,
                         ids=[e[0] for e in EXTRACTIONS])
def test_extracts_with_linux_paths(user, sample, name, image, folder, made, extra, boot, copy, stderr):
    work = user.home / "work"
    work.mkdir()
    image_path = Path(image.replace("~", str(user.home), 1)) if image.startswith("~") else work / image
    folder_path = Path(folder.replace("~", str(user.home), 1)) if folder.startswith("~") else work / folder
    image_path.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(sample.image, image_path)
    if made:
        folder_path.mkdir(parents=True)
    options = [a for a in extra if a.startswith("--")]
    rest = [a for a in extra if not a.startswith("--")]
    try:
        result = user.run(*options, image, folder, *rest, cwd=work)
        assert result.stderr == stderr.format(folder=user.winpath(folder_path))
        assert result.returncode == 0
        assert tree(folder_path) == expected(sample, boot=boot, copy=copy)
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(folder_path, ignore_errors=True)
        image_path.unlink(missing_ok=True)


# (name, arguments, exit code, standard error; {image} and {folder} are Windows paths)
REFUSALS = [
    ("missing folder, no answer given: No", ["sample.iso", "new folder"], 1,
     "{folder}" + QUESTION + " [Yes/No] No\n" + ABORTED),
    ("missing folder, --no", ["--no", "sample.iso", "new folder"], 1,
     "{folder}" + QUESTION + " [Yes/No] No\n" + ABORTED),
    ("image name not ending in .iso", ["sample.img", "out"], 1,
     "{image} isn't a valid iso image!\n" + USAGE_LF + "\n"),
    ("image not found", ["gone.iso", "out"], 1,
     "{image} cound not be found.  Please check the path/filename for mistakes.\n"),
    ("image that is no CD image", ["noise.iso", "out"], 2,
     '{image} could not be mounted: "{image}" is not a CD/DVD image (it holds no ISO 9660 or UDF file system)\n'),
    ("no folder", ["sample.iso"], 1,
     "kavrolt: give an image and a folder: kavrolt <image> <folder> (kavrolt --help)\n"),
    ("an unknown option", ["--force", "sample.iso", "out"], 1,
     "kavrolt: unknown option --force (kavrolt --help lists them)\n"),
    ("the window, with no display", [], 1,
     "kavrolt: the window needs a display; without one give an image and a folder (kavrolt --help)\n"),
    ("a name no Windows path can hold", ['say "cheese".iso', "out"], 1,
     'kavrolt: {unix}: a path with \'"\' in it cannot be handed to kavrolt.exe\n'),
]


@pytest.mark.parametrize("name,arguments,code,stderr", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_go_to_standard_error_with_the_exit_code(user, sample, name, arguments, code, stderr):
    work = user.home / "refusals"
    work.mkdir()
    try:
        shutil.copy(sample.image, work / "sample.iso")
        (work / "noise.iso").write_bytes(os.urandom(200 * 1024))
        (work / "out").mkdir()
        image = next((a for a in arguments if not a.startswith("--")), "")
        result = user.run(*arguments, cwd=work)
        assert result.stderr == stderr.format(image=user.winpath(work / image), unix=work / image,
                                              folder=user.winpath(work / "new folder"))
        assert result.returncode == code
        assert not (work / "new folder").exists()
        assert list((work / "out").iterdir()) == []
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_runs_at_once_each_do_their_own_job(user, sample):
    work = user.home / "together"
    work.mkdir()
    try:
        shutil.copy(sample.image, work / "sample.iso")
        procs = [user.start("--yes", "sample.iso", f"out{n}", "/noboot", cwd=work) for n in range(2)]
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
        result = user.run("/?")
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


def test_progress_line_on_a_terminal(user, many_files):
    image, source = many_files
    work = user.home / "progress"
    work.mkdir()
    try:
        proc, master = start_on_terminal(user, image, work / "out", "/noboot", "--yes", cwd=work)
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
        shutil.rmtree(work, ignore_errors=True)


def wait_for_files(folder: Path, count: int, proc, timeout=60) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        if folder.is_dir() and sum(len(files) for _, _, files in os.walk(folder)) >= count:
            return
        time.sleep(0.05)
    raise AssertionError(f"the copy into {folder} did not get under way")


@pytest.mark.parametrize("signum,code", [(signal.SIGINT, 130), (signal.SIGTERM, 143)], ids=["ctrl-c", "kill"])
def test_stopped_during_the_copy_leaves_nothing(user, many_files, signum, code):
    image, _ = many_files
    work = user.home / "stopped"
    (work / "out").mkdir(parents=True)
    prefix_letters = sorted(os.listdir(user.kavrolt_data / "prefix" / "dosdevices"))
    try:
        proc = user.start(image, "out", "/noboot", cwd=work)
        wait_for_files(work / "out", 100, proc)
        assert user.mounts(), "the image is mounted while it is copied"
        os.killpg(proc.pid, signum)  # as the terminal does: the command's whole process group
        _, err = proc.communicate(timeout=60)
        assert (proc.returncode, err.decode()) == (code, "kavrolt: stopped; nothing of the run is left\n")
        assert user.left_behind() == {}
        assert sorted(os.listdir(user.kavrolt_data / "prefix" / "dosdevices")) == prefix_letters
    finally:
        shutil.rmtree(work, ignore_errors=True)


@pytest.mark.parametrize("then,stderr", [
    (["--clean-up"], "kavrolt: removed what 1 run(s) left behind\n"),
    (["/?"], USAGE_LF + "\n"),
], ids=["clean-up", "next run"])
def test_what_a_hard_kill_leaves_goes_with_the_next_run_or_clean_up(user, many_files, then, stderr):
    image, _ = many_files
    work = user.home / "killed"
    (work / "out").mkdir(parents=True)
    try:
        proc = user.start(image, "out", "/noboot", cwd=work)
        wait_for_files(work / "out", 100, proc)
        os.kill(proc.pid, signal.SIGKILL)  # the command alone: no chance to clean up
        proc.wait(10)
        time.sleep(0.5)
        assert user.runs() and user.mounts(), "a hard kill leaves the run's prefix and its mount"
        result = user.run(*then)
        assert (result.returncode, result.stderr) == (0, stderr)
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)
