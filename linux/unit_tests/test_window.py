"""The window's prefix: its Desktop and Documents lead to the user's XDG
folders, or to folders of ours, never to the home itself."""

import os
from pathlib import Path

import pytest

from kavrolt_linux import window

# (name, the home's folders, user-dirs.dirs lines, where Desktop and Documents lead)
CASES = [
    ("a bare home", [], [], ("kavrolt/Desktop", "kavrolt/Documents")),
    ("the home's Desktop; Documents unset is the home itself", ["Desktop"], [], ("Desktop", "kavrolt/Documents")),
    ("both set and there", ["Schreibtisch", "Dokumente"],
     ['XDG_DESKTOP_DIR="$HOME/Schreibtisch"', 'XDG_DOCUMENTS_DIR="$HOME/Dokumente"'], ("Schreibtisch", "Dokumente")),
    ("set but missing", [], ['XDG_DESKTOP_DIR="$HOME/Gone"'], ("kavrolt/Desktop", "kavrolt/Documents")),
    ("set to the home itself", ["Desktop"], ['XDG_DESKTOP_DIR="$HOME/"'], ("kavrolt/Desktop", "kavrolt/Documents")),
]


@pytest.fixture
def home(tmp_path, monkeypatch):
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / ".config"))
    return home


def profile_of(prefix: Path) -> Path:
    profile = prefix / "drive_c" / "users" / "ann"
    profile.mkdir(parents=True)
    (prefix / "drive_c" / "users" / "Public").mkdir()
    return profile


@pytest.mark.parametrize("name,folders,lines,leads", CASES, ids=[c[0] for c in CASES])
def test_shell_folders_lead_to_the_users_own_never_to_the_home(home, tmp_path, name, folders, lines, leads):
    for folder in folders:
        (home / folder).mkdir()
    if lines:
        (home / ".config").mkdir()
        (home / ".config" / "user-dirs.dirs").write_text("\n".join(lines) + "\n")
    profile = profile_of(tmp_path / "prefix")
    # As Wine makes them in a home without the folders: links to the home itself.
    os.symlink(home, profile / "Desktop")
    os.symlink(home, profile / "Documents")
    window.link_shell_folders(tmp_path / "prefix", home)
    for entry, lead in zip(("Desktop", "Documents"), leads):
        assert os.readlink(profile / entry) == str(home / lead)
        assert (home / lead).is_dir()
    assert not (tmp_path / "prefix" / "drive_c" / "users" / "Public" / "Desktop").exists()


def test_a_plain_folder_with_files_in_it_stays(home, tmp_path):
    profile = profile_of(tmp_path / "prefix")
    (profile / "Desktop").mkdir()
    (profile / "Desktop" / "mine.txt").write_text("a person's file")
    (profile / "Documents").mkdir()
    window.link_shell_folders(tmp_path / "prefix", home)
    assert (profile / "Desktop" / "mine.txt").read_text() == "a person's file"
    assert os.readlink(profile / "Documents") == str(home / "kavrolt" / "Documents"), "an empty one is linked"
