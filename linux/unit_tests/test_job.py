import os

import pytest

from kavrolt_linux.job import Job
from kavrolt_linux.options import parse

EXE = "C:\\kavrolt\\kavrolt.exe"
IMAGE = "C:\\kavrolt-image\\image.iso"


@pytest.fixture
def ann(monkeypatch):
    """The command runs in /home/ann/work, Ann's home being /home/ann."""
    monkeypatch.setattr(os, "getcwd", lambda: "/home/ann/work")
    monkeypatch.setenv("HOME", "/home/ann")


# (name, the command's arguments, kavrolt.exe's command line, the tree copied,
#  (Windows path, Linux path) of the box texts)
JOBS = [
    ("relative paths", ["disc.iso", "out"], f"{EXE} {IMAGE} Z:\\home\\ann\\work\\out *", True,
     [("Z:\\home\\ann\\work\\out", "/home/ann/work/out"), (IMAGE, "/home/ann/work/disc.iso")]),
    ("a folder with a blank, a letter", ["my disc.iso", "out dir", "m"],
     f'{EXE} {IMAGE} "Z:\\home\\ann\\work\\out dir" m', True,
     [("Z:\\home\\ann\\work\\out dir", "/home/ann/work/out dir"), (IMAGE, "/home/ann/work/my disc.iso")]),
    ("the home and the parent folder", ["~/images/disc.iso", "../../srv/./out/"],
     f"{EXE} {IMAGE} Z:\\home\\srv\\out *", True,
     [("Z:\\home\\srv\\out", "/home/srv/out"), (IMAGE, "/home/ann/images/disc.iso")]),
    ("* as the folder", ["/images/disc.iso", "*"], f"{EXE} {IMAGE} Z:\\home\\ann\\work *", True,
     [("Z:\\home\\ann\\work", "/home/ann/work"), (IMAGE, "/images/disc.iso")]),
    ("/noboot without a letter", ["disc.iso", "out", "/noboot"], f"{EXE} {IMAGE} Z:\\home\\ann\\work\\out * /noboot",
     True, [("Z:\\home\\ann\\work\\out", "/home/ann/work/out"), (IMAGE, "/home/ann/work/disc.iso")]),
    ("/boot without a letter", ["disc.iso", "out", "/boot"], f"{EXE} {IMAGE} Z:\\home\\ann\\work\\out * /boot",
     False, [("Z:\\home\\ann\\work\\out", "/home/ann/work/out"), (IMAGE, "/home/ann/work/disc.iso")]),
    ("/boot after a letter", ["disc.iso", "out", "*", "/boot"], f"{EXE} {IMAGE} Z:\\home\\ann\\work\\out * /boot",
     False, [("Z:\\home\\ann\\work\\out", "/home/ann/work/out"), (IMAGE, "/home/ann/work/disc.iso")]),
    ("an empty letter goes on as one", ["disc.iso", "out", ""], f'{EXE} {IMAGE} Z:\\home\\ann\\work\\out ""', True,
     [("Z:\\home\\ann\\work\\out", "/home/ann/work/out"), (IMAGE, "/home/ann/work/disc.iso")]),
    ("a folder beyond Windows-1252 goes through a link", ["disc.iso", "Выгрузка"], f"{EXE} {IMAGE} C:\\destination *",
     True, [("C:\\destination", "/home/ann/work/Выгрузка"), (IMAGE, "/home/ann/work/disc.iso")]),
    ("a folder Windows would cut short goes through a link", ["disc.iso", "out.", "/noboot"],
     f"{EXE} {IMAGE} C:\\destination * /noboot", True,
     [("C:\\destination", "/home/ann/work/out."), (IMAGE, "/home/ann/work/disc.iso")]),
    ("an image name no Windows path can hold", ['say "cheese" *.iso', "out"],
     f"{EXE} {IMAGE} Z:\\home\\ann\\work\\out *", True,
     [("Z:\\home\\ann\\work\\out", "/home/ann/work/out"), (IMAGE, '/home/ann/work/say "cheese" *.iso')]),
]


@pytest.mark.parametrize("name,arguments,command_line,copies_tree,pairs", JOBS, ids=[j[0] for j in JOBS])
def test_the_programs_command_line(ann, name, arguments, command_line, copies_tree, pairs):
    job = Job(parse(arguments, {}))
    job.resolve()
    assert job.command_line() == command_line
    assert job.copies_tree is copies_tree
    assert job.pairs == pairs


@pytest.mark.parametrize("arguments,command_line", [
    ([], EXE),
    (["/?"], f"{EXE} /?"),
    (["/?", "disc.iso", "out"], f"{EXE} /?"),
])
def test_the_window_and_the_usage_text(arguments, command_line):
    assert Job(parse(arguments, {"DISPLAY": ":0"})).command_line() == command_line
