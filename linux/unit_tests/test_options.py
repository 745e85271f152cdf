import re
from pathlib import Path

import pytest

from kavrolt_linux.exitcodes import ExitCode
from kavrolt_linux.main import main
from kavrolt_linux.options import USAGE_TEXT, Options, parse

MOD_HELP = Path(__file__).resolve().parents[2] / "src" / "modHelp.cpp"
NO_DISPLAY = {}
DISPLAY = {"DISPLAY": ":0"}

# (name, command line, environment, the options it gives)
PARSED = [
    ("an image and a folder, no display", ["disc.iso", "out"], NO_DISPLAY,
     Options(arguments=("disc.iso", "out"), headless=True)),
    ("with a display", ["disc.iso", "out"], DISPLAY, Options(arguments=("disc.iso", "out"))),
    ("an empty DISPLAY is no display", ["disc.iso", "out"], {"DISPLAY": ""},
     Options(arguments=("disc.iso", "out"), headless=True)),
    ("--headless with a display", ["--headless", "disc.iso", "out"], DISPLAY,
     Options(arguments=("disc.iso", "out"), headless=True)),
    ("a letter and /noboot, options among the arguments", ["disc.iso", "--no", "out", "m", "/noboot"], DISPLAY,
     Options(arguments=("disc.iso", "out", "m", "/noboot"), answer="no")),
    ("--yes twice", ["--yes", "--yes", "disc.iso", "out"], DISPLAY, Options(arguments=("disc.iso", "out"))),
    ("a name that starts with a dash is an argument", ["-disc.iso", "-"], DISPLAY,
     Options(arguments=("-disc.iso", "-"))),
    ("after -- options are arguments", ["--no", "--", "--yes", "--help"], DISPLAY,
     Options(arguments=("--yes", "--help"), answer="no")),
    ("no arguments: the window", [], DISPLAY, Options()),
    ("no arguments and no display", [], NO_DISPLAY, Options(headless=True)),
    ("/? alone", ["/?"], DISPLAY, Options(arguments=("/?",), usage=True)),
    ("/? with more than the program takes", ["/?", "a", "b", "c", "d"], DISPLAY,
     Options(arguments=("/?", "a", "b", "c", "d"), usage=True)),
    ("/? as the folder is a folder", ["disc.iso", "/?"], DISPLAY, Options(arguments=("disc.iso", "/?"))),
    ("--help", ["--help"], DISPLAY, Options(help=True)),
    ("--version", ["--version"], DISPLAY, Options(version=True)),
    ("--clean-up --all", ["--all", "--clean-up"], NO_DISPLAY,
     Options(headless=True, clean_up=True, clean_up_all=True)),
]


@pytest.mark.parametrize("name,argv,environ,options", PARSED, ids=[p[0] for p in PARSED])
def test_parse(name, argv, environ, options):
    assert parse(argv, environ) == options


@pytest.mark.parametrize("argv,extracts,window", [
    (["disc.iso", "out"], True, False),
    (["/?"], False, False),
    ([], False, True),
    (["--clean-up"], False, True),
])
def test_what_a_command_line_runs(argv, extracts, window):
    options = parse(argv, DISPLAY)
    assert (options.extracts, options.window) == (extracts, window)


# (name, command line, environment, standard error)
REFUSED = [
    ("one argument", ["disc.iso"], DISPLAY,
     "kavrolt: give an image and a folder: kavrolt <image> <folder> (kavrolt --help)\n"),
    ("five arguments", ["disc.iso", "out", "m", "/boot", "x"], DISPLAY,
     "kavrolt: too many arguments (kavrolt --help)\n"),
    ("an unknown option", ["--force", "disc.iso", "out"], DISPLAY,
     "kavrolt: unknown option --force (kavrolt --help lists them)\n"),
    ("an option in another case", ["--Yes", "disc.iso", "out"], DISPLAY,
     "kavrolt: unknown option --Yes (kavrolt --help lists them)\n"),
    ("an option with a value", ["--yes=1", "disc.iso", "out"], DISPLAY,
     "kavrolt: unknown option --yes=1 (kavrolt --help lists them)\n"),
    ("an unknown option with --help", ["--help", "--force"], DISPLAY,
     "kavrolt: unknown option --force (kavrolt --help lists them)\n"),
    ("--yes and --no", ["--yes", "--no", "disc.iso", "out"], DISPLAY, "kavrolt: --yes and --no cannot both be given\n"),
    ("--no and --yes", ["--no", "disc.iso", "out", "--yes"], DISPLAY,
     "kavrolt: --yes and --no cannot both be given\n"),
    ("--all alone", ["--all"], DISPLAY, "kavrolt: --all goes with --clean-up (kavrolt --help)\n"),
    ("the window without a display", [], NO_DISPLAY,
     "kavrolt: the window needs a display; without one give an image and a folder (kavrolt --help)\n"),
    ("the window with --headless", ["--headless"], DISPLAY,
     "kavrolt: the window needs a display; without one give an image and a folder (kavrolt --help)\n"),
]


@pytest.mark.parametrize("name,argv,environ,stderr", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_command_lines(monkeypatch, capsys, tmp_path, name, argv, environ, stderr):
    monkeypatch.delenv("DISPLAY", raising=False)
    for key, value in environ.items():
        monkeypatch.setenv(key, value)
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path / "data"))
    assert main(argv, "9.9.9") == ExitCode.REFUSED
    assert capsys.readouterr() == ("", stderr)
    assert not (tmp_path / "data").exists()


def test_version(capsys):
    assert main(["--version"], "1.2.3") == ExitCode.OK
    assert capsys.readouterr() == ("kavrolt 1.2.3\n", "")


def program_usage_text():
    """kavrolt.exe's own usage text, as modHelp.cpp puts it together, with LF line ends."""
    body = MOD_HELP.read_text().split("std::wstring UsageText() {", 1)[1].split("\n}\n", 1)[0]
    body = body.split("return", 1)[1]
    parts = re.findall(r'L"((?:[^"\\]|\\.)*)"|\b(crlf|quote)\b', body)
    return "".join(literal.replace('\\"', '"') if literal else {"crlf": "\n", "quote": '"'}[name]
                   for literal, name in parts)


def test_help_ends_with_the_programs_own_usage_text(capsys):
    assert main(["--help"], "9.9.9") == ExitCode.OK
    out, err = capsys.readouterr()
    assert err == ""
    assert out.startswith("Usage: kavrolt [options] <image> <folder> [<drive letter>|*] [/boot|/noboot]\n")
    assert out.endswith("\n\nThe program's own usage text (kavrolt.exe /?), in Windows terms:\n\n"
                        + program_usage_text() + "\n")
    assert USAGE_TEXT == program_usage_text()
