"""The unattended run checks its own work under Wine: a copy that did not
arrive whole (with its cause, and no unfinished file passing for a finished
one), boot images that were not all written, an image that is no CD image, an
error after the mount, a destination that is a file, an image that brings
programs named like kavrolt's tools, and awkward images whose readable tree
must arrive: a boot catalog past the end, a root with nothing visible, UDF
only. Every case ends with its exact box and exit code, and with nothing left
behind."""

import contextlib
import hashlib
import io
import os
import random
import re
import shutil
import struct
import subprocess
import threading
import time
import zipfile
from pathlib import Path

import pytest

from test_isofs import patched, udf_only as strip_iso9660
from test_tools_service import read_only_bind
from test_unattended import MOUNT_FAILED, Machine, drive_letters, fuse_helpers, fuse_mounts, tree

SECTOR = 2048
INCOMPLETE = 4


def missing_or_short(source: Path, out: Path) -> list:
    """What of source's tree is not in out, or not with its size: the check's oracle."""
    found = []
    for folder, dirs, files in os.walk(source):
        rel = Path(folder).relative_to(source)
        for name in dirs + files:
            theirs, ours = Path(folder) / name, out / rel / name
            if not ours.exists() or ours.is_dir() != theirs.is_dir() or (
                    theirs.is_file() and ours.stat().st_size != theirs.stat().st_size):
                found.append(str(rel / name).replace("/", "\\").removeprefix(".\\"))
    return sorted(found, key=str.upper)


def incomplete_box(items: list, destination: str, cause: str = "") -> str:
    head = f"{len(items):,} item{'s' if len(items) != 1 else ''} of the image did not arrive whole in this folder:"
    more = [f"and {len(items) - 10:,} more"] if len(items) > 10 else []
    return "\r\n".join([head, destination, ""] + items[:10] + more + ([cause] if cause else []))


def unfinished_with_the_images_time(source: Path, out: Path) -> list:
    """Files in out that are not whole and yet carry the time of the image's file."""
    found = []
    for folder, _, files in os.walk(out):
        for name in files:
            ours = Path(folder) / name
            theirs = source / ours.relative_to(out)
            if theirs.is_file() and ours.stat().st_size != theirs.stat().st_size and \
                    int(ours.stat().st_mtime) == int(theirs.stat().st_mtime):
                found.append(str(ours.relative_to(out)))
    return found


def image_bytes(source: Path) -> int:
    return sum(path.stat().st_size for path in source.rglob("*") if path.is_file())


def xorriso_image(image: Path, source: Path, *options: str) -> Path:
    subprocess.run(["xorriso", "-as", "mkisofs", "-o", str(image), "-J", "-R", *options, str(source)],
                   check=True, capture_output=True, timeout=120)
    return image


def file_lba(image: Path, path: str) -> int:
    report = subprocess.run(["xorriso", "-indev", str(image), "-find", path, "-exec", "report_lba"],
                            capture_output=True, text=True, timeout=60).stdout
    return int(re.search(r"File data lba:\s*\d+\s*,\s*(\d+)", report).group(1))


def tool_line(wine, command_line: str) -> str:
    """What one of our tools, run by hand, says on its one line (without its prefix)."""
    r = wine.run(command_line, timeout=120)
    return r.stderr.splitlines()[0]


def boxes_of(boxes) -> list:
    return [(b.title, b.text, b.buttons, b.icon) for b in boxes]


def plain(text: str) -> tuple:
    return ("kavrolt", text, ["OK"], None)


# Each arranges a copy that cannot arrive whole and yields (image, its tree, the
# destination as a Windows path, as a unix path); a context manager, so that
# what it mounted goes again.

@contextlib.contextmanager
def read_only_destination(machine, sample, wine, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    with read_only_bind(empty, wine.drive_c / "out") as out:
        yield machine.image, sample.tree, "C:\\out", out


@contextlib.contextmanager
def folder_in_a_mounted_cd(machine, sample, wine, tmp_path):
    # A read-only file system of its own: the sample served by kavrolt-isofs.
    cdrom = wine.drive_c / "cdrom"
    cdrom.mkdir()
    subprocess.run([wine.env["KAVROLT_ISOFS"], str(sample.image), str(cdrom)], check=True, capture_output=True,
                   timeout=60)
    try:
        yield machine.image, sample.tree, "C:\\cdrom\\boot", cdrom / "boot"
    finally:
        # The server removes its mount point as it ends.
        subprocess.run(["fusermount3", "-u", str(cdrom)], check=True, capture_output=True, timeout=60)


@contextlib.contextmanager
def destination_that_fills_up(machine, sample, wine, tmp_path):
    out = wine.drive_c / "small"
    out.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", str(out)],
                      capture_output=True).returncode != 0:
        pytest.skip("cannot mount a small file system here (needs root)")
    try:
        yield machine.image, sample.tree, "C:\\small", out
    finally:
        subprocess.run(["umount", str(out)], check=True)


@contextlib.contextmanager
def path_over_260_characters(machine, sample, wine, tmp_path):
    source = tmp_path / "deep"
    deep = source.joinpath(*[f"level {n} " + "x" * 50 for n in range(5)])
    deep.mkdir(parents=True)
    (deep / "far down.txt").write_text("the end of a long path")
    (source / "near.txt").write_text("short path")
    xorriso_image(wine.drive_c / "images" / "deep.iso", source, "-joliet-long")
    yield "C:\\images\\deep.iso", source, "C:\\out", machine.destination("C:\\out")


@contextlib.contextmanager
def damaged_image(machine, sample, wine, tmp_path):
    # Cut off in the middle of a file: the rest of it and the files after it are gone.
    cut = file_lba(sample.image, "/folder with blanks/a long file name.dat") + 6
    (wine.drive_c / "images" / "damaged.iso").write_bytes(sample.image.read_bytes()[:cut * SECTOR])
    yield "C:\\images\\damaged.iso", sample.tree, "C:\\out", machine.destination("C:\\out")


# The box's last line tells the cause where the run can tell it after the copy.
CANNOT_BE_WRITTEN = "The destination cannot be written."


def no_room(source: Path) -> str:
    # 512 KiB of tmpfs, empty before the copy; the sample holds about 2 MB.
    return f"The destination's drive has 512.0 KB free where the image holds {image_bytes(source) / 1048576:.1f} MB."


@pytest.mark.parametrize("arrange, must_miss, cause", [
    (read_only_destination, "README.TXT", lambda source: CANNOT_BE_WRITTEN),  # and more than ten items
    (folder_in_a_mounted_cd, "README.TXT", lambda source: CANNOT_BE_WRITTEN),
    (destination_that_fills_up, "boot\\floppy.img", no_room),
    (path_over_260_characters, "\\".join([f"level {n} " + "x" * 50 for n in range(5)] + ["far down.txt"]),
     lambda source: ""),
    (damaged_image, "folder with blanks\\a long file name.dat", lambda source: ""),
], ids=["read-only destination", "folder in a mounted CD", "destination that fills up", "path over 260 characters",
        "damaged image"])
def test_a_copy_that_did_not_arrive_whole_is_reported(machine, sample, wine, tmp_path, arrange, must_miss, cause):
    with arrange(machine, sample, wine, tmp_path) as (image, source, destination, out):
        proc, boxes, _ = machine.run(image, destination, "*", "/noboot")
        expected = missing_or_short(source, out)
        unfinished = unfinished_with_the_images_time(source, out)

    assert must_miss in expected
    assert boxes_of(boxes) == [plain(incomplete_box(expected, destination, cause(source)))]
    assert proc.returncode == INCOMPLETE
    assert unfinished == [], "a file that did not arrive whole passes for a finished one"
    machine.assert_cleaned_up()


def test_malformed_catalog_section_is_reported_with_the_boot_images(machine, sample, wine, bins):
    # The section header after the default entry announces more entries than a catalog holds.
    data = bytearray(sample.image.read_bytes())
    catalog = struct.unpack_from("<I", data, 17 * SECTOR + 0x47)[0]
    header = catalog * SECTOR + 2 * 32
    assert data[header] in (0x90, 0x91), "xorriso laid the catalog out differently"
    struct.pack_into("<H", data, header + 2, 0xFFFF)
    (wine.drive_c / "images" / "catalog.iso").write_bytes(bytes(data))
    out = machine.destination("C:\\out")

    proc, boxes, _ = machine.run("C:\\images\\catalog.iso", "C:\\out", "K")

    # BootExtract's own line, as it says it when run by hand on the same image.
    wine.map_drive("K", device=wine.drive_c / "images" / "catalog.iso")
    shutil.copy(bins / "tools" / "bootextract" / "BootExtract.exe", wine.drive_c / "BootExtract.exe")
    line = tool_line(wine, "C:\\BootExtract.exe K:")
    assert boxes_of(boxes) == [plain(incomplete_box([f"the boot images ({line})"], "C:\\out"))]
    assert proc.returncode == INCOMPLETE
    assert missing_or_short(sample.tree, out) == [], "the tree arrived whole"
    (wine.drive_c / "BootExtract.exe").unlink()
    machine.letters_before = drive_letters(wine)
    machine.assert_cleaned_up()


def test_image_that_brings_programs_named_like_the_tools(machine, wine, bins, tmp_path):
    # Extracted into the program's own folder: the copies must never run, and say so.
    source = tmp_path / "tools"
    source.mkdir()
    for name in ("filedisk.exe", "filedisk.sys", "BootExtract.exe"):
        shutil.copy(bins / "marker.exe", source / name)
    (source / "README.TXT").write_text("an image with programs in it")
    xorriso_image(wine.drive_c / "images" / "tools.iso", source)
    marker = wine.drive_c / "marker-ran.txt"

    proc, boxes, _ = machine.run("C:\\images\\tools.iso", "*", "*", "/noboot")

    assert not marker.exists(), f"the image's program ran: {marker.read_text()}"
    assert boxes_of(boxes) == [plain(
        "3 items of the image did not arrive whole in this folder:\r\nC:\\kavrolt\r\n\r\n"
        "BootExtract.exe\r\nfiledisk.exe\r\nfiledisk.sys")]
    assert proc.returncode == INCOMPLETE
    assert sorted(p.name for p in machine.program_folder.iterdir()) == ["README.TXT", "kavrolt.exe"]
    assert wine.sc("query", "FileDisk").returncode != 0
    assert drive_letters(wine) == machine.letters_before
    assert fuse_helpers(wine) == [] and fuse_mounts(wine) == []


def test_destination_that_is_a_file_is_refused_before_the_mount(machine, wine):
    (wine.drive_c / "a file").write_text("not a folder")

    proc, boxes, _ = machine.run(machine.image, "C:\\a file", "*")

    assert boxes_of(boxes) == [plain(
        "C:\\a file is a file, not a folder.  Please use a valid destination directory and try again")]
    assert proc.returncode == 1
    assert (wine.drive_c / "a file").read_text() == "not a folder"
    machine.assert_cleaned_up()


def test_an_error_after_the_mount_still_unmounts_and_cleans_up(machine, wine):
    # The destination goes away while the image is being mounted: entering it fails.
    out = machine.destination("C:\\out")
    stop = threading.Event()

    def remove_when_mounted():
        # Whichever shows first: the host's mount that serves the tree, or the new drive letter.
        while not stop.is_set():
            if fuse_mounts(wine) or drive_letters(wine) - machine.letters_before:
                out.rmdir()
                return
            time.sleep(0.005)

    remover = threading.Thread(target=remove_when_mounted)
    remover.start()
    try:
        proc, boxes, _ = machine.run(machine.image, "C:\\out", "*", "/noboot")
    finally:
        stop.set()
        remover.join()

    assert not out.exists()
    assert [(b.title, b.buttons, b.icon) for b in boxes] == [("kavrolt", ["OK"], "error")]
    assert re.fullmatch(r"Run-time error '\d+':\r\n\r\n.+", boxes[0].text), boxes[0].text
    assert proc.returncode == 3
    machine.assert_cleaned_up()


# -- a run that mounts nothing: its box, and nothing left -------------------

def zip_bytes() -> bytes:
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as archive:
        archive.writestr("inside.txt", "a zip, not a disc")
    return data.getvalue()


def mbr_disk() -> bytes:
    # One partition from sector 2048 on, and the boot signature.
    disk = bytearray(4 * 1024 * 1024)
    disk[446:462] = bytes([0, 0, 0, 0, 0x83, 0, 0, 0]) + struct.pack("<II", 2048, 6144)
    disk[510:512] = b"\x55\xaa"
    return bytes(disk)


def image_refused(content, reason: str):
    """The image's bytes, and the control tool's reason, after the image's quoted path."""
    def arrange(machine, sample, wine):
        (wine.drive_c / "images" / "refused.iso").write_bytes(content(sample))
        image = "C:\\images\\refused.iso"
        return image, "K", f'{image} could not be mounted: "{image}" {reason}'
    return arrange


NO_FILE_SYSTEM = "is not a CD/DVD image (it holds no ISO 9660 or UDF file system)"


def letter_taken(with_files: bool):
    """A letter that some other drive has: one with files of its own, which must not be copied, or an empty one."""
    def arrange(machine, sample, wine):
        other = wine.drive_c / "other drive"
        other.mkdir()
        if with_files:
            (other / "not from the image.txt").write_text("other")
        wine.map_drive("T", folder=other)
        machine.letters_before = drive_letters(wine)
        return machine.image, "T:", "T:" + MOUNT_FAILED
    return arrange


def no_letter(machine, sample, wine):
    return machine.image, "7", "7:" + MOUNT_FAILED


def system_drive(machine, sample, wine):
    return machine.image, "C:", "C:" + MOUNT_FAILED


@pytest.mark.parametrize("arrange", [
    image_refused(lambda sample: b"", "is empty, not a CD/DVD image"),
    image_refused(lambda sample: zip_bytes(), NO_FILE_SYSTEM),
    image_refused(lambda sample: bytes(random.Random(7).getrandbits(8) for _ in range(64 * SECTOR)), NO_FILE_SYSTEM),
    image_refused(lambda sample: mbr_disk(), "is a disk image with a partition table, not a CD/DVD image"),
    image_refused(lambda sample: sample.image.read_bytes()[:40 * 1024],
                  "cannot be read: the image's ISO 9660 file system is damaged"),
    letter_taken(with_files=True),
    letter_taken(with_files=False),
    no_letter,
    system_drive,
], ids=["zero bytes", "a zip", "random bytes", "an MBR disk", "root past its end", "letter of a drive with files",
        "letter of an empty drive", "a digit for the letter", "the system's drive"])
@pytest.mark.parametrize("destination", ["C:\\out", "C:\\made\\two levels"], ids=["existing", "made"])
def test_a_run_that_mounts_nothing_says_why_and_leaves_nothing(machine, sample, wine, arrange, destination):
    out = machine.destination("C:\\out")
    image, letter, text = arrange(machine, sample, wine)

    proc, boxes, window_seen = machine.run(image, destination, letter)

    asked = [("kavrolt", destination + "does not exist.  You you want it to be created for you?", ["Yes", "No"], None)]
    assert boxes_of(boxes) == (asked if destination != "C:\\out" else []) + [plain(text)]
    assert proc.returncode == 2
    assert tree(out) == {} and not window_seen
    assert not (wine.drive_c / "made").exists(), "the folders the run made are gone"
    machine.assert_cleaned_up()


def test_upper_case_extension(machine, sample, wine):
    shutil.copy(sample.image, wine.drive_c / "images" / "UPPER.ISO")
    out = machine.destination("C:\\out")

    proc, boxes, _ = machine.run("C:\\images\\UPPER.ISO", "C:\\out", "*", "/noboot")

    assert (proc.returncode, boxes) == (0, [])
    assert tree(out) == tree(sample.tree)
    machine.assert_cleaned_up()


@pytest.fixture
def machine(wine, sample):
    return Machine(wine, sample)


# -- awkward images: every readable tree arrives, and nothing is left --------

def catalog_sector(data: bytearray) -> int:
    assert data[17 * SECTOR + 7:17 * SECTOR + 30] == b"EL TORITO SPECIFICATION", \
        "xorriso laid the image out differently"
    return struct.unpack_from("<I", data, 17 * SECTOR + 0x47)[0]


def catalog_past_the_end(work: Path, sample):
    data = bytearray(sample.image.read_bytes())
    past = len(data) // SECTOR + 100
    struct.pack_into("<I", data, 17 * SECTOR + 0x47, past)
    (work / "image.iso").write_bytes(bytes(data))
    line = f"K: the boot catalog at sector {past} lies outside the medium ({len(data) // SECTOR} sectors)"
    return work / "image.iso", tree(sample.tree), {}, f"the boot images (BootExtract: {line})"


def entry_past_the_end(work: Path, sample):
    # The default entry (the floppy) points past the end; the UEFI entry is still written.
    data = bytearray(sample.image.read_bytes())
    catalog = catalog_sector(data) * SECTOR
    past = len(data) // SECTOR + 100
    struct.pack_into("<I", data, catalog + 32 + 8, past)
    (work / "image.iso").write_bytes(bytes(data))
    expected = tree(sample.tree)
    # The tree's boot.cat is the catalog, as damaged.
    expected[os.path.join("boot", "boot.cat")] = hashlib.sha256(bytes(data[catalog:catalog + SECTOR])).hexdigest()
    uefi = (sample.boot_images / "eltorito_img2_uefi.img").read_bytes()
    boot = {"eltorito_img2_uefi.img": hashlib.sha256(uefi).hexdigest()}
    line = (f"K: eltorito_img1_bios.img not written: it points at sector {past}, "
            f"outside the medium ({len(data) // SECTOR} sectors)")
    return work / "image.iso", expected, boot, f"the boot images (BootExtract: {line})"


def made_by(work: Path, files: dict, *command: str) -> Path:
    source = work / "source"
    source.mkdir()
    for rel, content in files.items():
        (source / rel).parent.mkdir(parents=True, exist_ok=True)
        (source / rel).write_bytes(content)
    subprocess.run([*command, "-o", str(work / "image.iso"), str(source)], check=True, capture_output=True, timeout=120)
    return work / "image.iso"


def extracted(work: Path, image: Path) -> dict:
    into = work / "xorriso"
    subprocess.run(["xorriso", "-osirrox", "on", "-indev", str(image), "-extract", "/", str(into)],
                   check=True, capture_output=True, timeout=120)
    return tree(into)


def empty_root(work: Path, sample):
    # xorriso writes no image of an empty tree.
    return made_by(work, {}, "genisoimage", "-quiet", "-R", "-J"), {}, {}, None


def dot_entries_only(work: Path, sample):
    # Wine shows dot-named entries as hidden: the root lists nothing visible.
    image = made_by(work, {".disk/info": b"Debian-like\n", ".hidden.txt": b"h"},
                    "xorriso", "-as", "mkisofs", "-R", "-J")
    expected = extracted(work, image)
    assert sorted(expected) == [".disk", os.path.join(".disk", "info"), ".hidden.txt"]
    return image, expected, {}, None


def udf_only(work: Path, files: dict) -> Path:
    image = made_by(work, files, "genisoimage", "-quiet", "-udf")
    patched(image, strip_iso9660)
    return image


def empty_udf_only(work: Path, sample):
    return udf_only(work, {}), {}, {}, None


def udf_only_with_files(work: Path, sample):
    files = {"top.txt": b"udf\n", "folder/inside.bin": random.Random(21).randbytes(300_000)}
    expected = {"top.txt": hashlib.sha256(b"udf\n").hexdigest(), "folder": None,
                os.path.join("folder", "inside.bin"): hashlib.sha256(files["folder/inside.bin"]).hexdigest()}
    return udf_only(work, files), expected, {}, None


def root_file_named_like_a_boot_image(work: Path, sample):
    # The tree's file keeps its name; the boot image takes the next free one.
    loader = random.Random(5).randbytes(SECTOR)
    image = made_by(work, {"eltorito_img1_bios.img": b"five!", "loader.bin": loader},
                    "xorriso", "-as", "mkisofs", "-R", "-J", "-b", "loader.bin", "-no-emul-boot")
    expected = extracted(work, image)
    assert expected["eltorito_img1_bios.img"] == hashlib.sha256(b"five!").hexdigest()
    return image, expected, {"eltorito_img1_bios (2).img": hashlib.sha256(loader).hexdigest()}, None


@pytest.mark.parametrize("make, switch", [
    (catalog_past_the_end, None),
    (catalog_past_the_end, "/noboot"),
    (entry_past_the_end, None),
    (empty_root, None),
    (dot_entries_only, None),
    (empty_udf_only, None),
    (udf_only_with_files, None),
    (root_file_named_like_a_boot_image, None),
    (root_file_named_like_a_boot_image, "/boot"),
], ids=["catalog past the end", "catalog past the end, /noboot", "entry past the end", "empty root",
        "dot-named entries only", "empty UDF-only image", "UDF-only image with files",
        "root file named like a boot image", "root file named like a boot image, /boot"])
def test_every_readable_tree_arrives_and_nothing_is_left(machine, sample, wine, tmp_path, make, switch):
    image, expected_tree, boot_images, boot_item = make(tmp_path, sample)
    shutil.move(image, wine.drive_c / "images" / "awkward.iso")
    out = machine.destination("C:\\out")

    proc, boxes, _ = machine.run("C:\\images\\awkward.iso", "C:\\out", "K", *([switch] if switch else []))

    expected = dict(expected_tree) if switch != "/boot" else {}
    if switch != "/noboot":
        expected.update(boot_images)
    assert tree(out) == expected
    if boot_item and switch != "/noboot":
        assert boxes_of(boxes) == [plain(incomplete_box([boot_item], "C:\\out"))]
        assert proc.returncode == INCOMPLETE
    else:
        assert (proc.returncode, boxes_of(boxes)) == (0, [])
    machine.assert_cleaned_up()
