"""The kavrolt command with a display: the boxes show as usual and wait for
the user (the test bed's UI driver, run in the run's own prefix, answers
them), and their texts go to standard error as well; the question of a
missing folder is answered (Yes, or No after --no)."""

import shutil
import threading
import time
from types import SimpleNamespace

import pytest

import winebed
from conftest import build_dir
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


def test_the_window_opens_and_its_close_ends_the_run(user, shown):
    proc = user.start()
    ui = shown(proc)
    window = ui.wait_window(title="kavrolt", cls="kavroltMain", timeout=30)
    ui.close_window(window)
    _, err = proc.communicate(timeout=60)
    assert (proc.returncode, err.decode()) == (0, "")
    assert user.left_behind() == {}
