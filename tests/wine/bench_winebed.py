"""Costs of the Wine test bed, for measuring, not testing:
    /usr/bin/python3 tests/wine/bench_winebed.py [rounds]
Prints the time of each step of a test's life."""

import os
import statistics
import sys
import time
from pathlib import Path

import winebed


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    bins = Path(os.environ.get("KAVROLT_WIN_BUILD", winebed.REPO / "build" / "win")).resolve()
    steps: dict[str, list[float]] = {}

    def timed(name, action):
        start = time.monotonic()
        result = action()
        steps.setdefault(name, []).append(time.monotonic() - start)
        return result

    bed = timed("bed (X server, template ready)", lambda: winebed.WineBed(bins))
    try:
        for _ in range(rounds):
            session = timed("prefix copy and wineserver", lambda: bed.session("bench"))
            timed("first program (Wine starts its services)", lambda: session.run(["cmd", "/c", "exit"]))
            timed("next program", lambda: session.run(["cmd", "/c", "exit"]))
            timed("UI driver start", lambda: session.ui)
            exe = session.install_program()
            proc = session.start([exe, "/?"])
            box = timed("message box up and read", lambda: session.ui.wait_box())
            timed("box answered", lambda: session.ui.press(box, "OK"))
            timed("program end after its box", lambda: session.wait(proc, 30))
            timed("teardown", session.close)
    finally:
        bed.close()
    for name, times in steps.items():
        print(f"{name:45s} median {statistics.median(times):6.3f} s  max {max(times):6.3f} s")


if __name__ == "__main__":
    main()
