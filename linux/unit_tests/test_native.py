import os

import pytest

from kavrolt_linux import native
from kavrolt_linux.errors import CommandError
from kavrolt_linux.options import parse


@pytest.fixture
def checked(monkeypatch, tmp_path):
    """An image that passes the check, an extractor that is installed, and a
    folder to work in; no terminal."""
    image = tmp_path / "disc.iso"
    image.write_bytes(b"")
    monkeypatch.setattr(native, "check_image", lambda path: None)
    monkeypatch.setattr(native, "extractor", lambda: "/lib/kavrolt/kavrolt-extract")
    monkeypatch.chdir(tmp_path)
    return tmp_path


# (name, the command's arguments, kavrolt-extract's options before "--", folders made)
LINES = [
    ("the tree and the boot images", ["disc.iso", "out"], ["--made", "1"], ["out"]),
    ("/noboot, a letter", ["disc.iso", "out", "m", "/noboot"], ["--noboot", "--made", "1"], ["out"]),
    ("/boot", ["disc.iso", "out", "*", "/boot"], ["--boot", "--made", "1"], ["out"]),
    ("three levels, as mkdir -p", ["disc.iso", "a/b/c"], ["--made", "3"], ["a", "a/b", "a/b/c"]),
    ("a folder that is there", ["disc.iso", "there"], [], []),
    ("--only twice, -v", ["--only", "boot", "-v", "--only", "/x y", "disc.iso", "there"],
     ["--noboot", "--only", "boot", "--only", "/x y", "-v"], []),
    ("-q", ["-q", "disc.iso", "there"], [], []),
]


@pytest.mark.parametrize("name,argv,options,made", LINES, ids=[entry[0] for entry in LINES])
def test_the_extractors_command_line(checked, capsys, name, argv, options, made):
    (checked / "there").mkdir()
    line = native.command_line(parse(argv, {}))
    destination = str(checked / argv[argv.index("disc.iso") + 1])
    assert line == ["/lib/kavrolt/kavrolt-extract", *options, "--", str(checked / "disc.iso"), destination]
    assert sorted(str(p.relative_to(checked)) for p in checked.rglob("*") if p.is_dir()) == sorted(made + ["there"])
    question = f"{destination}does not exist.  You you want it to be created for you? [Yes/No] Yes\n"
    assert capsys.readouterr().err == (question if made else "")


# (name, the command's arguments, exit code, standard error; {work} is the folder it runs in)
REFUSED = [
    ("--no", ["--no", "disc.iso", "out"], 1,
     "{work}/outdoes not exist.  You you want it to be created for you? [Yes/No] No\n"
     "Operation aborted.  Please use a valid destination directory and try again\n"),
    ("a folder that is a file", ["disc.iso", "disc.iso"], 1,
     "{work}/disc.iso is a file, not a folder.  Please use a valid destination directory and try again\n"),
    ("a folder below a file", ["disc.iso", "disc.iso/out"], 1,
     "{work}/disc.iso/outdoes not exist.  You you want it to be created for you? [Yes/No] Yes\n"
     "{work}/disc.iso/out could not be created, either create it manually or use another destination directory\n"),
    ("--only with /boot", ["--only", "boot", "disc.iso", "out", "/boot"], 1,
     "kavrolt: --only picks parts of the tree, which /boot does not write (kavrolt --help)\n"),
    ("an image that is not there", ["gone.iso", "out"], 1,
     "{work}/gone.iso cound not be found.  Please check the path/filename for mistakes.\n"),
]


@pytest.mark.parametrize("name,argv,code,stderr", REFUSED, ids=[entry[0] for entry in REFUSED])
def test_refusals_before_anything_is_made(checked, capsys, name, argv, code, stderr):
    with pytest.raises(CommandError) as refused:
        native.command_line(parse(argv, {}))
    refused.value.show()
    assert (refused.value.code, capsys.readouterr().err) == (code, stderr.format(work=checked))
    assert sorted(os.listdir(checked)) == ["disc.iso"]


@pytest.mark.parametrize("text,valid", [
    ("*", True), ("", True), ("m", True), ("M:", True), ("7", False), ("mm", False), ("m:\\", False), ("é", False),
])
def test_drive_letters_as_kavrolt_exe_takes_them(text, valid):
    assert native.valid_drive(text) == valid
