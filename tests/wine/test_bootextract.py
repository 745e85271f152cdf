"""BootExtract.exe under Wine: `BootExtract.exe E:` on a drive mapped to an
image writes the same boot images into its current folder as xorriso's own
-extract_boot_images."""

import os
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

import winebed

SECTOR = 2048
PROGRAM_FOLDER = "C:\\kavrolt"


def pattern(size: int, seed: int) -> bytes:
    out = bytearray()
    value = seed * 2654435761 & 0xFFFFFFFF
    while len(out) < size:
        value = (value * 1103515245 + 12345) & 0xFFFFFFFF
        out += value.to_bytes(4, "little")
    return bytes(out[:size])


def make_tree(root: Path) -> None:
    files = {
        "boot/noemu.bin": pattern(30000, 1),
        "boot/floppy.img": pattern(1474560, 2),
        "efi/efi.img": pattern(884736, 3),
        "p/ppc.img": pattern(20821, 4),
        "p/mac.img": pattern(96715, 5),
        "readme.txt": b"hello\n",
    }
    for name, data in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(data)


def xorriso(*args: str) -> None:
    subprocess.run(["xorriso", *args], check=True, capture_output=True, timeout=120)


IMAGES = {
    "sections": ["-b", "boot/noemu.bin", "-no-emul-boot", "-boot-load-size", "4",
                 "-eltorito-platform", "PPC", "-b", "p/ppc.img", "-no-emul-boot",
                 "-eltorito-platform", "Mac", "-b", "p/mac.img", "-no-emul-boot",
                 "-eltorito-alt-boot", "-e", "efi/efi.img", "-no-emul-boot"],
    "appended_efi": ["-b", "boot/noemu.bin", "-no-emul-boot", "-boot-load-size", "4",
                     "-append_partition", "2", "0xef", "@TREE@/efi/efi.img",
                     "-eltorito-alt-boot", "-e", "--interval:appended_partition_2:all::", "-no-emul-boot"],
    "floppy_and_hidden": ["-b", "boot/floppy.img",
                          "-eltorito-alt-boot", "-b", "boot/noemu.bin", "-no-emul-boot", "-boot-load-size", "4",
                          "-hide", "@TREE@/boot/noemu.bin", "-hide-joliet", "@TREE@/boot/noemu.bin"],
}


@pytest.fixture(scope="module")
def images(tmp_path_factory):
    if shutil.which("xorriso") is None:
        pytest.skip("xorriso is not installed")
    work = tmp_path_factory.mktemp("bootextract")
    make_tree(work / "tree")
    made = {}
    for name, options in IMAGES.items():
        iso = work / f"{name}.iso"
        options = [o.replace("@TREE@", str(work / "tree")) for o in options]
        xorriso("-as", "mkisofs", "-R", "-J", "-o", str(iso), "-c", "boot/boot.cat", *options, str(work / "tree"))
        out = work / f"{name}.xorriso"
        xorriso("-osirrox", "on", "-indev", str(iso), "-extract_boot_images", str(out))
        expected = {p.name: p.read_bytes() for p in out.iterdir() if p.name.startswith("eltorito_img")}
        made[name] = (iso, expected)
    return made


def bootextract_exe(bins: Path) -> Path:
    for candidate in (bins / "tools" / "bootextract" / "BootExtract.exe", bins / "BootExtract.exe"):
        if candidate.is_file():
            return candidate
    pytest.fail(f"BootExtract.exe is missing under {bins}: build the Windows build first")


def install(wine, bins) -> str:
    folder = wine.unixpath(PROGRAM_FOLDER)
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copy2(bootextract_exe(bins), folder / "BootExtract.exe")
    return PROGRAM_FOLDER + "\\BootExtract.exe"


def destination(wine) -> Path:
    dest = wine.unixpath("C:\\out")
    dest.mkdir(parents=True, exist_ok=True)
    return dest


def folder_files(folder: Path) -> dict:
    return {p.name: p.read_bytes() for p in folder.iterdir()}


@pytest.mark.parametrize("name", sorted(IMAGES))
def test_writes_what_xorriso_extracts(wine, bins, images, name):
    iso, expected = images[name]
    program = install(wine, bins)
    wine.map_drive("E", device=iso)
    dest = destination(wine)
    # A leftover from an earlier run is replaced.
    first = sorted(expected)[0]
    (dest / first).write_bytes(b"old contents")

    result = wine.run(program + " E:", cwd="C:\\out", timeout=120)

    assert result.returncode == 0, result
    written = folder_files(dest)
    assert sorted(written) == sorted(expected)
    for file_name, data in expected.items():
        assert written[file_name] == data, file_name


def write_corrupt(path: Path, iso: Path) -> None:
    data = bytearray(iso.read_bytes())
    catalog = struct.unpack_from("<I", data, 17 * SECTOR + 0x47)[0]
    data[catalog * SECTOR + 4] ^= 0xFF  # the validation entry's checksum no longer adds up
    path.write_bytes(bytes(data))


def write_not_bootable(path: Path, iso: Path) -> None:
    data = bytearray(iso.read_bytes())
    data[17 * SECTOR + 7] = ord("X")  # the boot record is no El Torito record any more
    path.write_bytes(bytes(data))


ERRORS = [
    # (name, argv after the program, drive setup, exit code, standard error)
    ("no_argument", [], None, 1,
     "usage: BootExtract <drive>  (a drive letter and a colon, such as E:)\n"),
    ("two_arguments", ["E:", "F:"], None, 1,
     "usage: BootExtract <drive>  (a drive letter and a colon, such as E:)\n"),
    ("trailing_backslash", ["E:\\"], None, 1,
     "usage: BootExtract <drive>  (a drive letter and a colon, such as E:)\n"),
    ("no_such_drive", ["Q:"], None, 2,
     "BootExtract: Q: cannot open the drive: File not found. (error 2)\n"),
    ("no_medium", ["E:"], "missing", 2,
     "BootExtract: E: cannot open the drive: File not found. (error 2)\n"),
    ("not_iso", ["E:"], "zeros", 2,
     "BootExtract: E: the medium holds no ISO 9660 file system\n"),
    ("bad_checksum", ["E:"], "corrupt", 2,
     "BootExtract: E: the boot catalog's validation entry has a bad checksum\n"),
    # Not bootable is no failure: there is nothing to write.
    ("no_boot_record", ["E:"], "not_bootable", 0,
     "BootExtract: E: the medium has no El Torito boot record\n"),
    # El Torito lives in ISO 9660's descriptors: a UDF-only medium has none.
    ("udf_only", ["E:"], "udf", 0,
     "BootExtract: E: the medium has no El Torito boot record\n"),
]


@pytest.mark.parametrize("name,args,medium,code,stderr", ERRORS, ids=[e[0] for e in ERRORS])
def test_reports_errors_and_writes_nothing(wine, bins, images, tmp_path, name, args, medium, code, stderr):
    program = install(wine, bins)
    if medium == "missing":
        wine.map_drive("E", device=tmp_path / "gone.iso")
    elif medium == "zeros":
        (tmp_path / "zeros.iso").write_bytes(bytes(100 * SECTOR))
        wine.map_drive("E", device=tmp_path / "zeros.iso")
    elif medium == "udf":
        data = bytearray(300 * SECTOR)
        for sector, identifier in ((16, b"BEA01"), (17, b"NSR02"), (18, b"TEA01")):
            data[sector * SECTOR:sector * SECTOR + 7] = b"\0" + identifier + b"\1"
        (tmp_path / "udf.iso").write_bytes(bytes(data))
        wine.map_drive("E", device=tmp_path / "udf.iso")
    elif medium == "corrupt":
        write_corrupt(tmp_path / "corrupt.iso", images["sections"][0])
        wine.map_drive("E", device=tmp_path / "corrupt.iso")
    elif medium == "not_bootable":
        write_not_bootable(tmp_path / "plain.iso", images["sections"][0])
        wine.map_drive("E", device=tmp_path / "plain.iso")
    dest = destination(wine)

    result = wine.run([program, *args], cwd="C:\\out", timeout=120)

    assert (result.returncode, result.stderr) == (code, stderr)
    assert result.stdout == ""
    assert os.listdir(dest) == []


def test_writes_the_entries_before_a_malformed_section(wine, bins, images, tmp_path):
    """A section header that announces more entries than a catalog holds: the
    default entry and the section before it are written, the run fails."""
    iso, expected = images["sections"]
    data = bytearray(iso.read_bytes())
    catalog = struct.unpack_from("<I", data, 17 * SECTOR + 0x47)[0]
    mac_header = catalog * SECTOR + 4 * 32  # records: 2 PPC header, 3 PPC, 4 Mac header, 5 Mac, 6 EFI header, 7 EFI
    assert data[mac_header:mac_header + 2] == b"\x90\x02", "xorriso laid the catalog out differently"
    struct.pack_into("<H", data, mac_header + 2, 0xFFFF)
    broken = tmp_path / "broken.iso"
    broken.write_bytes(bytes(data))
    program = install(wine, bins)
    wine.map_drive("E", device=broken)
    dest = destination(wine)

    result = wine.run(program + " E:", cwd="C:\\out", timeout=120)

    assert (result.returncode, result.stderr) == (
        2, "BootExtract: E: boot catalog record 4 announces 65535 entries, more than a catalog holds; "
           "the rest of the catalog is skipped\n")
    kept = ["eltorito_img1_bios.img", "eltorito_img2_ppc.img"]
    assert [line.split(":")[0] for line in result.stdout.splitlines()] == kept
    assert folder_files(dest) == {name: expected[name] for name in kept}


@pytest.fixture
def filedisk_running(wine, bins):
    """The FileDisk tool and driver in the program's folder, the service running."""
    if not winebed.isofs_server(bins).exists():
        pytest.fail(f"{winebed.isofs_server(bins)} is missing: build the host build first (scripts/build.sh)")
    folder = wine.unixpath(PROGRAM_FOLDER)
    folder.mkdir(parents=True, exist_ok=True)
    for name in ("filedisk.exe", "filedisk.sys"):
        source = bins / "tools" / "filedisk" / name
        shutil.copy2(source if source.exists() else bins / name, folder / name)
    r = wine.sc("create", "FileDisk", "type=", "kernel", "start=", "demand",
                "binPath=", PROGRAM_FOLDER + "\\filedisk.sys")
    assert r.returncode == 0, r.stdout + r.stderr
    r = wine.sc("start", "FileDisk")
    assert r.returncode == 0, r.stdout + r.stderr
    yield


def test_reads_a_drive_that_filedisk_mounted(wine, bins, images, filedisk_running):
    iso, expected = images["sections"]
    image = wine.drive_c / "images" / "disc one.iso"
    image.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy2(iso, image)
    program = install(wine, bins)
    tool = PROGRAM_FOLDER + "\\filedisk.exe"
    mounted = wine.run(f'{tool} /mount 1 "{wine.winpath(image)}" /cd E:', timeout=120)
    assert mounted.returncode == 0, mounted.stderr
    dest = destination(wine)
    try:
        result = wine.run(program + " E:", cwd="C:\\out", timeout=120)
    finally:
        unmounted = wine.run(f"{tool} /umount E:", timeout=120)
    assert result.returncode == 0, result
    assert unmounted.returncode == 0, unmounted.stderr
    written = folder_files(dest)
    assert sorted(written) == sorted(expected)
    for file_name, data in expected.items():
        assert written[file_name] == data, file_name
