"""The image's tree under Wine as kavrolt-isofs serves it through the control
tool: a table of images, each compared with what xorriso or the source tree
holds, the damaged parts an error and everything else whole; then a file over
4 GiB, and the images the tool refuses or the server cannot serve, after
which nothing of ours is left. The server alone is tested in
tools/isofs/tests/test_server.py."""

import os
import random
import shutil
import struct
import subprocess
import zipfile
from pathlib import Path

import pytest

from sample_image import write_tree
from test_filedisk import FileDisk, helper_processes  # noqa: F401
from winebed import isofs_server, mounts_under

if shutil.which("xorriso") is None or shutil.which("genisoimage") is None:
    pytest.skip("xorriso and genisoimage are needed", allow_module_level=True)


@pytest.fixture
def fd(wine, bins):
    if not isofs_server(bins).exists():
        pytest.fail(f"{isofs_server(bins)} is missing: build the host build first (scripts/build.sh)")
    disk = FileDisk(wine, bins)
    disk.create_service()
    disk.start_service()
    return disk


# -- images ------------------------------------------------------------------

def plain_files(seed: int) -> dict:
    rng = random.Random(seed)
    return {
        "readme.txt": b"top\n",
        "sub/data.bin": rng.randbytes(200_001),
        "sub/deeper/leaf.bin": rng.randbytes(4097),
        "other/empty.dat": b"",
    }


def run(*argv) -> None:
    subprocess.run(argv, check=True, timeout=300, capture_output=True)


def xorriso_tree(image: Path, into: Path) -> dict:
    """xorriso's extraction: path -> bytes (None: folder), links left out."""
    run("xorriso", "-osirrox", "on", "-indev", str(image), "-extract", "/", str(into))
    tree = {}
    for dirpath, dirnames, filenames in os.walk(into):
        rel = Path(dirpath).relative_to(into)
        for name in dirnames + filenames:
            path = Path(dirpath) / name
            key = str(rel / name).replace("/", "\\").lstrip(".\\")
            if path.is_symlink():
                continue
            tree[key] = None if path.is_dir() else path.read_bytes()
    return tree


def source_tree(files: dict) -> dict:
    tree = {}
    for rel, content in files.items():
        parts = rel.split("/")
        for i in range(1, len(parts)):
            tree["\\".join(parts[:i])] = None
        tree["\\".join(parts)] = content
    return tree


def descriptors(image: bytearray):
    """(offset, type) of each ISO 9660 volume descriptor."""
    sector = 16
    while image[sector * 2048 + 1:sector * 2048 + 6] == b"CD001":
        yield sector * 2048, image[sector * 2048]
        if image[sector * 2048] == 255:
            return
        sector += 1


def records(image: bytearray):
    """(offset, tree is Joliet, name) of every directory record in every tree."""
    for vd, kind in descriptors(image):
        if kind not in (1, 2):
            continue
        root = struct.unpack_from("<II", image, vd + 158)[0:1] + struct.unpack_from("<I", image, vd + 166)
        pending, seen = [root], set()
        while pending:
            lba, size = pending.pop()
            if lba in seen:
                continue
            seen.add(lba)
            at, end = lba * 2048, lba * 2048 + size
            while at < end:
                length = image[at]
                if length == 0:
                    at = (at // 2048 + 1) * 2048
                    continue
                raw = bytes(image[at + 33:at + 33 + image[at + 32]])
                name = raw.decode("utf-16-be", "replace") if kind == 2 and len(raw) > 1 else raw.decode("latin-1")
                yield at, kind == 2, name.split(";")[0]
                if image[at + 25] & 2 and raw not in (b"\0", b"\1"):
                    pending.append((struct.unpack_from("<I", image, at + 2)[0],
                                    struct.unpack_from("<I", image, at + 10)[0]))
                at += length


def point_at(image: bytearray, name: str, lba: int) -> None:
    """Points every record of name (any case, any tree) at lba."""
    for at, _, found in list(records(image)):
        if found.lower().rstrip(".") == name.lower():
            struct.pack_into("<I", image, at + 2, lba)
            struct.pack_into(">I", image, at + 6, lba)


def drop_from_iso_trees(image: bytearray, name: str) -> None:
    """Removes name's records from the ISO 9660 and Joliet directories; UDF still lists it."""
    for at, _, found in list(records(image)):
        if found.lower().rstrip(".") == name.lower():
            sector_end = (at // 2048 + 1) * 2048
            length = image[at]
            image[at:sector_end] = image[at + length:sector_end] + bytes(length)


def udf_only(image: bytearray) -> None:
    """A UDF-only image: the UDF recognition sequence moved to sector 16, the ISO 9660 descriptors gone."""
    sectors = [s for s in range(16, 64) if image[s * 2048 + 1:s * 2048 + 6] in (b"BEA01", b"NSR02", b"NSR03", b"TEA01")]
    vrs = [bytes(image[s * 2048:(s + 1) * 2048]) for s in sectors]
    image[16 * 2048:(sectors[-1] + 1) * 2048] = bytes((sectors[-1] + 1 - 16) * 2048)
    for i, sector in enumerate(vrs):
        image[(16 + i) * 2048:(17 + i) * 2048] = sector


def patched(image: Path, patch) -> None:
    data = bytearray(image.read_bytes())
    patch(data)
    image.write_bytes(bytes(data))


def last_file(image: bytearray):
    """(lba, size) of the file whose data lies last."""
    return max((struct.unpack_from("<I", image, at + 2)[0], struct.unpack_from("<I", image, at + 10)[0])
               for at, _, _ in records(image) if not image[at + 25] & 2 and image[at + 32] > 1)


NAMES = {  # name in the image -> name served
    "a:b": "a_b", "x?y": "x_y", "con.txt": "_con.txt", "aux": "_aux", "COM1": "_COM1", "trailing.": "trailing_",
    "trailing space ": "trailing space_", "<>": "__", '"': "_", "|": "_ (2)", "back\\slash": "back_slash",
    "README": "README", "ReadMe": "ReadMe (2)", "readme": "readme (3)",
}


def names_and_links(work: Path):
    source = work / "source"
    files = {name: name.encode() * 3 for name in NAMES}
    write_tree(source, files)
    for link, target in (("x", "/etc/hostname"), ("y", "../../../../usr/share/common-licenses"), ("d", "."),
                         ("inside", "README")):
        os.symlink(target, source / link)
    image = work / "names.iso"
    run("xorriso", "-as", "mkisofs", "-R", "-J", "-V", "NAMES", "-o", str(image), str(source))
    return image, {NAMES[name]: content for name, content in files.items()}, "NAMES"


def bridge(work: Path, only_udf: bool):
    source = work / "source"
    files = plain_files(7)
    files.update({"udf only.bin": random.Random(8).randbytes(70_000), "udf folder/inside.txt": b"only in UDF\n"})
    write_tree(source, files)
    image = work / "bridge.iso"
    run("genisoimage", "-udf", "-R", "-J", "-V", "BRIDGE", "-o", str(image), str(source))
    patched(image, lambda data: (drop_from_iso_trees(data, "udf only.bin"), drop_from_iso_trees(data, "udf_only.bin"),
                                 drop_from_iso_trees(data, "udf folder"), drop_from_iso_trees(data, "udf_folder")))
    if only_udf:
        patched(image, udf_only)
    return image, source_tree(files), "BRIDGE"


def damaged(work: Path, damage: str):
    source = work / "source"
    files = plain_files(9)
    write_tree(source, files)
    image = work / "damaged.iso"
    run("xorriso", "-as", "mkisofs", "-R", "-J", "-V", "DAMAGED", "-o", str(image), str(source))
    expected = xorriso_tree(image, work / "xorriso")
    data = bytearray(image.read_bytes())
    root = struct.unpack_from("<I", data, 16 * 2048 + 158)[0]
    if damage == "extent past the end":
        point_at(data, "data.bin", 0xFFFFFF)
        expected["sub\\data.bin"] = "EIO"
    elif damage == "truncated":
        lba, size = last_file(data)
        del data[lba * 2048 + size // 2:]
        # Which file lay last: the one of that size.
        victim = next(k for k, v in expected.items() if v is not None and len(v) == size)
        expected[victim] = "EIO"
    elif damage == "directory inside itself":
        point_at(data, "deeper", root)
        expected["sub\\deeper"] = "EIO"
        del expected["sub\\deeper\\leaf.bin"]
    image.write_bytes(bytes(data))
    return image, expected, "DAMAGED"


def folder_past_its_extent(work: Path):
    # Found by the fuzzer: the root's own "." record reaches into its
    # subfolder's blocks, which once kept libisofs reading for minutes. Its
    # subfolder holds a record whose name runs past its end: that folder is
    # damaged, the file beside it is served.
    image = work / "folder past its extent.iso"
    shutil.copy(Path(__file__).parent / "data" / "folder-past-its-extent.iso", image)
    expected = {"______.____0c86dc475828565ebf39804a622e58c13": bytes(7), "SUB": "EIO"}
    return image, expected, "CDROM"


CASES = {
    "names and links": lambda work: names_and_links(work),
    "udf bridge": lambda work: bridge(work, False),
    "udf only": lambda work: bridge(work, True),
    "extent past the end": lambda work: damaged(work, "extent past the end"),
    "truncated": lambda work: damaged(work, "truncated"),
    "directory inside itself": lambda work: damaged(work, "directory inside itself"),
    "folder past its extent": folder_past_its_extent,
}
# The folders whose listing fails, by case.
UNLISTED = {"directory inside itself": "sub\\deeper", "folder past its extent": "SUB"}


def served(fd, root: str) -> dict:
    """What Windows sees under root: path -> bytes, None for a folder, "EIO" for what cannot be read."""
    r = fd.probe("tree", root, check=False)
    tree = {}
    for line in r.stdout.splitlines():
        kind, rest = line.split(" ", 1)
        if kind == "D":
            tree[rest] = None
        else:
            path, size, hexbytes = rest.rsplit(" ", 2)
            tree[path] = bytes.fromhex(hexbytes)
    for line in r.stderr.splitlines():
        # "read <path> failed: N" for a file, "FindFirstFile failed: N" for the folder listed last
        if line.startswith("read "):
            tree[line[5:].rsplit(" failed", 1)[0]] = "EIO"
        else:
            tree.setdefault("<listing failed>", []).append(line)
    return tree


# -- tests -------------------------------------------------------------------

@pytest.mark.parametrize("case", list(CASES))
def test_the_drive_serves_what_the_image_holds(fd, wine, tmp_path, case):
    image, expected, label = CASES[case](tmp_path)
    inside = wine.drive_c / "images" / image.name
    inside.parent.mkdir(exist_ok=True)
    shutil.move(image, inside)
    fd.mount(wine.winpath(inside), "E:")
    try:
        assert fd.probe("label", "E:\\").stdout == label + "\n"
        tree = served(fd, "E:\\")
        if case in UNLISTED:
            # The listing of the damaged folder fails; the probe goes on with the rest.
            assert tree.pop("<listing failed>", None) is not None
            assert UNLISTED[case] in tree
            tree[UNLISTED[case]] = "EIO"
        assert tree == expected
    finally:
        fd.umount("E:")
    assert mounts_under(wine.prefix) == []


@pytest.mark.timeout(600)
def test_a_file_over_4_gib_arrives_whole(fd, wine, tmp_path):
    source = tmp_path / "big"
    source.mkdir()
    size = 4_700_000_000
    marks = {0: b"first", 4_294_967_296 - 3: b"across 4 GiB", size - 4: b"last"}
    with open(source / "big.bin", "wb") as f:  # sparse: quick to make
        f.truncate(size)
        for at, text in marks.items():
            f.seek(at)
            f.write(text)
    image = wine.drive_c / "big.iso"
    try:
        run("xorriso", "-as", "mkisofs", "-iso-level", "3", "-R", "-o", str(image), str(source))
        os.unlink(source / "big.bin")
        fd.mount(wine.winpath(image), "E:")
        for at, text in marks.items():
            # The bytes around each mark: the first extent, across the second's start, the end.
            start = max(at - 8, 0)
            count = min(len(text) + 16, size - start)
            want = bytearray(count)
            want[at - start:at - start + len(text)] = text
            r = fd.probe("range", "E:\\big.bin", str(start), str(count))
            assert r.stdout.split() == [str(size), bytes(want).hex()]
        fd.umount("E:")
    finally:
        image.unlink(missing_ok=True)


def test_images_that_cannot_be_served_leave_nothing(fd, wine, tmp_path):
    folder = wine.drive_c / "bad"
    folder.mkdir()
    (folder / "empty.iso").write_bytes(b"")
    (folder / "random.iso").write_bytes(random.Random(3).randbytes(1 << 20))
    disk = bytearray(1 << 20)
    disk[446:462] = bytes([0x80, 0, 2, 0, 0x83, 0, 0, 0]) + struct.pack("<II", 1, 2047)
    disk[510:512] = b"\x55\xaa"
    (folder / "disk.iso").write_bytes(bytes(disk))
    with zipfile.ZipFile(folder / "archive.iso", "w") as archive:
        archive.writestr("a.txt", random.Random(4).randbytes(100_000))
    # A volume descriptor set the check accepts, and a root outside the image.
    source = tmp_path / "s"
    write_tree(source, plain_files(5))
    broken = folder / "broken root.iso"
    run("xorriso", "-as", "mkisofs", "-R", "-J", "-o", str(broken), str(source))
    data = bytearray(broken.read_bytes())
    for vd, kind in descriptors(data):
        if kind in (1, 2):
            struct.pack_into("<I", data, vd + 158, 0xFFFFFF)
            struct.pack_into(">I", data, vd + 162, 0xFFFFFF)
    broken.write_bytes(bytes(data))

    refused = {
        "empty.iso": "is empty, not a CD/DVD image",
        "random.iso": "is not a CD/DVD image (it holds no ISO 9660 or UDF file system)",
        "disk.iso": "is a disk image with a partition table, not a CD/DVD image",
        "archive.iso": "is a zip archive, not a CD/DVD image",
    }
    before = fd.snapshot()
    for name, why in refused.items():
        win = f"C:\\bad\\{name}"
        r = fd.tool(f'/mount 1 "{win}" /cd E:')
        assert (r.returncode, r.stderr) == (3, f'filedisk: "{win}" {why}\n'), name
    win = "C:\\bad\\broken root.iso"
    r = fd.tool(f'/mount 1 "{win}" /cd E:')
    assert (r.returncode, r.stderr) == (
        3, f'filedisk: "{win}" cannot be read: the image\'s ISO 9660 file system is damaged\n')
    assert fd.snapshot() == before
    temp = wine.unixpath(wine.run(["cmd", "/c", "echo %TEMP%"]).stdout.strip())
    assert [p.name for p in temp.glob("filedisk-*")] == []
    assert helper_processes(str(temp / "filedisk-E")) == []


def test_umount_clears_what_a_killed_server_left(fd, wine, tmp_path):
    source = tmp_path / "s"
    write_tree(source, plain_files(6))
    image = wine.drive_c / "disc.iso"
    run("xorriso", "-as", "mkisofs", "-R", "-J", "-o", str(image), str(source))
    fd.mount(wine.winpath(image), "E:")
    mount_point = fd.table("E").split("|")[2]
    servers = helper_processes(mount_point)
    assert len(servers) == 1
    os.kill(servers[0], 9)  # its mount stays behind, dead
    assert mounts_under(wine.prefix) == [os.path.realpath(mount_point)]
    r = fd.tool(f'/mount 1 "{wine.winpath(image)}" /cd E:')
    assert (r.returncode, r.stderr) == (1, "filedisk: E: is already in use\n")

    fd.umount("E:")

    assert "E:" not in fd.drives()
    assert mounts_under(wine.prefix) == []
    assert not os.path.exists(mount_point)
    # The letter is free for the next mount.
    fd.mount(wine.winpath(image), "E:")
    assert fd.tree("E:\\") == source_tree(plain_files(6))
    fd.umount("E:")
