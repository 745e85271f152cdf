#!/usr/bin/python3
"""The kavrolt command's own extraction beside xorriso, 7z and bsdtar, side
by side in one run.

Three images made here with xorriso (-R -J): 3 small files; 6,000 files of
about 510 MB with 5,000 of them in one folder; one 1.5 GB file. For each, the
wall time of

  kavrolt   the installed `kavrolt -q <image> <folder>` (tree and boot images)
  xorriso   xorriso -osirrox on -indev <image> -extract / <folder>
  7z        7z x -o<folder> <image>
  bsdtar    bsdtar -xf <image> -C <folder>

each the median of --rounds rounds (at least 3), the tools taking turns at
going first, each into a new folder on the same file system as the image,
with dirty pages written back before every timed step. Aims: kavrolt at most
1.0x xorriso's time on the two large images, at most xorriso + 0.1 s on the
tiny one.

    /usr/bin/python3 linux/bench/bench_native.py [--work /var/tmp/kavrolt-native-bench] [--rounds 3]

It needs build/host (KAVROLT_HOST_BUILD names another), which it installs
into the work folder; the work folder goes at the end.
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


def build_dir(variable, default):
    return Path(os.environ.get(variable, REPO / "build" / default)).resolve()


def write_random(path: Path, size: int, rng) -> None:
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = min(left, 1 << 24)
            f.write(rng.randbytes(chunk))
            left -= chunk


def tiny(source: Path) -> None:
    source.mkdir(parents=True)
    for n, size in enumerate((12, 3000, 40000)):
        write_random(source / f"file{n}.txt", size, random.Random(n))


def many(source: Path) -> None:
    # 5,000 small files in one folder, 1,000 larger ones in ten others: about 510 MB.
    rng = random.Random(2027)
    crowd = source / "crowd"
    crowd.mkdir(parents=True)
    for n in range(5000):
        write_random(crowd / f"f{n:05d}.bin", rng.randint(1024, 32 * 1024), rng)
    for n in range(1000):
        folder = source / f"folder{n % 10}"
        folder.mkdir(exist_ok=True)
        write_random(folder / f"g{n:04d}.bin", rng.randint(300 * 1024, 640 * 1024), rng)


def one_large(source: Path) -> None:
    source.mkdir(parents=True)
    write_random(source / "large.bin", 1536 * 1024 * 1024, random.Random(3))


IMAGES = {"3 files": tiny, "6,000 files, 5,000 in one folder": many, "one 1.5 GB file": one_large}


def make_image(work: Path, name: str, fill) -> Path:
    source = work / "source"
    fill(source)
    image = work / (name.split(",")[0].replace(" ", "-") + ".iso")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-o", str(image), str(source)], check=True,
                   capture_output=True, timeout=1200)
    shutil.rmtree(source)
    return image


def tools(kavrolt: Path):
    return {
        "kavrolt": lambda image, out: [str(kavrolt), "-q", str(image), str(out)],
        "xorriso": lambda image, out: ["xorriso", "-osirrox", "on", "-indev", str(image), "-extract", "/", str(out)],
        "7z": lambda image, out: ["7z", "x", "-y", f"-o{out}", str(image)],
        "bsdtar": lambda image, out: ["bsdtar", "-xf", str(image), "-C", str(out)],
    }


# A new user's PATH: the command's #! finds the system's Python, as a user's would.
ENV = dict(os.environ, PATH="/usr/local/bin:/usr/bin:/bin")


def timed(argv, out: Path) -> float:
    out.mkdir()
    os.sync()
    start = time.monotonic()
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=1200, env=ENV)
    took = time.monotonic() - start
    if done.returncode != 0:
        raise SystemExit(f"{argv[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')[-2000:]}")
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--work", type=Path, default=Path("/var/tmp/kavrolt-native-bench"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", help="one image by its name's start, e.g. 'one'")
    args = parser.parse_args()
    rounds = max(args.rounds, 3)
    missing = [t for t in ("xorriso", "7z", "bsdtar") if shutil.which(t) is None]
    if missing:
        raise SystemExit(f"needed: {', '.join(missing)} (scripts/setup.sh installs them)")
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    try:
        prefix = work / "install"
        subprocess.run(["cmake", "--install", str(build_dir("KAVROLT_HOST_BUILD", "host")), "--prefix", str(prefix)],
                       check=True, capture_output=True, timeout=300)
        runners = tools(prefix / "bin" / "kavrolt")
        print(f"| image | {' | '.join(runners)} | kavrolt / xorriso | aim |")
        print("|---|" + "---|" * (len(runners) + 2))
        for name, fill in IMAGES.items():
            if args.only and not name.startswith(args.only):
                continue
            image = make_image(work, name, fill)
            times = {tool: [] for tool in runners}
            order = list(runners)
            for n in range(rounds):
                for tool in order[n % len(order):] + order[:n % len(order)]:
                    out = work / f"out-{tool}"
                    times[tool].append(timed(runners[tool](image, out), out))
                    shutil.rmtree(out)
            median = {tool: statistics.median(t) for tool, t in times.items()}
            ratio = median["kavrolt"] / median["xorriso"]
            if name == "3 files":
                aim = f"≤ xorriso + 0.1 s: {'met' if median['kavrolt'] <= median['xorriso'] + 0.1 else 'missed'}"
            else:
                aim = f"≤ 1.0x: {'met' if ratio <= 1.0 else 'missed'}"
            cells = " | ".join(f"{median[t]:.3f} s" for t in runners)
            print(f"| {name} | {cells} | {ratio:.2f}x | {aim} |", flush=True)
            image.unlink()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
