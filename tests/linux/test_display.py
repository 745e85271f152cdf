"""The kavrolt command with a display: the boxes show as usual and wait for
the user (the test bed's UI driver, run in the run's own prefix, answers
them), and their texts go to standard error as well; the question of a
missing folder is answered (Yes, or No after --no)."""

import shutil
import threading
import time
from pathlib import Path
from types import SimpleNamespace

import pytest

import winebed
from conftest import build_dir, make_image, tree
from kavrolt_linux.wine import program_of
from sample_image import make_sample_image
from winebed import Box

QUESTION = "does not exist.  You you want it to be created for you?"
ABORTED = "Operation aborted.  Please use a valid destination directory and try again"


class StandardError:
    """A run's standard error, read as it comes."""

    def __init__(self, proc):
        self.chunks = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, args=(proc.stderr,), daemon=True)
        self.reader.start()

    def _read(self, pipe):
        for chunk in iter(lambda: pipe.read1(4096), b""):
            with self.changed:
                self.chunks.append(chunk)
                self.changed.notify_all()

    def wait_for(self, line, timeout):
        with self.changed:
            if not self.changed.wait_for(lambda: line in b"".join(self.chunks).decode(errors="replace"), timeout):
                raise AssertionError(f"{line!r} did not reach standard error: {b''.join(self.chunks)!r}")

    def text(self):
        self.reader.join(60)
        return b"".join(self.chunks).decode()


@pytest.fixture(scope="module")
def display():
    xvfb = winebed.Xvfb()
    yield xvfb.display
    xvfb.stop()


@pytest.fixture(scope="module")
def sample(public):
    return make_sample_image(public("sample"))


def ui_of_the_run(user, proc, display, timeout=60):
    """The UI driver under the wineserver of the command's run, once there is one."""
    deadline = time.monotonic() + timeout
    # The session whose box relay is up.
    run = None
    while run is None:
        if proc.poll() is not None or time.monotonic() > deadline:
            raise AssertionError("the run did not start")
        run = next((user.session_of(pid) for pid in user.processes() if program_of(pid) == "boxrelay.exe"), None)
        time.sleep(0.05)
    env = winebed.base_env(display)
    env.update(WINEPREFIX=str(run), HOME=str(user.home), PATH=user.env["PATH"])
    session = SimpleNamespace(bins=build_dir("KAVROLT_WIN_BUILD", "win"), env=env, drive_c=run / "drive_c",
                              describe_screen=lambda: "")
    # The run's prefix is the test user's.
    return winebed.UiDriver(session, as_user=user.user.popen_options())


@pytest.fixture
def shown(user, display):
    """The user's runs show on the display; shown(proc) is the UI driver of
    a run, closed at the end."""
    drivers = []

    def ui(proc):
        drivers.append(ui_of_the_run(user, proc, display))
        return drivers[-1]

    user.env["DISPLAY"] = display
    yield ui
    for driver in drivers:
        driver.close()
    del user.env["DISPLAY"]


# (name, option, boxes shown and the button pressed, exit code, what standard error shows)
CASES = [
    ("naming the folder answers the question", [], [], 0, "{folder}" + QUESTION + " [Yes/No] Yes\n"),
    ("--no answers the question, the user the note", ["--no"], [("note", "OK")], 1,
     "{folder}" + QUESTION + " [Yes/No] No\n" + ABORTED + "\n"),
    ("--headless shows nothing", ["--headless", "--no"], [], 1,
     "{folder}" + QUESTION + " [Yes/No] No\n" + ABORTED + "\n"),
]


@pytest.mark.parametrize("name,option,boxes,code,stderr", CASES, ids=[c[0] for c in CASES])
def test_boxes_show_with_a_display(user, sample, shown, name, option, boxes, code, stderr):
    work = user.mkdir(user.home / "display")
    folder = work / "new folder"
    try:
        shutil.copy(sample.image, work / "sample.iso")
        user.own(work / "sample.iso")
        proc = user.start("--windows", *option, "sample.iso", "new folder", "/noboot", cwd=work)
        err = StandardError(proc)
        ui = shown(proc) if boxes else None
        for kind, button in boxes:
            box = ui.wait_box(timeout=30)
            assert kind == "note"
            # The question the relay answered may still be closing, half
            # torn down (its text gone, a button left).
            deadline = time.monotonic() + 30
            while box.text != ABORTED and time.monotonic() < deadline:
                time.sleep(0.1)
                box = ui.wait_box(timeout=30)
            assert box == Box("kavrolt", ABORTED, ["OK"], None)
            # A person reads the box before pressing; the relay writes it out as it looks.
            err.wait_for(ABORTED, timeout=30)
            ui.press(box, button)
        assert (proc.wait(120), err.text()) == (code, stderr.format(folder=folder))
        assert folder.is_dir() == (code == 0)
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


WINDOW_C = "kavrolt: the window's drive C: is {}; what you copy there stays (until kavrolt --clean-up --all)\n"
CLOSE_QUESTION = Box("kavrolt", "The image is still being copied.  Stop the copy and close kavrolt?", ["Yes", "No"],
                     None)
OPEN_BUTTON = 1


def window_c(user) -> Path:
    return user.kavrolt_data / "window" / "drive_c"


def test_the_window_opens_and_its_close_ends_the_run(user, shown):
    proc = user.start()
    ui = shown(proc)
    window = ui.wait_window(title="kavrolt", cls="kavroltMain", timeout=30)
    ui.close_window(window)
    _, err = proc.communicate(timeout=60)
    made = (f"kavrolt: making the Wine prefix of kavrolt's window in {window_c(user).parent} "
            "(once; this takes a minute)\n")
    said = err.decode()
    said = said[len(made):] if said.startswith(made) else said  # its first use
    assert (proc.returncode, said) == (0, WINDOW_C.format(window_c(user)))
    assert user.left_behind() == {}


@pytest.fixture(scope="module")
def long_image(public):
    return make_image(public("long"), 4000, 20000, 0)


def extract_in_the_window(ui, image: Path, target: str):
    """Mounts the image in the window and starts its Extract into target (a Windows path)."""
    window = ui.wait_window(title="kavrolt", cls="kavroltMain", timeout=60)
    state = ui.read_window(window)
    ui.set_text(state.child(cls="Edit"), "Z:" + str(image).replace("/", "\\"))
    ui.click(ui.read_window(window).child(text="Mount", cls="Button"))
    deadline = time.monotonic() + 60
    while not ui.read_window(window).child(text="Extract", cls="Button").enabled:
        assert time.monotonic() < deadline, "the mount did not come through"
        time.sleep(0.1)
    ui.click(ui.read_window(window).child(text="Extract", cls="Button"))
    dialog = ui.wait_window(cls="#32770", timeout=30)
    ui.select_folder(dialog, target)
    ui.click(ui.read_window(dialog).child(id=OPEN_BUTTON, cls="Button"))
    return window


# Through the command the window's boxes wait for the person, and what it
# copies to its drive C: stays after the run.
def test_the_close_question_waits_for_the_person(user, shown, long_image):
    try:
        proc = user.start()
        err = StandardError(proc)
        ui = shown(proc)
        user.mkdir(window_c(user) / "out")
        window = extract_in_the_window(ui, long_image, "C:\\out")
        ui.wait_window(title="kavrolt", cls="kavroltProgress", timeout=30)
        ui.close_window(window)
        box = ui.wait_box(timeout=30)
        assert box == CLOSE_QUESTION
        err.wait_for("close kavrolt? [Yes/No]\n", timeout=30)
        time.sleep(3)
        assert ui.wait_box(timeout=5) == CLOSE_QUESTION, "nobody but the person answers it"
        assert proc.poll() is None
        ui.press(box, "Yes")
        assert proc.wait(120) == 0
        assert "close kavrolt? [Yes/No] Yes" not in err.text()
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(window_c(user) / "out", ignore_errors=True)


def test_a_copy_to_drive_c_outlives_the_run(user, shown, sample):
    kept = window_c(user) / "kept"
    try:
        proc = user.start()
        ui = shown(proc)
        user.mkdir(kept)
        window = extract_in_the_window(ui, sample.image, "C:\\kept")
        deadline = time.monotonic() + 120
        while not (kept / "README.TXT").is_file() or ui.find_windows(cls="kavroltProgress"):
            assert time.monotonic() < deadline, "the copy did not end"
            time.sleep(0.2)
        ui.no_box(1.0)
        ui.close_window(window)
        assert proc.wait(120) == 0
        time.sleep(60)
        assert tree(kept) == tree(sample.tree), "the copy stays on the window's drive C:"
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(kept, ignore_errors=True)
