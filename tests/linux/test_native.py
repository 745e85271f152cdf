"""The command's own job against xorriso's extraction and kavrolt.exe's run
under Wine (--windows): the sample image, real images from Debian's packages,
an image of names and links that Windows cannot hold, hostile images and
destinations; run as an ordinary user, with no Wine on the PATH."""

import hashlib
import os
import random
import re
import shutil
import stat
import struct
import subprocess
import zipfile
from pathlib import Path

import pytest

from sample_image import make_sample_image

QUESTION = "does not exist.  You you want it to be created for you?"
WAYS = {"native": [], "windows": ["--windows"]}
DEBIAN = {
    "grub-rescue": Path("/usr/lib/grub-rescue/grub-rescue-cdrom.iso"),
    "ipxe": Path("/usr/lib/ipxe/ipxe.iso"),
    "memtest86+": Path("/usr/lib/memtest86+/memtest86+x64.iso"),
}
LONG = "/".join(["a folder whose name is long"] * 12)  # over 300 characters
NAMES = ["a:b.txt", "what?.txt", "aux", "trailing.", "ReadMe", "readme", "back\\slash", " blank", "tab\there"]
LINKS = {"absolute": "/etc/hostname", "sub/relative": "../ReadMe", "dangling": "nowhere/at all",
         "folder link": "sub"}


def xorriso(*args):
    subprocess.run(["xorriso", *args], check=True, capture_output=True, timeout=300)


def names_image(folder: Path) -> Path:
    source = folder / "names-source"
    for name in NAMES:
        (source / name).parent.mkdir(parents=True, exist_ok=True)
        (source / name).write_text(name + "\n")
    (source / LONG).mkdir(parents=True)
    (source / LONG / "leaf.bin").write_bytes(random.Random(1).randbytes(70_000))
    (source / "sub").mkdir()
    (source / "sub" / "data.bin").write_bytes(random.Random(2).randbytes(300_000))
    for link, target in LINKS.items():
        os.symlink(target, source / link)
    image = folder / "names.iso"
    xorriso("-as", "mkisofs", "-R", "-J", "-joliet-long", "-o", str(image), str(source))
    shutil.rmtree(source)
    return image


def two_extents_image(folder: Path, second_at=None) -> Path:
    """A file of two extents (the records of A.BIN and B.BIN made one file's,
    as xorriso writes a file over 4 GiB, here with small extents); second_at
    moves the second extent to that block."""
    source = folder / "extents-source"
    source.mkdir(exist_ok=True)
    (source / "A.BIN").write_bytes(random.Random(5).randbytes(2048))
    (source / "B.BIN").write_bytes(random.Random(6).randbytes(1000))
    plain = folder / "extents-plain.iso"
    xorriso("-as", "mkisofs", "-o", str(plain), str(source))
    data = bytearray(plain.read_bytes())
    root = struct.unpack_from("<I", data, 16 * 2048 + 158)[0]
    at, found = root * 2048, {}
    while data[at]:
        found[bytes(data[at + 33:at + 33 + data[at + 32]])] = at
        at += data[at]
    first, second = found[b"A.BIN;1"], found[b"B.BIN;1"]
    data[first + 25] |= 0x80  # not the file's last record
    data[second + 33:second + 40] = b"A.BIN;1"
    if second_at is not None:
        struct.pack_into("<I", data, second + 2, second_at)
        struct.pack_into(">I", data, second + 6, second_at)
    image = folder / ("two extents.iso" if second_at is None else "second extent past the end.iso")
    image.write_bytes(bytes(data))
    plain.unlink()
    shutil.rmtree(source)
    return image


@pytest.fixture(scope="module")
def images(public):
    folder = public("native")
    found = {"sample": make_sample_image(folder / "sample").image, "names": names_image(folder),
             "two extents": two_extents_image(folder)}
    for name, path in DEBIAN.items():
        if path.is_file():
            shutil.copy(path, folder / path.name)
            found[name] = folder / path.name
    return found


def listing(root: Path, boot_images=False) -> dict:
    """path -> ("d", mode, mtime), ("l", target) or ("f", mode, mtime, sha256)."""
    found = {}
    for path in root.rglob("*"):
        rel = str(path.relative_to(root))
        if rel.startswith("eltorito_img") and not boot_images:
            continue
        st = path.lstat()
        if stat.S_ISLNK(st.st_mode):
            found[rel] = ("l", os.readlink(path))
        elif stat.S_ISDIR(st.st_mode):
            found[rel] = ("d", stat.S_IMODE(st.st_mode), int(st.st_mtime))
        else:
            digest = hashlib.sha256(path.read_bytes()).hexdigest()
            found[rel] = ("f", stat.S_IMODE(st.st_mode), int(st.st_mtime), digest)
    return found


def as_the_command_gives_modes(found: dict) -> dict:
    """xorriso keeps the image's modes; the command keeps files writable and
    folders usable by their owner, without set-ID or sticky bits."""
    given = {}
    for rel, entry in found.items():
        if entry[0] != "l":
            entry = (entry[0], entry[1] & 0o777 | (0o700 if entry[0] == "d" else 0o200), *entry[2:])
        given[rel] = entry
    return given


def windows_fit(rel: str) -> bool:
    """Whether no name of the path is one the Windows rule changes, and the
    path is one Windows can reach (well within 260 characters)."""
    if len(rel) > 150:
        return False
    for name in rel.split("/"):
        if set(name) & set('<>:"\\|?*') or any(ord(c) < 32 for c in name) or name.endswith((".", " ")):
            return False
        if name.split(".")[0].upper() in {"CON", "PRN", "AUX", "NUL", *(f"COM{n}" for n in range(1, 10)),
                                          *(f"LPT{n}" for n in range(1, 10))}:
            return False
    return True


@pytest.mark.parametrize("name", ["sample", "names", "two extents", *DEBIAN])
def test_the_tree_is_xorrisos_and_the_windows_runs(user, images, tmp_path, name):
    """File for file as xorriso extracts it (names, bytes, links, modes,
    times); kavrolt.exe's tree under Wine wherever the Windows rule changes
    no name; the very boot images kavrolt.exe writes."""
    if name not in images:
        pytest.skip(f"{DEBIAN[name]} is not installed (scripts/setup.sh installs it)")
    image = images[name]
    oracle = tmp_path / "xorriso"
    xorriso("-osirrox", "on", "-indev", str(image), "-extract", "/", str(oracle))
    if name == "two extents":
        assert [p.stat().st_size for p in oracle.iterdir()] == [2048 + 1000], "one file of both extents"
    work = user.mkdir(user.home / "parity")
    try:
        runs = {}
        for way, options in WAYS.items():
            result = user.run(*options, image, work / way, cwd=work)
            made = f"{work / way}{QUESTION} [Yes/No] Yes\n"
            if way == "windows" and result.returncode == 4:
                # Only what Windows cannot hold is missing there.
                assert result.stderr.startswith(made) and items(result.stderr)
                assert not any(windows_fit(item) for item in items(result.stderr)), result.stderr
            else:
                assert (result.returncode, result.stderr) == (0, made), way
            runs[way] = listing(work / way, boot_images=True)
        native = {k: v for k, v in runs["native"].items() if not k.startswith("eltorito_img")}
        assert native == as_the_command_gives_modes(listing(oracle))
        windows = runs["windows"]
        # Names that differ only in case: Windows tells them apart by number.
        folded = {}
        for rel in runs["native"]:
            folded.setdefault(rel.lower(), []).append(rel)
        twins = {rel for group in folded.values() if len(group) > 1 for rel in group}
        fit = {k: v for k, v in runs["native"].items()
               if v[0] != "l" and windows_fit(k) and not any(t == k or k.startswith(t + "/") for t in twins)}
        # The bytes, and which are folders: modes and times are the command's own in both.
        assert {k: (v[0], v[-1] if v[0] == "f" else None) for k, v in fit.items()} == \
               {k: (v[0], v[-1] if v[0] == "f" else None) for k, v in windows.items() if k in fit}
        assert set(fit) <= set(windows)
        boot = {k for k in windows if k.startswith("eltorito_img")}
        assert {k: windows[k][-1] for k in boot} == {k: runs["native"].get(k, ("", ""))[-1] for k in boot}
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_names_and_links_windows_cannot_hold_arrive_as_they_are(user, images):
    work = user.mkdir(user.home / "names")
    try:
        result = user.run(images["names"], "out", cwd=work)
        assert (result.returncode, result.stderr) == (0, f"{work / 'out'}{QUESTION} [Yes/No] Yes\n")
        out = work / "out"
        for name in NAMES:
            assert (out / name).read_text() == name + "\n", name
        assert len(str(out / LONG / "leaf.bin")) > 300 and (out / LONG / "leaf.bin").stat().st_size == 70_000
        assert {link: os.readlink(out / link) for link in LINKS} == LINKS
        assert (out / "folder link").resolve() == out / "sub"
        # The Windows run gives the Windows names, and no links.
        windows = user.run("--windows", images["names"], "windows", cwd=work)
        assert windows.returncode == 4 and f"{LONG}/leaf.bin" in items(windows.stderr), windows.stderr
        assert {"a_b.txt", "what_.txt", "_aux", "trailing_", "ReadMe", "readme (2)"} <= set(
            os.listdir(work / "windows"))
        assert not any(p.is_symlink() for p in (work / "windows").rglob("*"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def escape_image(folder: Path) -> Path:
    """A folder and a link of one name, the link pointing out of the
    destination, with a file "inside" the folder."""
    source = folder / "escape-source"
    (source / "evim").mkdir(parents=True)
    (source / "evim" / "payload.txt").write_text("payload\n")
    os.symlink("../../outside", source / "evil")
    os.symlink("/tmp", source / "tmp")
    image = folder / "escape.iso"
    xorriso("-as", "mkisofs", "-R", "-J", "-o", str(image), str(source))
    shutil.rmtree(source)
    data = image.read_bytes()
    for old, new in ((b"evim", b"evil"), (b"EVIM", b"EVIL"), ("evim".encode("utf-16-be"), "evil".encode("utf-16-be"))):
        data = data.replace(old, new)
    image.write_bytes(data)
    return image


def test_nothing_is_written_outside_the_destination(user, public):
    image = escape_image(public("escape"))
    work = user.mkdir(user.home / "escape")
    outside = user.mkdir(work / "outside")
    (outside / "mine.txt").write_text("mine\n")
    out = user.mkdir(work / "deep" / "out")
    # Links already in the destination, where the image has a folder and a file.
    os.symlink(outside, out / "evil")
    os.symlink(outside / "mine.txt", out / "tmp")
    user.own(out / "evil", out / "tmp", outside / "mine.txt")
    try:
        result = user.run(image, out, cwd=work)
        assert (result.returncode, result.stderr) == (0, "")
        assert os.listdir(outside) == ["mine.txt"] and (outside / "mine.txt").read_text() == "mine\n"
        assert (out / "evil" / "payload.txt").read_text() == "payload\n" and not (out / "evil").is_symlink()
        assert os.readlink(out / "tmp") == "/tmp"
        links = [p for p in out.iterdir() if p.is_symlink() and os.readlink(p) == "../../outside"]
        assert len(links) == 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


# -- hostile images -------------------------------------------------------------


def descriptors(data):
    at = 16 * 2048
    while at + 2048 <= len(data) and data[at + 1:at + 6] == b"CD001":
        yield at, data[at]
        if data[at] == 255:
            return
        at += 2048


def hostile_images(folder: Path) -> dict:
    source = folder / "hostile-source"
    source.mkdir()
    (source / "readme.txt").write_text("top\n")
    (source / "sub").mkdir()
    (source / "sub" / "data.bin").write_bytes(random.Random(9).randbytes(200_001))
    (source / "sub" / "deeper").mkdir()
    (source / "sub" / "deeper" / "leaf.bin").write_bytes(random.Random(8).randbytes(4097))
    good = folder / "good.iso"
    xorriso("-as", "mkisofs", "-R", "-J", "-o", str(good), str(source))
    found = {}
    (folder / "empty.iso").write_bytes(b"")
    found["empty"] = folder / "empty.iso"
    (folder / "random.iso").write_bytes(random.Random(3).randbytes(1 << 20))
    found["random bytes"] = folder / "random.iso"
    disk = bytearray(1 << 20)
    disk[446:462] = bytes([0x80, 0, 2, 0, 0x83, 0, 0, 0]) + struct.pack("<II", 1, 2047)
    disk[510:512] = b"\x55\xaa"
    (folder / "disk.iso").write_bytes(bytes(disk))
    found["an MBR disk"] = folder / "disk.iso"
    with zipfile.ZipFile(folder / "archive.iso", "w") as archive:
        archive.writestr("a.txt", random.Random(4).randbytes(100_000))
    found["a zip"] = folder / "archive.iso"
    data = bytearray(good.read_bytes())
    for vd, kind in descriptors(data):
        if kind in (1, 2):
            struct.pack_into("<I", data, vd + 158, 0xFFFFFF)
            struct.pack_into(">I", data, vd + 162, 0xFFFFFF)
    (folder / "broken root.iso").write_bytes(bytes(data))
    found["a root past the end"] = folder / "broken root.iso"
    (folder / "cut.iso").write_bytes(good.read_bytes()[:40 * 1024])
    found["cut to 40 KB"] = folder / "cut.iso"
    data = good.read_bytes()
    (folder / "truncated.iso").write_bytes(data[:len(data) - 300 * 1024 - 100_000])
    found["cut in a file"] = folder / "truncated.iso"
    # A folder whose records point at the root: a folder inside itself.
    data = bytearray(good.read_bytes())
    root = struct.unpack_from("<I", data, 16 * 2048 + 158)[0]
    for name in (b"DEEPER", "deeper".encode("utf-16-be")):
        at = data.find(name)
        while at != -1:
            if data[at - 1] == len(name):
                struct.pack_into("<I", data, at - 33 + 2, root)
                struct.pack_into(">I", data, at - 33 + 6, root)
            at = data.find(name, at + 1)
    (folder / "loop.iso").write_bytes(bytes(data))
    found["a folder inside itself"] = folder / "loop.iso"
    found["a later extent past the end"] = two_extents_image(folder, second_at=1 << 20)
    shutil.rmtree(source)
    return found


@pytest.fixture(scope="module")
def hostile(public):
    return hostile_images(public("hostile"))


HOSTILE = ["empty", "random bytes", "an MBR disk", "a zip", "a root past the end", "cut to 40 KB", "cut in a file",
           "a folder inside itself", "a later extent past the end"]


def items(stderr: str) -> set:
    """The paths a report of what did not arrive names, without causes."""
    lines = stderr.splitlines()
    start = next((n for n, line in enumerate(lines) if " of the image did not arrive whole in " in line), None)
    if start is None:
        return set()
    # The window's program names the folder on a line of its own, then a blank line.
    listed = lines[start + 2:] if lines[start].endswith(" in this folder:") else lines[start + 1:]
    return {line.split(": ")[0] for line in listed
            if line and not line.startswith(("and ", "The destination", "the boot images"))}


@pytest.mark.parametrize("name", HOSTILE)
def test_hostile_images_meet_the_windows_runs_refusals(user, hostile, name):
    """The same exit codes, refusals and named damage both ways; a folder
    made for a run that failed before anything arrived goes again."""
    image = hostile[name]
    work = user.mkdir(user.home / "hostile")
    try:
        results = {way: user.run(*options, image, work / way / "two" / "levels", cwd=work)
                   for way, options in WAYS.items()}
        native, windows = results["native"], results["windows"]
        assert native.returncode == windows.returncode, (native.stderr, windows.stderr)
        if native.returncode == 2:
            assert native.stderr.replace("/native/", "/windows/") == windows.stderr
            assert sorted(os.listdir(work)) == []
        else:
            assert native.returncode == 4
            assert items(native.stderr) == items(windows.stderr) != set()
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


# -- destinations ---------------------------------------------------------------


@pytest.mark.parametrize("way", list(WAYS))
def test_a_destination_that_is_a_link_leads_to_its_folder(user, images, way):
    work = user.mkdir(user.home / "linked")
    real = user.mkdir(work / "realdir")
    os.symlink("realdir", work / "linkdir")
    user.own(work / "linkdir")
    try:
        result = user.run(*WAYS[way], images["sample"], "linkdir", "/noboot", cwd=work)
        assert (result.returncode, result.stderr) == (0, "")
        assert (work / "linkdir").is_symlink()
        files = [p for p in real.rglob("*") if p.is_file()]
        assert files and {stat.S_IMODE(p.stat().st_mode) & 0o200 for p in files} == {0o200}
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def test_the_job_needs_no_wine(user, images, public):
    """On a PATH with Python and nothing of Wine the job is done; --windows
    says what it needs."""
    bare = public("bin")
    os.symlink("/usr/bin/python3", bare / "python3")
    work = user.mkdir(user.home / "no-wine")
    path = user.env["PATH"]
    user.env["PATH"] = str(bare)
    try:
        result = user.run(images["sample"], "out", cwd=work)
        assert (result.returncode, result.stderr) == (0, f"{work / 'out'}{QUESTION} [Yes/No] Yes\n")
        assert any((work / "out").iterdir())
        refused = user.run("--windows", images["sample"], "windows", cwd=work)
        assert refused.returncode == 2
        assert refused.stderr.startswith("kavrolt: --windows runs kavrolt.exe under Wine, which is not installed")
        assert not (work / "windows").exists()
        assert user.left_behind() == {}
    finally:
        user.env["PATH"] = path
        shutil.rmtree(work, ignore_errors=True)


def test_list_shows_every_entry_like_bsdtar(user, images):
    result = user.run("--list", images["names"])
    assert result.returncode == 0, result.stderr
    entry = re.compile(r"(\S{10}) +(\d+) (\d{4}-\d\d-\d\d \d\d:\d\d) (.*?)( -> .*)?")
    by_path = {}
    for line in result.stdout.splitlines():
        match = entry.fullmatch(line)
        assert match, line
        by_path[match.group(4)] = line
    assert by_path["absolute"].startswith("lrwxrwxrwx ") and by_path["absolute"].endswith(" -> /etc/hostname")
    assert by_path["sub"].startswith("drwx")
    assert by_path["sub/data.bin"].split()[1] == "300000"
    assert "tab?here" in by_path  # no control character reaches the terminal
    assert f"{LONG}/leaf.bin" in by_path


@pytest.mark.parametrize("way", list(WAYS))
def test_a_full_disk_is_named_as_the_cause(user, images, public, way):
    """A destination on a file system with less room than the image's files."""
    if os.getuid() != 0:
        pytest.skip("needs root to mount a small file system")
    from kavrolt_linux.progress import human_bytes
    big = public("full-source")
    (big / "a.bin").write_bytes(random.Random(5).randbytes(300_000))
    (big / "b.bin").write_bytes(random.Random(6).randbytes(300_000))
    image = big.parent / f"full-{way}.iso"
    xorriso("-as", "mkisofs", "-R", "-J", "-o", str(image), str(big))
    work = user.mkdir(user.home / "full")
    out = work / "out"
    out.mkdir()
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=400k,uid={user.user.uid}", "tmpfs", str(out)], check=True)
    try:
        st = os.statvfs(out)
        free = st.f_bavail * st.f_frsize
        result = user.run(*WAYS[way], image, out, "/noboot", cwd=work)
        assert result.returncode == 4, result.stderr
        assert result.stderr.splitlines()[-1] == (
            f"The destination's drive has {human_bytes(free)} free where the image holds {human_bytes(600_000)}.")
        assert {p.name for p in out.iterdir()} <= {"a.bin", "b.bin"}
        assert all(p.stat().st_size == 300_000 for p in out.iterdir()), "what did not arrive whole is gone"
    finally:
        subprocess.run(["umount", str(out)], check=False)
    try:
        assert user.left_behind() == {}
    finally:
        shutil.rmtree(work, ignore_errors=True)
