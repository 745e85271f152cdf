"""kavrolt's window face as the tests meet it: started without arguments, read
back through the UI driver. Given a Desktop, it is clicked and typed into
through the X server as a person does; without one, through the UI driver.

    main = MainWindow(wine)            # or MainWindow(wine, desk)
    main.mount("C:\\disc.iso")
    main.wait_enabled(MOUNTED)
"""

from __future__ import annotations

import time
from typing import Optional

import winebed
from expected_texts import USAGE

ISO_DIALOG_TITLE = "(compressed or uncompressed)"
FILE_NAME_BOX = 1148  # the open-file dialog's file-name field
OPEN_BUTTON, CANCEL_BUTTON = 1, 2

# Which controls are enabled, as enabled() reads them.
EMPTY = {"Mount": False, "Unmount": False, "Extract": False, "...": True, "Exit": True, "Help": True,
         "text": True, "drive": True}
READY = EMPTY | {"Mount": True}
MOUNTED = {"Mount": False, "Unmount": True, "Extract": True, "...": False, "Exit": True, "Help": True,
           "text": False, "drive": False}


def free_letter(wine) -> str:
    """The first letter from C: that the prefix does not use."""
    used = {e.name[0].upper() for e in (wine.prefix / "dosdevices").iterdir() if len(e.name) == 2 and e.name[1] == ":"}
    return next(chr(c) + ":" for c in range(ord("C"), ord("Z") + 1) if chr(c) not in used)


class MainWindow:
    """kavrolt's window, started without arguments from C:\\kavrolt."""

    def __init__(self, wine, desk=None, beside=()):
        """beside: windows of kavrolts already running; this one's is another."""
        self.wine = wine
        self.ui = wine.ui
        self.desk = desk
        self.program = wine.install_program()
        self.program_folder = wine.unixpath("C:\\kavrolt")
        # Traced, so that a window that ends wrongly shows in which step.
        self.trace_path = wine.output_dir / f"window-{time.monotonic_ns()}.trace"
        self.proc = wine.start([self.program], env={"KAVROLT_TRACE": str(self.trace_path)})
        others = {main.window.hwnd for main in beside}
        deadline = time.monotonic() + 30
        while True:
            mine = [w for w in self.ui.find_windows(title="kavrolt", cls="kavroltMain") if w.hwnd not in others]
            if mine:
                self.window = mine[0]
                break
            assert self.proc.poll() is None and time.monotonic() < deadline, "kavrolt's window did not open"
            time.sleep(0.05)

    # -- reading -----------------------------------------------------------------

    def state(self):
        return self.ui.read_window(self.window)

    def control(self, caption=None, cls=None):
        return self.state().child(text=caption, cls=cls)

    def text(self) -> str:
        return self.control(cls="Edit").text

    def enabled(self) -> dict:
        state = self.state()
        return {label: state.child(text=label, cls="Button").enabled
                for label in ("Mount", "Unmount", "Extract", "...", "Exit", "Help")} | {
            "text": state.child(cls="Edit").enabled, "drive": state.child(cls="ComboBox").enabled}

    def mount_enabled(self) -> bool:
        return self.control("Mount", "Button").enabled

    def alive(self) -> bool:
        return self.proc.poll() is None

    def tool_files(self) -> list:
        return sorted(p.name for p in self.program_folder.iterdir() if p.name != "kavrolt.exe")

    # -- waiting -----------------------------------------------------------------

    def wait_for(self, condition, what: str, timeout: float = 30) -> None:
        deadline = time.monotonic() + timeout
        while not condition():
            assert self.alive(), f"kavrolt ended ({self.proc.returncode}) while waiting: {what}"
            assert time.monotonic() < deadline, what
            time.sleep(0.05)

    def wait_enabled(self, expected: dict, timeout: float = 30) -> None:
        deadline = time.monotonic() + timeout
        while self.enabled() != expected:
            assert self.alive(), f"kavrolt ended ({self.proc.returncode}) with controls {self.enabled()}"
            assert time.monotonic() < deadline, f"controls stay {self.enabled()}, expected {expected}"
            time.sleep(0.05)

    def wait_end(self, timeout: float = 60):
        return self.wine.wait(self.proc, timeout)

    def trace(self) -> str:
        """The steps of this window's run and of its tools, as traced so far."""
        return self.trace_path.read_text(errors="replace") if self.trace_path.exists() else "(no trace)"

    def closed(self) -> None:
        """Waits for the window's program to end, as a closed window's does, with 0."""
        try:
            ended = self.wait_end()
        except winebed.WineTimeout as timeout:
            raise AssertionError(f"{timeout}\nits trace:\n{self.trace()}") from None
        assert ended.returncode == 0, f"ended with {ended.returncode}; its trace:\n{self.trace()}"

    # -- acting ------------------------------------------------------------------

    def click(self, control) -> None:
        """A click on one of the window's controls: real input with a desktop, BM_CLICK without."""
        if self.desk is not None:
            self.desk.click(self.window, control)
        else:
            self.ui.click(control)

    def enter_text(self, control, text: str) -> None:
        """Puts text into a field: with a desktop, clicks into it, selects what it holds and types over it."""
        if self.desk is not None:
            self.desk.click(self.window, control, at=(6, control.rect.height // 2))
            self.desk.key("End", "shift+Home")
            self.desk.type(text)
        else:
            self.ui.set_text(control, text)

    def mount(self, image: str, letter: Optional[str] = None) -> None:
        """Enters the image (and the letter), then presses Mount."""
        self.enter_text(self.control(cls="Edit"), image)
        if letter is not None:
            self.enter_text(self.control(cls="ComboBox"), letter)
        self.click(self.control("Mount", "Button"))

    def help_shows_usage(self) -> None:
        self.ui.click(self.control("Help", "Button"))
        box = self.ui.wait_box(15)
        assert (box.title, box.text, box.buttons, box.icon) == ("kavrolt", USAGE, ["OK"], None)
        self.ui.press(box, "OK")

    # -- the ISO picker ----------------------------------------------------------

    def open_iso_dialog(self):
        """Presses the browse button; the open-file dialog as read then."""
        self.click(self.control("...", "Button"))
        window = self.ui.wait_window(title=ISO_DIALOG_TITLE, cls="#32770", timeout=30)
        return self.ui.read_window(window)

    def confirm(self, dialog, file_name: str) -> None:
        self.ui.set_text(dialog.child(id=FILE_NAME_BOX), file_name)
        self.ui.click(dialog.child(id=OPEN_BUTTON, cls="Button"))

    def looks_in(self, dialog, folder: str) -> bool:
        """Whether the dialog shows that folder's name in its Look-in box."""
        return any(c.cls == "ComboBox" and c.text == folder for c in self.ui.read_window(dialog).children)

    def cancel(self, dialog) -> None:
        self.ui.click(dialog.child(id=CANCEL_BUTTON, cls="Button"))
        self.ui.wait_gone(dialog)


def killed_while_mounted(wine, desk, image: str):
    """A window that mounted image (typed and clicked through the desktop) and was
    then killed, as a crash or a task manager ends it; its letter and the drive's
    link in the prefix, which the kill leaves behind."""
    main = MainWindow(wine, desk)
    letter = free_letter(wine)
    main.mount(image, letter)
    main.wait_for(lambda: main.enabled() == MOUNTED, "the window did not switch to mounted")
    files = main.tool_files()
    main.proc.kill()
    main.proc.wait(10)
    return letter, wine.prefix / "dosdevices" / letter.lower(), files
