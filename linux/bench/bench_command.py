#!/usr/bin/python3
"""What the kavrolt command costs on top of kavrolt.exe's own run, measured
side by side in one run.

For two images made here with xorriso (3 small files; a tree of 6,000 files
in 60 folders, 1 to 64 KiB each), the wall time of:

  1. the installed `kavrolt --windows <image> <folder>` (headless), after one untimed
     run that makes its Wine prefix and leaves its session kept for the next
     run, as a user's second run meets it;
  2. kavrolt.exe's own run, `wine C:\\kavrolt\\kavrolt.exe <image> <folder> *`,
     in a copy of the same prefix whose wineserver and services are already
     up (after one untimed run);
  3. `xorriso -osirrox on -indev <image> -extract / <folder>`.

Aim: the command at most 0.5 s above kavrolt.exe's own run. Each figure is
the median of --rounds rounds (at least 3); every round copies into a folder
that does not exist yet.

    /usr/bin/python3 linux/bench/bench_command.py [--work /tmp/kavrolt-command-bench] [--rounds 3]

It needs build/host and build/win (KAVROLT_HOST_BUILD, KAVROLT_WIN_BUILD name
others), which it installs into the work folder; the work folder goes at the end.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "linux"))
from kavrolt_linux import wine  # noqa: E402


def build_dir(variable, default):
    return Path(os.environ.get(variable, REPO / "build" / default)).resolve()


def make_tree(root: Path, files: int, folders: int, sizes) -> None:
    rng = random.Random(2026)
    for n in range(files):
        folder = root / f"folder{n % folders:02d}"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"file{n:05d}.bin").write_bytes(rng.randbytes(rng.randint(*sizes)))


def make_image(work: Path, name: str, fill) -> Path:
    source = work / f"{name}-source"
    fill(source)
    image = work / f"{name}.iso"
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", str(image), str(source)], check=True,
                   capture_output=True, timeout=600)
    shutil.rmtree(source)
    return image


def timed(argv, env, out: Path, make_out: bool) -> float:
    shutil.rmtree(out, ignore_errors=True)
    if make_out:
        out.mkdir()  # kavrolt.exe would ask whether to make it
    # A file, not a pipe: the Wine services that a run starts keep its output open.
    with open(out.parent / "output.log", "w+b") as log:
        os.sync()  # the last round's removal is not written back in this one
        start = time.monotonic()
        result = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=1800)
        took = time.monotonic() - start
        if result.returncode != 0:
            log.seek(0)
            raise SystemExit(f"{argv[0]} failed with {result.returncode}: {log.read().decode(errors='replace')}")
    shutil.rmtree(out, ignore_errors=True)
    return took


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", default="/tmp/kavrolt-command-bench")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    rounds = max(args.rounds, 3)
    work = Path(args.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    installed = work / "install"
    for build in (build_dir("KAVROLT_HOST_BUILD", "host"), build_dir("KAVROLT_WIN_BUILD", "win")):
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(installed)], check=True,
                       capture_output=True, timeout=120)
    home = work / "home"
    home.mkdir()
    base = {k: v for k, v in os.environ.items()
            if not k.startswith(("WINE", "LC_", "XDG_")) and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    # A user's PATH: python3 is the system's, not one behind a shim.
    command_env = dict(base, HOME=str(home), LANG="C.UTF-8", PATH="/usr/local/bin:/usr/bin:/bin")
    kavrolt = str(installed / "bin" / "kavrolt")
    out = work / "out"
    session = None
    try:
        images = {
            "3 files": make_image(work, "three", lambda root: make_tree(root, 3, 1, (100, 4000))),
            "6,000 files": make_image(work, "many", lambda root: make_tree(root, 6000, 60, (1024, 65536))),
        }
        # The command's first use makes its prefix; the session it keeps is the next run's.
        subprocess.run([kavrolt, "--windows", "/?"], env=command_env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=600)
        prefix = home / ".local" / "share" / "kavrolt" / "prefix"
        # kavrolt.exe alone, in a copy of that prefix with its Wine session up.
        session = work / "session"
        subprocess.run(["cp", "-a", str(prefix), str(session)], check=True, timeout=600)
        wine_env = dict(base, WINEPREFIX=str(session), WINEARCH="win32", WINEDEBUG="-all", LC_ALL="C.UTF-8",
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                        KAVROLT_ISOFS=str(installed / "lib" / "kavrolt" / "kavrolt-isofs"))
        subprocess.run(["wineserver", "-p"], env=wine_env, check=True, timeout=60, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

        def program(image):
            return ["wine", "C:\\kavrolt\\kavrolt.exe", "Z:" + str(image).replace("/", "\\"),
                    "Z:" + str(out).replace("/", "\\"), "*"]

        rows = []
        for label, image in images.items():
            sides = {
                "kavrolt": [kavrolt, "--windows", str(image), str(out)],
                "kavrolt.exe": program(image),
                "xorriso": ["xorriso", "-osirrox", "on", "-indev", str(image), "-extract", "/", str(out)],
            }
            envs = {"kavrolt": command_env, "kavrolt.exe": wine_env, "xorriso": base}
            for side, argv in sides.items():  # untimed: sessions up, image in the page cache
                timed(argv, envs[side], out, side == "kavrolt.exe")
            times = {side: [] for side in sides}
            for n in range(rounds):
                for side, argv in sides.items():
                    times[side].append(timed(argv, envs[side], out, side == "kavrolt.exe"))
                print(f"{label}, round {n + 1}: " + ", ".join(f"{s} {t[-1]:.2f} s" for s, t in times.items()),
                      flush=True)
            medians = {side: statistics.median(t) for side, t in times.items()}
            rows.append((label, medians))
        print()
        print(f"{'image':<12} {'kavrolt':>9} {'kavrolt.exe':>12} {'xorriso':>9} {'kavrolt - kavrolt.exe':>22}")
        for label, m in rows:
            gap = m["kavrolt"] - m["kavrolt.exe"]
            print(f"{label:<12} {m['kavrolt']:>7.2f} s {m['kavrolt.exe']:>10.2f} s {m['xorriso']:>7.2f} s "
                  f"{gap:>+20.2f} s{'' if gap <= 0.5 else '  (aim: at most +0.50 s)'}")
    finally:
        if session is not None:
            subprocess.run(["wineserver", "-k"], env=dict(base, WINEPREFIX=str(session)), timeout=60)
            # Its folder in /tmp goes with it, as the command's own do.
            wine.remove_server_dirs(wine.server_dirs(session))
        subprocess.run([kavrolt, "--clean-up", "--all"], env=command_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
