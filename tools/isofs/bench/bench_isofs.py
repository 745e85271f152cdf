#!/usr/bin/python3
"""How fast kavrolt-isofs serves an image, measured side by side in one run.

For three trees (526 MB in 6,000 files; one 1.5 GB file; 5,000 small files
in one folder), each made here with an image of it (xorriso) and an
uncompressed SquashFS of it (mksquashfs), made once:

  1. `cp -r` out of a fresh mount of the image by kavrolt-isofs (its first
     read: every round mounts anew) against `cp -r` of the same tree from
     tmpfs, the fastest source on another file system (aim: at most 1.3x),
     and against a fresh mount of the SquashFS by squashfuse_ll, another FUSE
     server of a read-only image (aim: at most half its time); the image
     files themselves are in the page cache;
  2. kavrolt's whole unattended run with /noboot under Wine against the
     shell's own copy (SHFileOperation, the same flags) of the same tree from
     a plain folder mapped as a drive; aim: at most 1.1x + 1 s.

Each figure is the median of --rounds rounds (at least 3), after one untimed
run of each Wine side on a tiny tree that starts the Wine session's services.

    /usr/bin/python3 tools/isofs/bench/bench_isofs.py [--work /tmp/kavrolt-bench] [--rounds 3] [--only many,one,small]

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
from pathlib import Path

REPO = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(REPO / "tests" / "wine"))

import winebed  # noqa: E402

TREES = ("many", "one", "small")
TITLES = {
    "many": "526 MB in 6,000 files",
    "one": "one 1.5 GB file",
    "small": "5,000 small files",
}


def make_tree(kind: str, root: Path) -> None:
    rng = random.Random(2024)
    root.mkdir(parents=True)
    if kind == "many":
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


class WineRuns:
    """kavrolt and the shell copy in one Wine prefix of the test bed."""

    def __init__(self, bins: Path):
        self.bed = winebed.WineBed(bins)
        self.wine = self.bed.session("bench")
        self.program = self.wine.install_program()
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

    def kavrolt_run(self, image: Path) -> float:
        out = self.wine.drive_c / "out"
        out.mkdir()
        settle()
        start = time.monotonic()
        r = self.wine.run([self.program, self.wine.winpath(image), "C:\\out", "*", "/noboot"], timeout=1800)
        took = time.monotonic() - start
        if r.returncode != 0:
            raise RuntimeError(f"kavrolt ended with {r.returncode}: {r.stderr}")
        shutil.rmtree(out)
        return took

    def shell_copy(self, tree: Path) -> float:
        self.wine.map_drive("P", folder=tree)
        out = self.wine.drive_c / "out"
        out.mkdir()
        settle()
        start = time.monotonic()
        r = self.wine.run([str(self.bins / "shellcopy.exe"), "P:\\*.*", "C:\\out"], timeout=1800)
        took = time.monotonic() - start
        if r.returncode != 0:
            raise RuntimeError(f"shellcopy ended with {r.returncode}: {r.stderr}")
        shutil.rmtree(out)
        return took

    def close(self):
        self.wine.close()
        self.bed.close()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", default="/tmp/kavrolt-bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default=",".join(TREES))
    args = parser.parse_args()
    rounds = max(args.rounds, 3)
    bins = Path(os.environ.get("KAVROLT_WIN_BUILD", REPO / "build" / "win")).resolve()
    server = winebed.isofs_server(bins)
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    wine = WineRuns(bins)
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
            host, runs = [], []
            for _ in range(rounds):
                host.append(host_round(len(host), server, image, squashfs, shm_tree, work))
                runs.append((wine.kavrolt_run(image), wine.shell_copy(tree)))
                print(f"{kind} round {len(runs)}: cp -r mount {host[-1][0]:.2f}s, tmpfs {host[-1][1]:.2f}s, "
                      f"squashfuse_ll {host[-1][2]:.2f}s, kavrolt run {runs[-1][0]:.2f}s, "
                      f"shell copy {runs[-1][1]:.2f}s", flush=True)
            medians = [statistics.median(h[n] for h in host) for n in range(3)]
            medians += [statistics.median(r[n] for r in runs) for n in range(2)]
            rows.append((kind, *medians))
            image.unlink()
            squashfs.unlink()
            shutil.rmtree(shm_tree)
            shutil.rmtree(tree)
    finally:
        wine.close()
        shutil.rmtree(shm, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)

    print(f"medians of {rounds} rounds; cp -r out of a fresh mount")
    print(f"{'tree':24} {'mount':>7} {'tmpfs':>7} {'ratio':>6} {'sqfs_ll':>8} {'ratio':>6}   "
          f"{'kavrolt run':>11} {'shell copy':>10} {'ratio':>6} {'aim 1.1x+1s':>11}")
    for kind, ours, tmpfs, peer, run_ours, run_plain in rows:
        print(f"{TITLES[kind]:24} {ours:6.2f}s {tmpfs:6.2f}s {ours / tmpfs:5.2f}x {peer:7.2f}s {ours / peer:5.2f}x   "
              f"{run_ours:10.2f}s {run_plain:9.2f}s {run_ours / run_plain:5.2f}x {run_plain * 1.1 + 1:10.2f}s")
    print("aims: mount/tmpfs at most 1.3x; mount/squashfuse_ll at most 0.5x; kavrolt run at most 1.1x + 1 s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
