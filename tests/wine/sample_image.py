"""A small bootable ISO image made with xorriso: a few folders and files (one
name with blanks, Joliet and Rock Ridge), a BIOS floppy image and a UEFI image.
Also xorriso's own extraction of it, to compare kavrolt's output with.

    python3 sample_image.py <folder>   makes <folder>/sample.iso and the extractions
"""

import dataclasses
import os
import random
import subprocess
import sys
from pathlib import Path


@dataclasses.dataclass
class SampleImage:
    image: Path
    tree: Path         # xorriso -osirrox on -extract / : the image's tree
    boot_images: Path  # xorriso -extract_boot_images, without the catalog


def write_tree(root: Path, files: dict) -> None:
    """The files (relative path -> bytes) under root, with their folders."""
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)


def _write_source(root: Path) -> None:
    rng = random.Random(4711)
    (root / "docs" / "notes").mkdir(parents=True)
    (root / "folder with blanks").mkdir()
    (root / "boot").mkdir()
    (root / "README.TXT").write_text("kavrolt sample image\r\n")
    (root / "docs" / "numbers.txt").write_text("".join(f"{n}\n" for n in range(3000)))
    (root / "docs" / "notes" / "empty.txt").write_bytes(b"")
    (root / "folder with blanks" / "a long file name.dat").write_bytes(bytes(rng.getrandbits(8) for _ in range(70000)))
    (root / "boot" / "floppy.img").write_bytes(bytes(rng.getrandbits(8) for _ in range(1474560)))
    (root / "boot" / "efi.img").write_bytes(bytes(rng.getrandbits(8) for _ in range(600 * 1024)))


def _xorriso(*args: str) -> None:
    subprocess.run(["xorriso", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)


def make_sample_image(folder: Path) -> SampleImage:
    folder = Path(folder)
    source = folder / "source"
    _write_source(source)
    image = folder / "sample.iso"
    _xorriso("-as", "mkisofs", "-o", str(image), "-V", "KAVROLT_SAMPLE", "-J", "-R",
             "-b", "boot/floppy.img", "-c", "boot/boot.cat",
             "-eltorito-alt-boot", "-e", "boot/efi.img", "-no-emul-boot", str(source))
    tree = folder / "expected-tree"
    boot = folder / "expected-boot-images"
    tree.mkdir()
    boot.mkdir()
    _xorriso("-osirrox", "on", "-indev", str(image), "-extract", "/", str(tree))
    _xorriso("-osirrox", "on", "-indev", str(image), "-extract_boot_images", str(boot))
    (boot / "eltorito_catalog.img").unlink()
    # xorriso keeps the image's read-only modes; the comparisons only read.
    for path in [tree, *tree.rglob("*")]:
        os.chmod(path, 0o755 if path.is_dir() else 0o644)
    return SampleImage(image, tree, boot)


if __name__ == "__main__":
    made = make_sample_image(Path(sys.argv[1]))
    print(made.image)
