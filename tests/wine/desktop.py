"""The window face as a person meets it: Wine's windows managed by openbox on
the bed's X server, driven by real input through the X server (xdotool), with
screenshots on request.

    desk = Desktop(wine)      # openbox started by pid; desk.close() ends it
    desk.click(window, control)
    desk.type("C:\\images\\disc.iso"); desk.key("Return")
"""

from __future__ import annotations

import subprocess
import time
from pathlib import Path
from typing import Optional

import winebed

START_TIMEOUT = 20


class Desktop:
    def __init__(self, wine):
        self.wine = wine
        self.ui = wine.ui
        self.env = dict(wine.env)
        # The bed's prefixes leave windows to Wine alone; here the window manager places and frames them.
        wine.run(["reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "Y", "/f"],
                 timeout=60).check_returncode()
        self.log_path = wine.output_dir / f"openbox-{time.monotonic_ns()}.log"
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdin=subprocess.DEVNULL,
                                         stdout=log, stderr=log, preexec_fn=winebed.die_with_parent)
        deadline = time.monotonic() + START_TIMEOUT
        # openbox names its check window on the root once it manages the screen.
        while not self._managing():
            if self.proc.poll() is not None:
                raise winebed.WineBedError(f"openbox ended at start ({self.proc.returncode}): "
                                           + self.log_path.read_text(errors="replace"))
            if time.monotonic() > deadline:
                raise winebed.WineBedError("openbox did not come up in time")
            time.sleep(0.05)

    def _managing(self) -> bool:
        # The root keeps the property of a window manager that ended: its check window must be alive.
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env, capture_output=True,
                             text=True, timeout=30).stdout
        if "window id" not in out:
            return False
        check = subprocess.run(["xprop", "-id", out.split()[-1], "_NET_WM_NAME"], env=self.env,
                               capture_output=True, text=True, timeout=30)
        return check.returncode == 0 and "Openbox" in check.stdout

    def close(self) -> None:
        winebed._kill(self.proc)

    # -- input through the X server ------------------------------------------

    def xdo(self, *args: str) -> str:
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True, text=True,
                              timeout=60).stdout

    def settled(self, window, timeout: float = 10):
        """The window's state once the window manager has placed it (two reads alike)."""
        deadline = time.monotonic() + timeout
        last = self.ui.read_window(window)
        while True:
            time.sleep(0.2)
            state = self.ui.read_window(window)
            if state.rect == last.rect and state.visible:
                return state
            assert time.monotonic() < deadline, f"{window} keeps moving"
            last = state

    def click(self, window, control=None, at: Optional[tuple] = None) -> None:
        """A left click on the control's centre (or at (x, y) of its client area)."""
        state = self.settled(window)
        ox, oy = state.client_origin
        if control is not None:
            rect = control.rect
            x, y = ox + (rect.left + rect.right) // 2, oy + (rect.top + rect.bottom) // 2
            if at is not None:
                x, y = ox + rect.left + at[0], oy + rect.top + at[1]
        else:
            x, y = ox + at[0], oy + at[1]
        self.xdo("mousemove", str(x), str(y), "click", "1")

    def type(self, text: str) -> None:
        self.xdo("type", "--delay", "2", text)

    def key(self, *keys: str) -> None:
        self.xdo("key", *keys)

    def screenshot(self, path: Path) -> Path:
        subprocess.run(["import", "-display", self.env["DISPLAY"], "-window", "root", str(path)], check=True,
                       timeout=30)
        return path
