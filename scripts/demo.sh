#!/usr/bin/env bash
# The main job end to end: builds kavrolt, makes a small bootable sample image
# with xorriso, extracts it with kavrolt.exe run unattended under Wine (headless:
# a throwaway prefix and an X server of its own) and shows what it extracted.
# The extracted folder is kept in out/demo/extracted.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Building kavrolt and its tools (scripts/build.sh)..."
if ! scripts/build.sh >"$log" 2>&1; then cat "$log" >&2; exit 1; fi
/usr/bin/python3 - "$PWD" <<'PY'
import os, shutil, sys, tempfile, time
from pathlib import Path

repo = Path(sys.argv[1])
sys.path.insert(0, str(repo / "tests" / "wine"))
import winebed
from sample_image import make_sample_image

def show_box(box):
    print(f"  [message box '{box.title}', buttons {box.buttons}]")
    for line in box.text.split("\r\n"):
        print("  | " + line)

def run(session, argv, timeout=180):
    """Runs kavrolt and answers nothing; a box that shows up anyway is printed and closed."""
    proc = session.start(argv)
    deadline = time.monotonic() + timeout
    while proc.poll() is None and time.monotonic() < deadline:
        box = session.ui._box_while_running(proc, 0.2)
        if box is not None:
            show_box(box)
            session.ui.press(box, box.buttons[0])
    return session.wait(proc, max(deadline - time.monotonic(), 1)).returncode

def listing(root):
    lines = []
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root)
        lines.append(f"  {rel}/" if path.is_dir() else f"  {str(rel):<40}{path.stat().st_size:>10} bytes")
    return lines

def contents(root):
    return {str(p.relative_to(root)): (p.read_bytes() if p.is_file() else None) for p in root.rglob("*")}

bed = winebed.WineBed(repo / "build" / "win")
session = bed.session("demo")
work = Path(tempfile.mkdtemp(prefix="kavrolt-demo-"))
try:
    program = session.install_program()
    print(f"kavrolt.exe installed as {program} in a throwaway Wine prefix, display {session.env['DISPLAY']}")
    print("\n$ kavrolt /?")
    print(f"  exit code {run(session, [program, '/?'])}")

    sample = make_sample_image(work)
    images = session.drive_c / "images"
    images.mkdir()
    shutil.copy(sample.image, images / "sample.iso")
    (session.drive_c / "extracted").mkdir()
    print("\nSample image (xorriso): a few folders and files, a BIOS floppy boot image and a UEFI boot image.")
    print("\n$ kavrolt C:\\images\\sample.iso C:\\extracted *")
    code = run(session, [program, "C:\\images\\sample.iso", "C:\\extracted", "*"])
    print(f"  exit code {code}")

    extracted = session.drive_c / "extracted"
    print("\nC:\\extracted now holds:")
    print("\n".join(listing(extracted)) or "  (nothing)")
    expected = contents(sample.tree) | contents(sample.boot_images)
    same = contents(extracted) == expected
    print("\nTree and boot images " + ("are identical to xorriso's own extraction." if same
                                       else "DIFFER from xorriso's own extraction."))
    left = sorted(p.name for p in session.unixpath("C:\\kavrolt").iterdir())
    print(f"Program folder afterwards: {', '.join(left)}")
    print("FileDisk service afterwards: " +
          ("gone" if session.sc("query", "FileDisk").returncode != 0 else "STILL THERE"))

    keep = repo / "out" / "demo" / "extracted"
    shutil.rmtree(keep, ignore_errors=True)
    shutil.copytree(extracted, keep)
    print(f"\nThe extracted folder is kept in {keep.relative_to(repo)}")
    status = 0 if code == 0 and same else 1
finally:
    session.close()
    bed.close()
    shutil.rmtree(work, ignore_errors=True)
sys.exit(status)
PY
