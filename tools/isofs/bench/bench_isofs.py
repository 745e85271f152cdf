#!/usr/bin/python3
"""How fast kavrolt-isofs serves an image, measured side by side in one run.

For four trees (3 files of 10 bytes; 526 MB in 6,000 files; one 1.5 GB file;
5,000 small files in one folder), each made here with an image of it
(xorriso) and an uncompressed SquashFS of it (mksquashfs), made once:

  1. `cp -r` out of a fresh mount of the image by kavrolt-isofs (its first
     read: every round mounts anew) against `cp -r` of the same tree from
     tmpfs, the fastest source on another file system (aim: at most 1.3x),
     and against a fresh mount of the SquashFS by squashfuse_ll, another FUSE
     server of a read-only image (aim: at most half its time); the image
     files themselves are in the page cache;
  2. kavrolt's whole unattended run with /noboot under Wine, with a display
     (Xvfb), as a person's run has one, against the shell's own copy
     (SHFileOperation, the same flags) of the same tree from a plain folder
     mapped as a drive, and from the image mounted by the control tool alone
     (a fresh mount each round, only the copy timed); aims: at most the
     shell copy + 0.5 s (3 files), 1.1x + 1 s (6,000 files), 1.5x the plain
     folder's copy and 1.3x the mounted drive's (one 1.5 GB file). The run
     writes its trace (KAVROLT_TRACE), and its time is split into its steps:
     Wine's start up to the program's first line, each step of the program
     and of the control tool, and what lies between them.

Each figure is the median of --rounds rounds (at least 3), after one untimed
run of each Wine side on a tiny tree that starts the Wine session's services.

    /usr/bin/python3 tools/isofs/bench/bench_isofs.py [--work /tmp/kavrolt-bench] [--rounds 3]
        [--only tiny,many,one,small]

It needs build/host (kavrolt-isofs), build/win (kavrolt.exe, shellcopy.exe),
squashfuse and squashfs-tools; KAVROLT_WIN_BUILD names another Windows build.
The fixtures (about 6 GB, 1.5 GB of it in /dev/shm) are removed at the end.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Optional
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tests" / "wine"))

import winebed  # noqa: E402

TREES = ("tiny", "many", "one", "small")
TITLES = {
    "tiny": "3 files",
    "many": "526 MB in 6,000 files",
    "one": "one 1.5 GB file",
    "small": "5,000 small files",
}


def make_tree(kind: str, root: Path) -> None:
    rng = random.Random(2024)
    root.mkdir(parents=True)
    if kind == "tiny":
        for name in ("a.txt", "b.txt", "c.txt"):
            (root / name).write_bytes(b"0123456789")
    elif kind == "many":
        for d in range(20):
            folder = root / f"folder {d:02d}"
            (folder / "small").mkdir(parents=True)
            for f in range(100):
                (folder / f"file {f:03d}.bin").write_bytes(os.urandom(rng.randint(4, 520) * 1000))
            for f in range(200):
                (folder / "small" / f"note {f:03d}.txt").write_bytes(os.urandom(1000))
    elif kind == "one":
        with open(root / "one.bin", "wb") as out:
            for _ in range(1500):
                out.write(os.urandom(1_000_000))
    else:
        for f in range(5000):
            (root / f"small {f:04d}.txt").write_bytes(os.urandom(rng.randint(100, 4000)))


def make_image(tree: Path, image: Path) -> None:
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-iso-level", "3", "-R", "-J", "-joliet-long",
                    "-o", str(image), str(tree)], check=True, timeout=1200, capture_output=True)


def timed(argv, **kwargs) -> float:
    settle()
    start = time.monotonic()
    subprocess.run(argv, check=True, **kwargs)
    return time.monotonic() - start


def settle() -> None:
    """Writes back what earlier steps left dirty, so that no timed step pays
    for the one before it."""
    os.sync()


def warm(path: Path) -> None:
    subprocess.run(["sh", "-c", f"find '{path}' -type f -exec cat {{}} + >/dev/null"], check=True)


def make_squashfs(tree: Path, image: Path) -> None:
    subprocess.run(["mksquashfs", str(tree), str(image), "-noI", "-noD", "-noF", "-noX", "-no-progress", "-quiet"],
                   check=True, timeout=1200, capture_output=True)


def copy_out_of_mount(mount: list, point: Path, out: Path) -> float:
    """`cp -r` out of a mount made just before: its first read."""
    point.mkdir(exist_ok=True)
    subprocess.run(mount + [str(point)], check=True, timeout=120)
    try:
        return timed(["cp", "-r", str(point), str(out)])
    finally:
        subprocess.run(["fusermount3", "-u", str(point)], timeout=60)
        deadline = time.monotonic() + 10
        while os.path.ismount(point) and time.monotonic() < deadline:
            time.sleep(0.05)
        shutil.rmtree(out, ignore_errors=True)


def host_round(number: int, server: Path, image: Path, squashfs: Path, shm_tree: Path, work: Path) -> tuple:
    """The three copies, each round in another order: the machine gives the
    memory a step frees back to its host after a while, so a step that comes
    after a pause pays more for its pages than one right after another."""
    warm(image)
    warm(squashfs)
    out = work / "cp-out"

    def tmpfs() -> float:
        took = timed(["cp", "-r", str(shm_tree), str(out)])
        shutil.rmtree(out)
        return took

    steps = [lambda: copy_out_of_mount([str(server), str(image)], work / "mnt", out), tmpfs,
             lambda: copy_out_of_mount(["squashfuse_ll", str(squashfs)], work / "sqmnt", out)]
    took = [0.0] * 3
    for n in range(3):
        step = (number + n) % 3
        took[step] = steps[step]()
    return tuple(took)


def split_trace(text: str, started: float, ended: float) -> dict:
    """Seconds of each step of the trace: kavrolt.exe's steps by name
    ("mount"), the control tool's by "filedisk.exe <step>" (inside mount and
    unmount), "wine start" (the launch up to the program's first line), "wine
    end" (its last line up to the process's end), "filedisk.exe rest" (the
    tool's time outside its steps), "tool waits" (mount and unmount less the
    tool's own time: its start, its end and kavrolt's look for it) and
    "between" (the program's time outside every step)."""
    own: dict = {}
    tool: dict = {}
    begun: dict = {}
    start, end = started, ended
    tool_time = 0.0
    tool_start = None
    for line in text.splitlines():
        fields = line.split(" ", 4)
        if len(fields) < 5:
            continue
        when, program, pid, event, step = float(fields[0]), fields[1], fields[2], fields[3], fields[4]
        steps = own if program == "kavrolt.exe" else tool
        if event == "begin":
            begun[(pid, step)] = when
        elif event == "end" and (pid, step) in begun:
            steps[step] = steps.get(step, 0.0) + when - begun.pop((pid, step))
        elif event == "at" and program == "kavrolt.exe":
            if step == "start":
                start = when
            else:
                end = when
        elif event == "at" and step == "start":
            tool_start = when
        elif event == "at" and tool_start is not None:
            tool_time += when - tool_start
            tool_start = None
    split = {"wine start": start - started, "wine end": ended - end}
    split.update(own)
    split.update({f"filedisk.exe {step}": took for step, took in tool.items()})
    split["filedisk.exe rest"] = tool_time - sum(tool.values())
    split["tool waits"] = own.get("mount", 0.0) + own.get("unmount", 0.0) - tool_time
    split["between"] = (end - start) - sum(own.values())
    return split


STEP_ORDER = ("wine start", "arguments", "letter", "tool files", "service", "mount", "filedisk.exe image check",
              "filedisk.exe server", "filedisk.exe root check", "filedisk.exe drive", "filedisk.exe server end",
              "filedisk.exe rest", "tool waits", "window", "progress window", "listing", "destination checks", "copy",
              "check", "unmount", "service end", "between", "wine end")


def median_split(splits: list) -> dict:
    names = sorted({name for split in splits for name in split},
                   key=lambda k: STEP_ORDER.index(k) if k in STEP_ORDER else len(STEP_ORDER))
    return {name: statistics.median(s.get(name, 0.0) for s in splits) for name in names}


class WineRuns:
    """kavrolt and the shell copy in one Wine prefix of the test bed."""

    def __init__(self, bins: Path, other: Optional[Path] = None):
        self.bed = winebed.WineBed(bins)
        self.wine = self.bed.session("bench")
        self.program = self.wine.install_program()
        # Another build's kavrolt.exe, timed beside this one in every round.
        self.other = None
        if other:
            folder = self.wine.unixpath("C:\\other")
            folder.mkdir()
            shutil.copy2(other / "kavrolt.exe", folder / "kavrolt.exe")
            self.other = "C:\\other\\kavrolt.exe"
            self.other_server = str(winebed.isofs_server(other))
        self.bins = bins

    def warm_up(self, work: Path) -> None:
        """One untimed run of each on a tiny tree: the first program of a Wine
        session also starts the session's own services and desktop, which
        would be counted against whichever side ran first."""
        tree = work / "warm-up"
        tree.mkdir()
        (tree / "a.txt").write_bytes(b"warm-up\n")
        image = self.wine.drive_c / "warm-up.iso"
        make_image(tree, image)
        self.kavrolt_run(image)
        self.shell_copy(tree)
        image.unlink()
        shutil.rmtree(tree)

    def kavrolt_run(self, image: Path, program: Optional[str] = None) -> tuple:
        """The run's wall time and its split (split_trace)."""
        out = self.wine.drive_c / "out"
        out.mkdir()
        trace = self.wine.drive_c / "trace.txt"
        trace.unlink(missing_ok=True)
        settle()
        start = time.monotonic()
        started = time.time()
        env = {"KAVROLT_TRACE": "C:\\trace.txt"}
        if program:
            env["KAVROLT_ISOFS"] = self.other_server  # the other build's own server
        r = self.wine.run([program or self.program, self.wine.winpath(image), "C:\\out", "*", "/noboot"],
                          timeout=1800, env=env)
        ended = time.time()
        took = time.monotonic() - start
        if r.returncode != 0:
            raise RuntimeError(f"kavrolt ended with {r.returncode}: {r.stderr}")
        shutil.rmtree(out)
        return took, split_trace(trace.read_text(), started, ended)

    def drive_copy(self, image: Path) -> float:
        """The shell's copy out of the image mounted by the control tool alone:
        a fresh mount, only the copy timed."""
        # The driver's service, as kavrolt makes it, for this mount only: a
        # run removes a service that another folder's driver made.
        folder = self.wine.drive_c / "bench-tools"
        folder.mkdir(exist_ok=True)
        for name in ("filedisk.exe", "filedisk.sys"):
            shutil.copy2(self.bins / "tools" / "filedisk" / name, folder / name)
        tool = "C:\\bench-tools\\filedisk.exe"
        for argv in (["sc", "create", "FileDisk", "type=", "kernel", "start=", "demand", "binPath=",
                      "C:\\bench-tools\\filedisk.sys"], ["sc", "start", "FileDisk"]):
            self.wine.run(argv, timeout=60)
        r = self.wine.run([tool, "/mount", "1", self.wine.winpath(image), "/cd", "Q:"], timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"filedisk /mount ended with {r.returncode}: {r.stderr}")
        try:
            return self.timed_shell_copy("Q")
        finally:
            self.wine.run([tool, "/umount", "Q:"], timeout=120)
            self.wine.run(["sc", "stop", "FileDisk"], timeout=60)
            self.wine.run(["sc", "delete", "FileDisk"], timeout=60)

    def timed_shell_copy(self, letter: str) -> float:
        """shellcopy.exe of the drive's tree into a new C:\\out, timed alone; C:\\out goes again."""
        out = self.wine.drive_c / "out"
        out.mkdir()
        try:
            settle()
            start = time.monotonic()
            r = self.wine.run([str(self.bins / "shellcopy.exe"), f"{letter}:\\*.*", "C:\\out"], timeout=1800)
            took = time.monotonic() - start
            if r.returncode != 0:
                raise RuntimeError(f"shellcopy from {letter}: ended with {r.returncode}: {r.stderr}")
            return took
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def shell_copy(self, tree: Path) -> float:
        self.wine.map_drive("P", folder=tree)
        return self.timed_shell_copy("P")

    def close(self):
        self.wine.close()
        self.bed.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default="/tmp/kavrolt-bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default=",".join(TREES))
    parser.add_argument("--other", help="another Windows build whose kavrolt.exe runs beside this one's, with the "
                        "kavrolt-isofs of the host build beside it")
    args = parser.parse_args()
    rounds = max(args.rounds, 3)
    bins = Path(os.environ.get("KAVROLT_WIN_BUILD", REPO / "build" / "win")).resolve()
    server = winebed.isofs_server(bins)
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    wine = WineRuns(bins, Path(args.other).resolve() if args.other else None)
    shm = Path(tempfile.mkdtemp(prefix="kavrolt-bench-", dir="/dev/shm"))
    rows = []
    try:
        wine.warm_up(work)
        for kind in args.only.split(","):
            tree = work / kind
            make_tree(kind, tree)
            image = wine.wine.drive_c / f"{kind}.iso"
            make_image(tree, image)
            squashfs = work / f"{kind}.squashfs"
            make_squashfs(tree, squashfs)
            shm_tree = shm / kind
            shutil.copytree(tree, shm_tree)
            host, runs, splits, others, other_splits = [], [], [], [], []
            for number in range(rounds):
                host.append(host_round(len(host), server, image, squashfs, shm_tree, work))
                # The Wine sides take turns at going first too.
                sides = [lambda: wine.kavrolt_run(image), lambda: wine.shell_copy(tree),
                         lambda: wine.drive_copy(image)]
                if wine.other:
                    sides.append(lambda: wine.kavrolt_run(image, wine.other))
                took = [(0.0, {})] * 4
                for n in range(len(sides)):
                    side = (number + n) % len(sides)
                    took[side] = sides[side]()
                (run, split), plain, drive, (other, other_split) = took
                runs.append((run, plain, drive))
                splits.append(split)
                others.append(other)
                other_splits.append(other_split)
                print(f"{kind} round {len(runs)}: cp -r mount {host[-1][0]:.2f}s, tmpfs {host[-1][1]:.2f}s, "
                      f"squashfuse_ll {host[-1][2]:.2f}s, kavrolt run {run:.2f}s, "
                      f"shell copy {plain:.2f}s, from the drive {drive:.2f}s"
                      + (f", the other build's run {other:.2f}s" if wine.other else "")
                      + f"; load {os.getloadavg()[0]:.1f}",
                      flush=True)
            medians = [statistics.median(h[n] for h in host) for n in range(3)]
            medians += [statistics.median(r[n] for r in runs) for n in range(3)]
            rows.append((kind, *medians, median_split(splits), statistics.median(others),
                         median_split(other_splits)))
            image.unlink()
            squashfs.unlink()
            shutil.rmtree(shm_tree)
            shutil.rmtree(tree)
    finally:
        wine.close()
        shutil.rmtree(shm, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)

    print(f"medians of {rounds} rounds; cp -r out of a fresh mount; load {os.getloadavg()[0]:.1f} at the end")
    print(f"{'tree':24} {'mount':>7} {'tmpfs':>7} {'ratio':>6} {'sqfs_ll':>8} {'ratio':>6}   "
          f"{'kavrolt run':>11} {'shell copy':>10} {'ratio':>6} {'from drive':>10} {'ratio':>6} {'aim':>8}")
    for kind, ours, tmpfs, peer, run_ours, run_plain, run_drive, *_ in rows:
        aim = {"tiny": run_plain + 0.5, "one": min(run_plain * 1.5, run_drive * 1.3)}.get(kind, run_plain * 1.1 + 1)
        print(f"{TITLES[kind]:24} {ours:6.2f}s {tmpfs:6.2f}s {ours / tmpfs:5.2f}x {peer:7.2f}s {ours / peer:5.2f}x   "
              f"{run_ours:10.2f}s {run_plain:9.2f}s {run_ours / run_plain:5.2f}x {run_drive:9.2f}s "
              f"{run_ours / run_drive:5.2f}x {aim:7.2f}s")
    print("aims: mount/tmpfs at most 1.3x; mount/squashfuse_ll at most 0.5x; kavrolt run at most the shell copy")
    print("+ 0.5 s (3 files), 1.5x the shell copy and 1.3x the copy from the drive (1.5 GB), else 1.1x + 1 s")
    print()
    print("the kavrolt run's split (medians of the rounds, seconds; filedisk.exe's steps lie inside mount and")
    print("unmount, as do the tool's start and end and kavrolt's waits for it)")
    for kind, *_, split, other, other_split in rows:
        print(f"{TITLES[kind]}: " + ", ".join(f"{name} {value:.2f}" for name, value in split.items()))
        if wine.other:
            print(f"  the other build: run {other:.2f}s; "
                  + ", ".join(f"{name} {value:.2f}" for name, value in other_split.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
