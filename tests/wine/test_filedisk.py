"""The FileDisk driver and its control tool under Wine, for real: the driver
runs as Wine's "FileDisk" kernel-driver service, the tool mounts an ISO image
(made here with xorriso) as a CD-ROM drive and unmounts it again.

Everything the tool changes is looked at from both sides: from Windows with
filedisk_probe.exe (listing, file bytes, raw sectors, drive letters, WMI, the
driver's table), from the host in /proc (the FUSE mount and its helper)."""

import os
import random
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from winebed import mounts_under

if shutil.which("xorriso") is None:
    pytest.skip("xorriso is needed", allow_module_level=True)

PROGRAM_FOLDER = "C:\\kavrolt"
TOOL = PROGRAM_FOLDER + "\\filedisk.exe"
DRIVER = PROGRAM_FOLDER + "\\filedisk.sys"
USAGE = 'usage: filedisk /mount 1 "<image file>" /cd <drive>  or  filedisk /umount <drive>  or  filedisk /list'
NOT_RUNNING = "filedisk: the FileDisk driver is not running (start the FileDisk service first)\n"
STOPPED, RUNNING = 1, 4


# -- the image ---------------------------------------------------------------

def make_tree(root: Path) -> None:
    """A tree with what trips up a CD file system: long, mixed-case and
    non-ASCII names (Joliet and Rock Ridge), blanks, an empty file, deep
    folders, an empty folder, and files that do not end on a sector."""
    rng = random.Random(1234)
    files = {
        "README.TXT": b"top level\n",
        "Hello World.txt": b"hello\n",
        "Gr\u00fc\u00dfe aus K\u00f6ln.txt": "\u00e4\u00f6\u00fc".encode("utf-8"),
        "empty.dat": b"",
        "A Rather Long File Name That Plain ISO 9660 Cannot Hold.bin": rng.randbytes(2048),
        "sub/Data.bin": rng.randbytes(100_001),
        "sub/MixedCase/Deeper/deepest/leaf.bin": rng.randbytes(4097),
        "big/one megabyte.bin": rng.randbytes(1 << 20),
    }
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (root / "Empty Folder").mkdir()


def make_iso(source: Path, image: Path, label: str = "KAVTEST") -> None:
    image.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-J", "-joliet-long", "-R", "-V", label,
                    "-o", str(image), str(source)], check=True, timeout=120, capture_output=True)


def expected_tree(root: Path) -> dict:
    """What `filedisk_probe tree` prints for a copy of root: path -> bytes, or None for a folder."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = Path(dirpath).relative_to(root)
        for name in dirnames:
            tree[str(rel / name).replace("/", "\\").lstrip(".\\")] = None
        for name in filenames:
            tree[str(rel / name).replace("/", "\\").lstrip(".\\")] = (Path(dirpath) / name).read_bytes()
    return tree


# -- the host side of a mount ------------------------------------------------

def helper_processes(mount_point: str) -> list:
    """Live (not zombie) kavrolt-isofs processes serving mount_point."""
    wanted = os.path.realpath(mount_point)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except (OSError, IndexError):
            continue
        if state == "Z" or not argv or os.path.basename(argv[0]) != "kavrolt-isofs":
            continue
        if any(os.path.realpath(a) == wanted for a in argv[1:] if a.startswith("/")):
            found.append(int(entry))
    return found


# -- fixtures ----------------------------------------------------------------

class FileDisk:
    """The tools in the program's folder and helpers to drive and inspect them."""

    def __init__(self, wine, bins: Path):
        self.wine = wine
        self.bins = bins
        folder = wine.unixpath(PROGRAM_FOLDER)
        folder.mkdir(parents=True, exist_ok=True)
        tools = bins / "tools" / "filedisk"
        for name in ("filedisk.exe", "filedisk.sys"):
            source = tools / name if (tools / name).exists() else bins / name
            shutil.copy2(source, folder / name)

    # the service
    def create_service(self):
        r = self.wine.sc("create", "FileDisk", "type=", "kernel", "start=", "demand", "binPath=", DRIVER)
        assert r.returncode == 0, r.stdout + r.stderr

    def start_service(self):
        r = self.wine.sc("start", "FileDisk")
        assert r.returncode == 0, r.stdout + r.stderr
        self.wait_state(RUNNING)

    def stop_service(self):
        r = self.wine.sc("stop", "FileDisk")
        assert r.returncode == 0, r.stdout + r.stderr
        self.wait_state(STOPPED)

    def state(self):
        r = self.wine.sc("query", "FileDisk")
        for line in r.stdout.splitlines():
            if line.strip().startswith("STATE"):
                return int(line.split(":")[1].split()[0])
        return None

    def wait_state(self, wanted, timeout=20):
        deadline = time.monotonic() + timeout
        while (state := self.state()) != wanted:
            assert time.monotonic() < deadline, f"service state {state}, wanted {wanted}"
            time.sleep(0.2)

    # the tool and the probe
    def tool(self, command_line: str, timeout=60):
        """Runs the tool with this exact command line after the program's path."""
        return self.wine.run(f"{TOOL} {command_line}", timeout=timeout)

    def mount(self, image_win: str, drive: str):
        r = self.tool(f'/mount 1 "{image_win}" /cd {drive}')
        assert (r.returncode, r.stderr) == (0, ""), r.stderr
        return r

    def umount(self, drive: str):
        r = self.tool(f"/umount {drive}")
        assert (r.returncode, r.stderr) == (0, ""), r.stderr
        return r

    def probe(self, *args, check=True, timeout=60):
        r = self.wine.run([str(self.bins / "filedisk_probe.exe"), *args], timeout=timeout)
        if check:
            assert r.returncode == 0, r.stderr
        return r

    def tree(self, root):
        tree = {}
        for line in self.probe("tree", root).stdout.splitlines():
            kind, rest = line.split(" ", 1)
            if kind == "D":
                tree[rest] = None
            else:
                path, size, hexbytes = rest.rsplit(" ", 2)
                content = bytes.fromhex(hexbytes)
                assert len(content) == int(size)
                tree[path] = content
        return tree

    def drives(self):
        """{"C:": type, ...} from GetLogicalDrives and GetDriveType."""
        return dict(line.split() for line in self.probe("drives").stdout.splitlines())

    def wmi_drives(self):
        return dict(line.split() for line in self.probe("wmi").stdout.splitlines())

    def table(self, letter):
        return self.probe("table", letter).stdout.strip()

    def dosdevices(self):
        return sorted(p.name for p in (self.wine.prefix / "dosdevices").iterdir())

    def snapshot(self):
        """Everything a refused command must leave as it was."""
        return (self.drives(), self.dosdevices(), mounts_under(self.wine.prefix),
                {letter: self.table(letter) for letter in "EFQ"})


@pytest.fixture
def filedisk(wine, bins):
    fd = FileDisk(wine, bins)
    yield fd


@pytest.fixture
def running(filedisk):
    filedisk.create_service()
    filedisk.start_service()
    return filedisk


@pytest.fixture
def images(wine, tmp_path):
    """Two images in folders with a blank and a non-ASCII letter in their names,
    and their source trees."""
    made = {}
    for folder, name, label in (("my images", "disc one.iso", "DISCONE"),
                                ("Bilder f\u00fcr CDs", "disc two.iso", "DISCTWO")):
        source = tmp_path / name.replace(".iso", "")
        make_tree(source)
        (source / f"only on {label}.txt").write_bytes(label.encode())
        image = wine.drive_c / folder / name
        make_iso(source, image, label)
        made[name] = (wine.winpath(image), image, source)
    return made


# -- tests -------------------------------------------------------------------

def test_mount_shows_the_image_and_umount_leaves_nothing(running, images):
    fd = running
    image_win, image, source = images["disc one.iso"]
    raw = image.read_bytes()
    fd.mount(image_win, "E:")

    assert fd.tree("E:\\") == expected_tree(source)
    assert sorted(fd.probe("find", "E:\\*.*").stdout.splitlines()) == sorted(os.listdir(source))
    assert fd.probe("sectors", "\\\\.\\E:", "16", "2").stdout.strip() == raw[16 * 2048:18 * 2048].hex()
    assert fd.drives()["E:"] == "5"          # DRIVE_CDROM
    assert fd.wmi_drives()["E:"] == "5"
    device, table_image, mount_point = fd.table("E").split("|")
    assert (device, table_image) == ("1", image_win)
    assert mounts_under(fd.wine.prefix) == [os.path.realpath(mount_point)]
    assert len(helper_processes(mount_point)) == 1
    assert not os.path.exists(mount_point + ".log")
    # The tree is served read-only.
    with pytest.raises(OSError):
        (Path(mount_point) / "new.txt").write_text("x")

    fd.umount("E:")

    assert "E:" not in fd.drives()
    assert "E:" not in fd.wmi_drives()
    assert not any(name.startswith("e:") for name in fd.dosdevices())
    assert mounts_under(fd.wine.prefix) == []
    assert not os.path.exists(mount_point)
    assert helper_processes(mount_point) == []
    assert fd.table("E") == "none"
    assert fd.probe("find", "E:\\*.*", check=False).returncode != 0

    # The letter is free for the next mount.
    fd.mount(image_win, "E:")
    assert fd.tree("E:\\") == expected_tree(source)
    fd.umount("E:")
    assert "E:" not in fd.drives()


def test_two_drives_at_once_are_kept_apart(running, images):
    fd = running
    one_win = images["disc one.iso"][0]
    two_win, two, two_source = images["disc two.iso"]
    fd.mount(one_win, "E:")
    fd.mount(two_win, "F:")

    r = fd.tool(f'/mount 1 "{two_win}" /cd E:')
    assert (r.returncode, r.stderr) == (1, "filedisk: E: is already in use\n")
    assert fd.probe("find", "E:\\only on *").stdout.splitlines() == ["only on DISCONE.txt"]
    assert fd.probe("find", "F:\\only on *").stdout.splitlines() == ["only on DISCTWO.txt"]
    assert fd.probe("sectors", "\\\\.\\F:", "16", "1").stdout.strip() == two.read_bytes()[16 * 2048:17 * 2048].hex()

    fd.umount("E:")
    assert "E:" not in fd.drives()
    assert fd.drives()["F:"] == "5"
    assert fd.tree("F:\\") == expected_tree(two_source)
    fd.umount("F:")
    assert mounts_under(fd.wine.prefix) == []


def test_bad_input_is_refused_and_changes_nothing(running, images, wine):
    fd = running
    image_win = images["disc one.iso"][0]
    notes = wine.drive_c / "my images" / "notes.iso"
    notes.write_bytes(b"not an image\n" * 2000)
    wine.map_drive("Q", folder=wine.drive_c / "my images")
    held = wine.drive_c / "my images" / "held.iso"
    shutil.copy2(images["disc one.iso"][1], held)
    marker = wine.drive_c / "held.marker"
    holder = wine.start([str(fd.bins / "filedisk_probe.exe"), "hold", wine.winpath(held), wine.winpath(marker), "120"])
    deadline = time.monotonic() + 30
    while not marker.exists():
        assert holder.poll() is None and time.monotonic() < deadline, "the holder did not open the image"
        time.sleep(0.1)
    cases = [
        ("", "no command given; " + USAGE),
        ("/list E:", 'unexpected argument "E:"; ' + USAGE),
        ("/eject E:", 'unknown switch "/eject"; ' + USAGE),
        (f'/mount "{image_win}" /cd E:', f'device number must be 1, not "{image_win}"; ' + USAGE),
        (f'/mount 2 "{image_win}" /cd E:', 'device number must be 1, not "2"; ' + USAGE),
        ("/mount 1 /cd E:", "missing image file after the device number; " + USAGE),
        (f'/mount 1 "{image_win}" E:', "missing switch /cd after the image file; " + USAGE),
        (f'/mount 1 "{image_win}" /cd', "missing drive after /cd; " + USAGE),
        (f'/mount 1 "{image_win}" /hd E:', 'unknown switch "/hd"; ' + USAGE),
        (f'/mount 1 "{image_win}" /cd E: /ro', 'unknown switch "/ro"; ' + USAGE),
        (f'/mount 1 "{image_win}" /cd E: extra', 'unexpected argument "extra"; ' + USAGE),
        (f'/mount 1 "{image_win}" /cd E:\\', '"E:\\" is not a drive (a letter and a colon, as in E:); ' + USAGE),
        (f'/mount 1 "{image_win}" /cd EE:', '"EE:" is not a drive (a letter and a colon, as in E:); ' + USAGE),
        ("/umount", "missing drive after /umount; " + USAGE),
        ("/umount E: F:", 'unexpected argument "F:"; ' + USAGE),
        (f'/mount 1 "{image_win}" /cd C:', "C: is already in use"),
        (f'/mount 1 "{image_win}" /cd Q:', "Q: is already in use"),
        ("/umount E:", "E: was not mounted by filedisk"),
        ("/umount C:", "C: was not mounted by filedisk"),
        ("/umount Q:", "Q: was not mounted by filedisk"),
    ]
    # The image itself refused: a code of its own, so that kavrolt can blame the image.
    image_cases = [
        ('/mount 1 "C:\\my images\\missing.iso" /cd E:',
         'cannot read the image "C:\\my images\\missing.iso": File not found'),
        ('/mount 1 "C:\\no such folder\\disc.iso" /cd E:',
         'cannot read the image "C:\\no such folder\\disc.iso": Path not found'),
        ('/mount 1 "C:\\my images\\held.iso" /cd E:',
         'cannot read the image "C:\\my images\\held.iso": Sharing violation'),
        ('/mount 1 "C:\\my images" /cd E:', '"C:\\my images" is a folder, not an image file'),
        ('/mount 1 "C:\\my images\\notes.iso" /cd E:',
         '"C:\\my images\\notes.iso" is not a CD/DVD image (it holds no ISO 9660 or UDF file system)'),
    ]
    before = fd.snapshot()
    wrong = []
    for (command_line, message), code in [(c, 1) for c in cases] + [(c, 3) for c in image_cases]:
        r = fd.tool(command_line)
        if (r.returncode, r.stderr, r.stdout) != (code, f"filedisk: {message}\n", ""):
            wrong.append(f"{command_line!r}: exit {r.returncode}, stderr {r.stderr!r}, stdout {r.stdout!r}")
    holder.kill()
    assert wrong == []
    assert fd.snapshot() == before


def test_mounting_needs_the_running_driver(filedisk, images):
    fd = filedisk
    image_win = images["disc one.iso"][0]
    commands = [f'/mount 1 "{image_win}" /cd E:', "/umount E:"]

    def refused_everything():
        for command_line in commands:
            r = fd.tool(command_line)
            assert (r.returncode, r.stderr) == (1, NOT_RUNNING), command_line
        assert "E:" not in fd.drives()
        assert mounts_under(fd.wine.prefix) == []

    refused_everything()            # no service at all
    fd.create_service()
    assert fd.state() == STOPPED
    refused_everything()            # created, never started
    fd.start_service()
    fd.stop_service()
    refused_everything()            # stopped again


def test_driver_loads_keeps_its_table_and_unloads(filedisk, images):
    fd = filedisk
    image_win, _, source = images["disc one.iso"]
    fd.create_service()
    assert fd.probe("table", "E", check=False).stderr == "open the control device failed: 2\n"
    assert (fd.tool("/list").returncode, fd.tool("/list").stdout) == (0, ""), "no driver: no drive"

    fd.start_service()
    assert fd.table("E") == "none"
    fd.mount(image_win, "E:")
    # The table outlives the tool that filled it, for as long as the driver runs.
    assert fd.table("E").startswith("1|" + image_win + "|")
    listed = fd.tool("/list")
    assert (listed.returncode, listed.stdout, listed.stderr) == (0, f"E: {image_win}\n", "")
    # Two letters far apart, told in one request: each mount and unmount
    # prints the table as it is then.
    assert fd.mount(image_win, "Y:").stdout == f"E: {image_win}\nY: {image_win}\n"
    assert fd.tool("/list").stdout == f"E: {image_win}\nY: {image_win}\n"
    assert fd.umount("E:").stdout == f"Y: {image_win}\n"
    assert fd.umount("Y:").stdout == ""
    assert fd.table("E") == "none"
    assert fd.tool("/list").stdout == ""

    fd.stop_service()
    assert fd.probe("table", "E", check=False).stderr == "open the control device failed: 2\n"
    fd.start_service()
    assert fd.table("E") == "none"
    fd.stop_service()
    r = fd.wine.sc("delete", "FileDisk")
    assert r.returncode == 0, r.stdout + r.stderr
    assert fd.state() is None


def objdump(path: Path) -> str:
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", str(path)], check=True, capture_output=True,
                          text=True, timeout=60).stdout


def imports(dump: str) -> list:
    return sorted(line.split(":", 1)[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line)


def test_the_tools_are_what_windows_loads(bins):
    tools = bins / "tools" / "filedisk"
    driver = objdump(tools / "filedisk.sys")
    assert "file format pei-i386" in driver
    assert "(NT native)" in driver
    assert imports(driver) == ["ntoskrnl.exe"]
    # A driver is loaded anywhere: it must carry its relocations.
    assert "reloc" in driver.lower() and "Characteristics 0x" in driver

    tool = objdump(tools / "filedisk.exe")
    assert "file format pei-i386" in tool
    assert "(Windows CUI)" in tool
    # The runtime is linked in; only Windows' own DLLs are imported.
    assert set(imports(tool)) <= {"kernel32.dll", "msvcrt.dll", "advapi32.dll", "user32.dll"}


def test_a_helper_that_never_mounts_is_a_failure_that_leaves_nothing(running, images, wine):
    fd = running
    image_win = images["disc one.iso"][0]
    # The server will not mount over a folder that has files in it: it ends at
    # once with its reason.
    temp = wine.run(["cmd", "/c", "echo %TEMP%"]).stdout.strip()
    blocker = wine.unixpath(temp) / "filedisk-G"
    blocker.mkdir(parents=True)
    (blocker / "in the way.txt").write_text("x")
    before = fd.snapshot()

    r = fd.tool(f'/mount 1 "{image_win}" /cd G:', timeout=120)

    unix_name = wine.prefix / "dosdevices" / "c:" / blocker.relative_to(wine.drive_c)  # as Wine names it
    assert (r.returncode, r.stderr) == (2, f'filedisk: kavrolt-isofs did not mount "{image_win}" (kavrolt-isofs:'
                                           f' the mount point {unix_name} is not an empty folder)\n')
    assert fd.snapshot() == before
    assert fd.table("G") == "none"
    assert "G:" not in fd.drives()
    assert sorted(os.listdir(blocker)) == ["in the way.txt"]
    assert not (blocker.parent / "filedisk-G.log").exists()


def test_umount_finds_a_mount_whose_driver_was_stopped(running, images):
    fd = running
    image_win = images["disc one.iso"][0]
    fd.mount(image_win, "E:")
    mount_point = fd.table("E").split("|")[2]
    # Stopping the driver loses its table, but the drive stays.
    fd.stop_service()
    fd.start_service()
    assert fd.table("E") == "none"
    assert fd.drives()["E:"] == "5"
    r = fd.tool(f'/mount 1 "{image_win}" /cd E:')
    assert (r.returncode, r.stderr) == (1, "filedisk: E: is already in use\n")

    fd.umount("E:")

    assert "E:" not in fd.drives()
    assert mounts_under(fd.wine.prefix) == []
    assert helper_processes(mount_point) == []
    r = fd.tool("/umount E:")
    assert (r.returncode, r.stderr) == (1, "filedisk: E: was not mounted by filedisk\n")


def test_the_control_device_is_the_system_s_and_the_administrators_only(running):
    # The descriptor that the driver applies as it makes the device, read by Windows'
    # own SDDL conversion. Wine keeps no security on a driver's device, so the live
    # device shows none; that the driver loaded at all shows that it applied it,
    # since a driver that cannot do so makes no device.
    assert running.probe("security").stdout == "bytes D:P(A;;GA;;;SY)(A;;GA;;;BA)\n"
