"""Packs one staged folder into a zip or tar.gz archive that depends only on
the files' contents and modes: entries sorted, every time stamp
SOURCE_DATE_EPOCH, owner and group 0 with no names, no gzip name or time.

    release_archive.py zip|tar.gz <stage folder> <top folder name> <archive>
"""

import gzip
import io
import os
import sys
import tarfile
import time
import zipfile
from pathlib import Path


def entries(stage: Path, top: str):
    """(archive name, path) of the top folder and everything below it, sorted."""
    root = stage / top
    found = [(top, root)]
    for path in root.rglob("*"):
        found.append((f"{top}/{path.relative_to(root).as_posix()}", path))
    return sorted(found)


def mode_of(path: Path) -> int:
    if path.is_dir():
        return 0o755
    return 0o755 if os.access(path, os.X_OK) else 0o644


def make_zip(items, archive: Path, epoch: int) -> None:
    # Zip times are local calendar times from 1980 on, with 2 s steps.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(archive, "w") as z:
        for name, path in items:
            if path.is_dir():
                info = zipfile.ZipInfo(name + "/", stamp)
                info.external_attr = (0o40000 | mode_of(path)) << 16 | 0x10
                z.writestr(info, b"")
            else:
                info = zipfile.ZipInfo(name, stamp)
                info.external_attr = (0o100000 | mode_of(path)) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 3
                z.writestr(info, path.read_bytes(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


def make_tar_gz(items, archive: Path, epoch: int) -> None:
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, path in items:
            info = tarfile.TarInfo(name)
            info.mtime = epoch
            info.mode = mode_of(path)
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            if path.is_dir():
                info.type = tarfile.DIRTYPE
                tar.addfile(info)
            else:
                data = path.read_bytes()
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    with open(archive, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=epoch, compresslevel=9) as gz:
            gz.write(buffer.getvalue())


def main(argv) -> int:
    kind, stage, top, archive = argv
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    items = entries(Path(stage), top)
    archive = Path(archive)
    archive.unlink(missing_ok=True)
    if kind == "zip":
        make_zip(items, archive, epoch)
    elif kind == "tar.gz":
        make_tar_gz(items, archive, epoch)
    else:
        print(f"unknown archive kind {kind}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
