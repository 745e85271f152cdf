"""scripts/release.sh: the archives' contents, and the same bytes from two
builds of one tree in two build folders."""

import os
import shutil
import struct
import subprocess
import tarfile
import zipfile

import pytest

from conftest import REPO

VERSION = (REPO / "VERSION").read_text().strip()
ARCH = os.uname().machine


@pytest.fixture(scope="module")
def releases(tmp_path_factory):
    made = []
    for n in range(2):
        base = tmp_path_factory.mktemp(f"release{n}")
        env = dict(os.environ, KAVROLT_RELEASE_BUILD=str(base / "build"), KAVROLT_RELEASE_JOBS="4")
        subprocess.run([str(REPO / "scripts" / "release.sh"), str(base / "dist")], env=env, check=True,
                       capture_output=True, timeout=900)
        made.append(base / "dist")
    return made


def names(dist):
    return sorted(p.name for p in dist.iterdir())


def pe_stamp(exe: bytes) -> int:
    """The PE header's TimeDateStamp."""
    header = struct.unpack_from("<I", exe, 0x3C)[0]
    return struct.unpack_from("<I", exe, header + 8)[0]


def pe_stamp_and_version(exe: bytes):
    """The PE header's TimeDateStamp and the fixed file version (major, minor, patch)."""
    stamp = pe_stamp(exe)
    fixed = exe.index(struct.pack("<I", 0xFEEF04BD))
    ms, ls = struct.unpack_from("<II", exe, fixed + 8)
    return stamp, (ms >> 16, ms & 0xFFFF, ls >> 16)


@pytest.mark.timeout(1200)
def test_two_builds_give_the_same_bytes(releases):
    first, second = releases
    expected = [f"kavrolt-{VERSION}-linux-{ARCH}.tar.gz", f"kavrolt-{VERSION}-windows-x86.zip"]
    assert names(first) == names(second) == expected
    for name in expected:
        assert (first / name).read_bytes() == (second / name).read_bytes(), name


def test_windows_zip(releases):
    top = f"kavrolt-{VERSION}-windows-x86"
    with zipfile.ZipFile(releases[0] / f"{top}.zip") as z:
        assert z.namelist() == [f"{top}/", f"{top}/LICENSE.txt", f"{top}/README.txt", f"{top}/TRYING.md",
                                f"{top}/kavrolt.exe"]
        licence = z.read(f"{top}/LICENSE.txt")
        trying = z.read(f"{top}/TRYING.md")
        exe = z.read(f"{top}/kavrolt.exe")
    assert licence == (REPO / "LICENSE").read_bytes().replace(b"\n", b"\r\n")
    assert trying == (REPO / "windows" / "TRYING.md").read_bytes().replace(b"\n", b"\r\n")
    major, minor, patch = (int(p) for p in VERSION.split("."))
    assert pe_stamp_and_version(exe) == (0, (major, minor, patch))
    assert VERSION.encode("utf-16-le") in exe  # the version resource's texts


def test_linux_tarball(releases):
    top = f"kavrolt-{VERSION}-linux-{ARCH}"
    with tarfile.open(releases[0] / f"{top}.tar.gz") as tar:
        members = {m.name: m for m in tar.getmembers()}
        files = {name for name, m in members.items() if m.isfile()}
        wanted = {f"{top}/bin/kavrolt", f"{top}/lib/kavrolt/kavrolt.exe", f"{top}/lib/kavrolt/boxrelay.exe",
                  f"{top}/lib/kavrolt/kavrolt-isofs", f"{top}/lib/kavrolt/kavrolt-imageinfo",
                  f"{top}/lib/kavrolt/kavrolt-extract", f"{top}/install.sh", f"{top}/README.txt", f"{top}/LICENSE",
                  f"{top}/share/doc/kavrolt/LICENSE", f"{top}/share/man/man1/kavrolt.1"}
        wanted |= {f"{top}/lib/kavrolt/python/kavrolt_linux/{module.name}"
                   for module in (REPO / "linux" / "kavrolt_linux").glob("*.py")}
        assert files == wanted
        assert all((m.uid, m.gid, m.uname, m.gname) == (0, 0, "", "") for m in members.values())
        assert members[f"{top}/bin/kavrolt"].mode == 0o755
        assert members[f"{top}/install.sh"].mode == 0o755
        command = tar.extractfile(f"{top}/bin/kavrolt").read().decode()
        relay = tar.extractfile(f"{top}/lib/kavrolt/boxrelay.exe").read()
    assert f'VERSION = "{VERSION}"' in command
    assert pe_stamp(relay) == 0


@pytest.fixture
def unpacked(releases, tmp_path):
    top = f"kavrolt-{VERSION}-linux-{ARCH}"
    with tarfile.open(releases[0] / f"{top}.tar.gz") as tar:
        tar.extractall(tmp_path)
    return tmp_path / top


def test_install_script_installs_into_a_prefix(unpacked, tmp_path):
    prefix = tmp_path / "prefix"
    result = subprocess.run([str(unpacked / "install.sh"), str(prefix)], capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout) == (
        0, f"kavrolt is installed in {prefix}: run kavrolt --help (man kavrolt)\n")
    for rel in ("bin/kavrolt", "lib/kavrolt/kavrolt.exe", "lib/kavrolt/boxrelay.exe", "lib/kavrolt/kavrolt-extract",
                "share/doc/kavrolt/LICENSE", "share/man/man1/kavrolt.1"):
        assert (prefix / rel).is_file(), rel
    version = subprocess.run([str(prefix / "bin" / "kavrolt"), "--version"], capture_output=True, text=True,
                             timeout=60)
    assert version.stdout == f"kavrolt {VERSION}\n"


def tools_path(tmp_path, *tools):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for tool in tools:
        found = shutil.which(tool)
        if found:
            os.symlink(found, bin_dir / tool)
    return str(bin_dir)


SHELL_TOOLS = ("sh", "dirname", "basename", "mkdir", "install", "printf", "awk", "grep", "sort", "cat", "tr", "ldd",
               "echo")


def test_without_wine_the_install_goes_on_and_says_what_the_window_needs(unpacked, tmp_path):
    # A PATH with the shell's tools and Python, but neither Wine nor FUSE's fusermount.
    path = tools_path(tmp_path, *SHELL_TOOLS, "python3")
    prefix = tmp_path / "prefix"
    result = subprocess.run(["/bin/sh", str(unpacked / "install.sh"), str(prefix)], capture_output=True, text=True,
                            timeout=60, env={"PATH": path})
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    assert lines[0] == "kavrolt extracts images without Wine. For kavrolt --windows and the window it also needs:"
    assert any(line.startswith("  - Wine with its 32-bit part (Debian/Ubuntu: ") for line in lines)
    assert any(line.startswith("  - FUSE (Debian/Ubuntu: sudo apt install fuse3") for line in lines)
    assert (prefix / "lib" / "kavrolt" / "kavrolt-extract").is_file()


def test_install_script_names_what_is_missing(unpacked, tmp_path):
    path = tools_path(tmp_path, *SHELL_TOOLS)
    prefix = tmp_path / "prefix"
    result = subprocess.run(["/bin/sh", str(unpacked / "install.sh"), str(prefix)], capture_output=True, text=True,
                            timeout=60, env={"PATH": path})
    assert result.returncode == 1
    lines = result.stderr.splitlines()
    assert lines[:2] == ["kavrolt needs these first:", "  - Python 3 (Debian/Ubuntu: python3; Fedora: python3)"]
    assert not prefix.exists()


@pytest.mark.parametrize("existing, installs", [(True, 1), (False, 1), (False, 2)],
                         ids=["a prefix with files of its own", "a new prefix", "a new prefix, installed twice"])
def test_uninstall_leaves_the_prefix_as_it_was(unpacked, tmp_path, existing, installs):
    prefix = tmp_path / "prefix"
    if existing:
        (prefix / "bin").mkdir(parents=True)
        (prefix / "bin" / "other").write_text("not kavrolt's\n")
        (prefix / "share").mkdir()

    def contents():
        if not prefix.exists():
            return None
        return sorted((str(p.relative_to(prefix)), p.read_bytes() if p.is_file() else None) for p in prefix.rglob("*"))
    before = contents()
    for _ in range(installs):
        subprocess.run([str(unpacked / "install.sh"), str(prefix)], check=True, capture_output=True, timeout=60)
    # A run by root, who could write bytecode into the installed package.
    subprocess.run([str(prefix / "bin" / "kavrolt"), "--help"], check=True, capture_output=True, timeout=60,
                   env={k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"})
    result = subprocess.run([str(unpacked / "install.sh"), "--uninstall", str(prefix)], capture_output=True,
                            text=True, timeout=60)
    assert (result.returncode, result.stdout) == (
        0, f"kavrolt is removed from {prefix}. Each user's own data (kavrolt's Wine prefix in ~/.local/share/kavrolt) "
           "goes with: kavrolt --clean-up --all (run before this, or remove the folder)\n")
    assert contents() == before
    again = subprocess.run([str(unpacked / "install.sh"), "--uninstall", str(prefix)], capture_output=True,
                           text=True, timeout=60)
    assert (again.returncode, again.stderr) == (
        1, f"kavrolt is not installed in {prefix} (no {prefix}/lib/kavrolt/installed.txt)\n")
