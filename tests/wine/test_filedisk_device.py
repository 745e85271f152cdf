"""The FileDisk driver's CD-ROM device under Wine, for real: a mount makes the
device \\\\.\\FileDiskCd<letter> for the drive, which serves the image's
2048-byte sectors and answers the queries of a CD-ROM drive with the image's
size; the unmount closes the image and removes the device.

filedisk_cdprobe.exe opens the device and prints what ReadFile and
DeviceIoControl give; the expected answers are built here from the image."""

import shutil
import struct
import subprocess
import time

import pytest

from test_filedisk import FileDisk, make_iso, make_tree, mounts_under

SECTOR = 2048
NOT_FOUND, INVALID_FUNCTION, ACCESS_DENIED, NOT_READY, WRITE_PROTECT = 2, 1, 5, 21, 19
SHARING_VIOLATION, HANDLE_EOF, INVALID_PARAMETER, INSUFFICIENT_BUFFER, MORE_DATA = 32, 38, 87, 122, 234

IOCTL = {
    "CDROM_READ_TOC": 0x24000, "CDROM_READ_TOC_EX": 0x24054, "CDROM_GET_LAST_SESSION": 0x24038,
    "CDROM_GET_DRIVE_GEOMETRY": 0x2404C, "CDROM_GET_DRIVE_GEOMETRY_EX": 0x24050, "CDROM_CHECK_VERIFY": 0x24800,
    "CDROM_RAW_READ": 0x2403E,
    "DISK_GET_DRIVE_GEOMETRY": 0x70000, "DISK_GET_DRIVE_GEOMETRY_EX": 0x700A0, "DISK_GET_LENGTH_INFO": 0x7405C,
    "DISK_IS_WRITABLE": 0x70024, "DISK_CHECK_VERIFY": 0x74800, "DISK_MEDIA_REMOVAL": 0x74804,
    "DISK_GET_PARTITION_INFO_EX": 0x70048,
    "STORAGE_CHECK_VERIFY": 0x2D4800, "STORAGE_CHECK_VERIFY2": 0x2D0800, "STORAGE_MEDIA_REMOVAL": 0x2D4804,
    "STORAGE_GET_DEVICE_NUMBER": 0x2D1080, "STORAGE_GET_HOTPLUG_INFO": 0x2D0C14,
    "MOUNTDEV_QUERY_DEVICE_NAME": 0x4D0008, "MOUNTDEV_QUERY_UNIQUE_ID": 0x4D0000,
    "MOUNTDEV_QUERY_SUGGESTED_LINK_NAME": 0x4D000C,
}


def device(letter):
    return "\\\\.\\FileDiskCd" + letter


class CdProbe:
    def __init__(self, fd: FileDisk):
        self.fd = fd
        self.exe = str(fd.bins / "filedisk_cdprobe.exe")

    def run(self, *args, check=True):
        r = self.fd.wine.run([self.exe, *map(str, args)], timeout=60)
        if check:
            assert r.returncode == 0, r.stderr
        return r

    def read(self, letter, offset, length):
        """The bytes read, or the error code."""
        words = self.run("read", device(letter), offset, length).stdout.split()
        if words[0] == "error":
            return int(words[1])
        content = bytes.fromhex(words[1]) if len(words) > 1 else b""
        assert len(content) == int(words[0])
        return content

    def ioctl(self, letter, name, inbytes=b"", outsize=512):
        """(error or 0, bytes returned)."""
        words = self.run("ioctl", device(letter), f"{IOCTL[name]:x}", inbytes.hex() or "-", outsize).stdout.split()
        error = 0
        if words[0] == "error":
            error = int(words[1])
            words = words[2:]
        content = bytes.fromhex(words[1]) if len(words) > 1 else b""
        assert len(content) == int(words[0])
        return error, content

    def write_open(self, path_win):
        return self.run("writeopen", path_win).stdout.strip()

    def open_error(self, letter):
        r = self.run("read", device(letter), 0, SECTOR, check=False)
        return r.returncode, r.stderr


@pytest.fixture
def running(wine, bins):
    fd = FileDisk(wine, bins)
    fd.create_service()
    fd.start_service()
    yield fd
    for point in mounts_under(wine.prefix):
        subprocess.run(["fusermount", "-u", "-z", point], timeout=30, capture_output=True)


@pytest.fixture
def images(wine, tmp_path):
    """name -> (Windows path, bytes): two images with different trees, and a
    copy of the first with a piece of a sector after its end."""
    made = {}
    for name, label in (("one.iso", "DISCONE"), ("two.iso", "DISCTWO")):
        source = tmp_path / label
        make_tree(source)
        (source / f"only on {label}.txt").write_bytes(label.encode() * 3000)
        image = wine.drive_c / "images" / name
        make_iso(source, image, label)
        made[name] = (wine.winpath(image), image.read_bytes())
    ragged = wine.drive_c / "images" / "ragged.iso"
    shutil.copy2(wine.drive_c / "images" / "one.iso", ragged)
    with open(ragged, "ab") as f:
        f.write(b"\xee" * 1000)
    made["ragged.iso"] = (wine.winpath(ragged), ragged.read_bytes())
    return made


def sectors(raw, first, count=1):
    return raw[first * SECTOR:(first + count) * SECTOR]


def test_the_device_reads_the_image_sectors(running, images):
    fd, cd = running, CdProbe(running)
    image_win, raw = images["one.iso"]
    last = len(raw) // SECTOR - 1
    fd.mount(image_win, "E:")

    cases = [
        # (offset, length, what the read gives)
        (0, SECTOR, sectors(raw, 0)),
        (16 * SECTOR, SECTOR, sectors(raw, 16)),
        (17 * SECTOR, SECTOR, sectors(raw, 17)),
        (last * SECTOR, SECTOR, sectors(raw, last)),
        (16 * SECTOR, 3 * SECTOR, sectors(raw, 16, 3)),
        (16 * SECTOR, 0, b""),
        # A read that runs past the end gives the sectors up to the end.
        (last * SECTOR, 4 * SECTOR, sectors(raw, last)),
        # One that starts past the end gives none.
        ((last + 1) * SECTOR, SECTOR, HANDLE_EOF),
        ((last + 100) * SECTOR, SECTOR, HANDLE_EOF),
        # Only whole sectors.
        (16 * SECTOR + 512, SECTOR, INVALID_PARAMETER),
        (16 * SECTOR, 512, INVALID_PARAMETER),
    ]
    wrong = []
    for offset, length, expected in cases:
        got = cd.read("E", offset, length)
        if got != expected:
            shown = got if isinstance(got, int) else f"{len(got)} bytes"
            wrong.append(f"offset {offset} length {length}: {shown}")
    assert wrong == []
    # The drive the tool defines still reads the same sectors.
    assert fd.probe("sectors", "\\\\.\\E:", "16", "1").stdout.strip() == sectors(raw, 16).hex()
    fd.umount("E:")


def msf(lba):
    frames = lba + 150
    return bytes([0, frames // 4500, frames // 75 % 60, frames % 75])


def toc(count, address):
    def track(number, lba):
        return bytes([0, 0x14, number, 0]) + address(lba)
    return bytes([0, 18, 1, 1]) + track(1, 0) + track(0xAA, count)


def counted(text, head=b""):
    name = text.encode("utf-16-le")
    return head + struct.pack("<H", len(name)) + name


@pytest.mark.parametrize("image", ["one.iso", "ragged.iso"])
def test_the_device_answers_cdrom_queries_with_the_image_size(running, images, image):
    fd, cd = running, CdProbe(running)
    image_win, raw = images[image]
    count = len(raw) // SECTOR          # a piece of a sector at the end is no sector
    size = count * SECTOR
    fd.mount(image_win, "F:")

    geometry = struct.pack("<qIIII", count // 2048, 11, 64, 32, SECTOR)   # RemovableMedia

    def lba(n):
        return struct.pack(">I", n)

    name = "\\Device\\FileDiskCdF"
    cases = [
        # (query, input, output size, (error, answer))
        ("DISK_GET_LENGTH_INFO", b"", 512, (0, struct.pack("<q", size))),
        ("CDROM_GET_DRIVE_GEOMETRY", b"", 512, (0, geometry)),
        ("DISK_GET_DRIVE_GEOMETRY", b"", 512, (0, geometry)),
        ("CDROM_GET_DRIVE_GEOMETRY_EX", b"", 512, (0, geometry + struct.pack("<q", size))),
        ("DISK_GET_DRIVE_GEOMETRY_EX", b"", 512, (0, geometry + struct.pack("<q", size))),
        ("CDROM_READ_TOC", b"", 804, (0, toc(count, msf))),
        ("CDROM_READ_TOC", b"", 8, (INSUFFICIENT_BUFFER, b"")),
        ("CDROM_READ_TOC_EX", bytes([0x00, 0, 0, 0]), 804, (0, toc(count, lba))),
        ("CDROM_READ_TOC_EX", bytes([0x80, 0, 0, 0]), 804, (0, toc(count, msf))),
        ("CDROM_READ_TOC_EX", bytes([0x01, 0, 0, 0]), 804, (0, bytes([0, 10, 1, 1, 0, 0x14, 1, 0]) + lba(0))),
        ("CDROM_READ_TOC_EX", bytes([0x02, 0, 0, 0]), 804, (INVALID_FUNCTION, b"")),
        ("CDROM_READ_TOC_EX", b"", 804, (INVALID_PARAMETER, b"")),
        ("CDROM_GET_LAST_SESSION", b"", 804, (0, bytes([0, 10, 1, 1, 0, 0x14, 1, 0]) + lba(0))),
        ("CDROM_CHECK_VERIFY", b"", 4, (0, bytes(4))),
        ("DISK_CHECK_VERIFY", b"", 0, (0, b"")),
        ("STORAGE_CHECK_VERIFY", b"", 4, (0, bytes(4))),
        ("STORAGE_CHECK_VERIFY2", b"", 0, (0, b"")),
        ("STORAGE_MEDIA_REMOVAL", b"\x01", 0, (0, b"")),
        ("DISK_MEDIA_REMOVAL", b"\x00", 0, (0, b"")),
        ("STORAGE_MEDIA_REMOVAL", b"", 0, (INVALID_PARAMETER, b"")),
        ("DISK_IS_WRITABLE", b"", 0, (WRITE_PROTECT, b"")),
        ("STORAGE_GET_DEVICE_NUMBER", b"", 512, (0, struct.pack("<III", 2, 1, 0xFFFFFFFF))),  # CD-ROM, device 1
        ("STORAGE_GET_HOTPLUG_INFO", b"", 512, (0, bytes([8, 0, 0, 0, 1, 0, 1, 0]))),
        ("MOUNTDEV_QUERY_DEVICE_NAME", b"", 512, (0, counted(name))),
        # Too small for the name: its length, for the second try.
        ("MOUNTDEV_QUERY_DEVICE_NAME", b"", 4, (MORE_DATA, struct.pack("<HH", 2 * len(name), 0))),
        ("MOUNTDEV_QUERY_UNIQUE_ID", b"", 512, (0, counted(name))),
        ("MOUNTDEV_QUERY_SUGGESTED_LINK_NAME", b"", 512, (0, counted("\\DosDevices\\F:", head=b"\0\0"))),
        ("CDROM_RAW_READ", bytes(20), 4096, (INVALID_FUNCTION, b"")),
    ]
    wrong = []
    for query, inbytes, outsize, expected in cases:
        got = cd.ioctl("F", query, inbytes, outsize)
        if got != expected:
            wrong.append(f"{query} in {inbytes.hex()} out {outsize}: {got[0]} {got[1].hex()},"
                         f" wanted {expected[0]} {expected[1].hex()}")
    error, partition = cd.ioctl("F", "DISK_GET_PARTITION_INFO_EX")
    assert (error, struct.unpack_from("<Iiqq", partition)) == (0, (0, 0, 0, size))   # MBR style
    assert wrong == []
    fd.umount("F:")


def test_umount_removes_the_device_and_the_letter_takes_another_image(running, images):
    fd, cd = running, CdProbe(running)
    one_win, one = images["one.iso"]
    two_win, two = images["two.iso"]
    assert cd.open_error("E") == (1, f"open failed: {NOT_FOUND}\n")

    fd.mount(one_win, "E:")
    assert cd.read("E", 16 * SECTOR, 2 * SECTOR) == sectors(one, 16, 2)
    # The device holds its image open, shared for reading only.
    assert cd.write_open(one_win) == f"error {SHARING_VIOLATION}"
    fd.umount("E:")
    assert cd.open_error("E") == (1, f"open failed: {NOT_FOUND}\n")
    assert fd.table("E") == "none"
    assert cd.write_open(one_win) == "ok"

    fd.mount(two_win, "E:")
    assert cd.read("E", 16 * SECTOR, 2 * SECTOR) == sectors(two, 16, 2)
    assert cd.ioctl("E", "DISK_GET_LENGTH_INFO") == (0, struct.pack("<q", len(two)))
    fd.umount("E:")
    assert cd.open_error("E") == (1, f"open failed: {NOT_FOUND}\n")

    # A drive on another letter at the same time has a device of its own.
    fd.mount(one_win, "E:")
    fd.mount(two_win, "F:")
    assert cd.read("E", 16 * SECTOR, SECTOR) == sectors(one, 16)
    assert cd.read("F", 16 * SECTOR, SECTOR) == sectors(two, 16)
    fd.umount("E:")
    assert cd.read("F", 17 * SECTOR, SECTOR) == sectors(two, 17)
    fd.umount("F:")


def test_a_mount_that_fails_leaves_no_device(running, images, wine):
    fd, cd = running, CdProbe(running)
    image_win = images["one.iso"][0]
    # A full folder where the host's tree would go makes the mount fail after
    # the device was made.
    temp = wine.run(["cmd", "/c", "echo %TEMP%"]).stdout.strip()
    blocker = wine.unixpath(temp) / "filedisk-G"
    blocker.mkdir(parents=True)
    (blocker / "in the way.txt").write_text("x")
    r = fd.tool(f'/mount 1 "{image_win}" /cd G:', timeout=120)
    assert r.returncode == 2, r.stderr
    assert cd.open_error("G") == (1, f"open failed: {NOT_FOUND}\n")
    # Nor is the image held.
    assert cd.write_open(image_win) == "ok"


def test_a_handle_kept_open_past_umount_reads_nothing(running, images, wine):
    fd, cd = running, CdProbe(running)
    image_win, raw = images["one.iso"]
    fd.mount(image_win, "E:")
    marker, go = wine.drive_c / "opened.marker", wine.drive_c / "go.marker"
    holder = wine.start([cd.exe, "holdread", device("E"), wine.winpath(marker), wine.winpath(go), str(16 * SECTOR)])
    deadline = time.monotonic() + 30
    while not marker.exists():
        assert holder.poll() is None and time.monotonic() < deadline, "the holder did not open the device"
        time.sleep(0.1)

    fd.umount("E:")
    go.write_text("go")
    holder.wait(timeout=60)

    # The read fails: "not ready" from the driver, whose device has no image
    # any more, or "access denied" where the system stops requests for a
    # deleted device before they reach it (Wine).
    assert holder.output()[0].strip() in (f"error {NOT_READY}", f"error {ACCESS_DENIED}")
    assert cd.open_error("E") == (1, f"open failed: {NOT_FOUND}\n")
    # The driver goes on serving the next mount.
    fd.mount(image_win, "E:")
    assert cd.read("E", 16 * SECTOR, SECTOR) == sectors(raw, 16)
    fd.umount("E:")


def test_stopping_the_driver_removes_its_devices(running, images):
    fd, cd = running, CdProbe(running)
    one_win, one = images["one.iso"]
    fd.mount(one_win, "E:")
    fd.mount(one_win, "F:")
    fd.stop_service()
    assert cd.open_error("E") == (1, f"open failed: {NOT_FOUND}\n")
    assert cd.open_error("F") == (1, f"open failed: {NOT_FOUND}\n")

    fd.start_service()
    fd.umount("E:")
    fd.umount("F:")
    fd.mount(one_win, "E:")
    assert cd.read("E", 0, SECTOR) == sectors(one, 0)
    fd.umount("E:")
