"""The command-line checks of kavrolt.exe under Wine: refusals with their exact
boxes and exit codes, path resolution into the program's folder, the destination
question, and the free drive letter through Wine's own WMI."""
import string
import struct
import subprocess

import pytest

from winebed import Box
from expected_texts import USAGE

PROGRAM = "C:\\kavrolt"
TITLE = "kavrolt"

NOT_FOUND = " cound not be found.  Please check the path/filename for mistakes."
DOES_NOT_EXIST = "does not exist.  You you want it to be created for you?"
NOT_CREATED = " could not be created, either create it manually or use another destination directory"
ABORTED = "Operation aborted.  Please use a valid destination directory and try again"
BAD_DRIVE = "Some went wrong with your extract command..."
NO_DRIVE = "There are no available drive letters on this computer."

EXIT_REFUSED, EXIT_RUN_FAILED, EXIT_INCOMPLETE = 1, 2, 4


@pytest.fixture(scope="module")
def stand_in(tmp_path_factory) -> bytes:
    """A small image whose boot catalog is damaged: it mounts and its tree
    arrives, but BootExtract refuses the catalog, so a run that passed the
    checks ends with one box that names the drive and the destination chosen."""
    folder = tmp_path_factory.mktemp("stand-in")
    (folder / "tree").mkdir()
    (folder / "tree" / "boot.img").write_bytes(bytes(2048))
    subprocess.run(["xorriso", "-as", "mkisofs", "-o", str(folder / "stand-in.iso"), "-V", "STANDIN",
                    "-b", "boot.img", "-no-emul-boot", "-c", "boot.cat", str(folder / "tree")],
                   check=True, capture_output=True, timeout=60)
    data = bytearray((folder / "stand-in.iso").read_bytes())
    catalog = struct.unpack_from("<I", data, 17 * 2048 + 0x47)[0]
    data[catalog * 2048 + 4] ^= 0xFF  # the validation entry's checksum no longer adds up
    return bytes(data)


@pytest.fixture
def machine(wine, stand_in):
    """kavrolt in C:\\kavrolt; C:\\images\\disc.iso; an existing C:\\out."""
    wine.install_program(PROGRAM)
    (wine.drive_c / "images").mkdir()
    (wine.drive_c / "images" / "disc.iso").write_bytes(stand_in)
    (wine.drive_c / "out").mkdir()
    (wine.drive_c / "work").mkdir()
    return wine


def ok(text):
    return (text, "OK")


def question(text, answer):
    return (text, answer)


def checks_passed(drive, destination="C:\\out"):
    """The boxes of a command line that passes every check: the run mounts the
    stand-in image on the drive chosen, copies it into the destination chosen,
    and BootExtract names the drive as it refuses the catalog."""
    return [ok(f"1 item of the image did not arrive whole in this folder:\r\n{destination}\r\n\r\n"
               f"the boot images (BootExtract: {drive.upper()} "
               f"the boot catalog's validation entry has a bad checksum)")]


def run_kavrolt(wine, args, boxes, cwd="C:\\work", program=PROGRAM):
    """Runs the program, answering each expected (text, answer) box in turn;
    asserts that exactly those boxes came, and returns the exit code."""
    done, seen = wine.run_with_boxes([program + "\\kavrolt.exe", *args], [answer for _, answer in boxes], cwd=cwd,
                                     timeout=90, box_timeout=30)
    expected = [Box(TITLE, text, ["OK"] if answer == "OK" else ["Yes", "No"], None) for text, answer in boxes]
    assert seen == expected
    return done.returncode


@pytest.mark.parametrize(
    "args, boxes",
    [
        (["a.is", "C:\\out", "E:"], [ok("a.is isn't a long enough filename to be a valid ISO image!"), ok(USAGE)]),
        (["", "C:\\out", "E:"], [ok(" isn't a long enough filename to be a valid ISO image!"), ok(USAGE)]),
        (["*", "C:\\out", "E:"], [ok("* isn't a long enough filename to be a valid ISO image!"), ok(USAGE)]),
        (["C:\\images\\disc.iso", "C:\\images\\disc.iso", "E:"],
         [ok("C:\\images\\disc.iso is a file, not a folder.  Please use a valid destination directory and try again")]),
        (["C:\\images\\none.iso", "C:\\missing", "EF"], [ok("C:\\images\\none.iso" + NOT_FOUND)]),
        (["C:\\images\\disc.iso", "C:\\out", "E:\\"], [ok(BAD_DRIVE), ok(USAGE)]),
        (["C:\\images\\disc.iso", "C:\\out", "EF"], [ok(BAD_DRIVE), ok(USAGE)]),
        (["C:\\images\\disc.iso", "C:\\out"], [ok(BAD_DRIVE), ok(USAGE)]),
    ],
    ids=["too-short", "empty", "star-alone", "file-as-destination", "not-found", "drive-backslash", "two-letters",
         "no-drive"],
)
def test_refusals(machine, args, boxes):
    assert run_kavrolt(machine, args, boxes) == EXIT_REFUSED


def test_good_command_line_goes_on_to_the_run(machine):
    # "/noboot": the tree alone, which arrives whole.
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\out", "e", "/noboot", "extra"], []) == 0
    assert sorted(p.name for p in (machine.drive_c / "out").iterdir()) == ["boot.cat", "boot.img"]


@pytest.mark.parametrize(
    "image, in_program_folder, boxes",
    [
        ("disc.iso", True, []),
        ("disc.iso", False, [ok(PROGRAM + "\\disc.iso" + NOT_FOUND)]),
        (".\\disc.iso", True, []),
        (".\\disc.iso", False, [ok(PROGRAM + "\\disc.iso" + NOT_FOUND)]),
        ("*.iso", True, []),
        ("*anything.iso", True, []),
        ("*.iso", False, [ok(PROGRAM + "\\" + NOT_FOUND)]),
    ],
    ids=["bare", "bare-only-in-current", "dot", "dot-only-in-current", "star", "star-rest-ignored", "star-none"],
)
def test_image_names_resolve_into_the_program_folder(machine, image, in_program_folder, boxes):
    # The image is always in the current folder; only the program's folder counts.
    (machine.drive_c / "work" / "disc.iso").write_bytes(b"")
    if in_program_folder:
        (machine.unixpath(PROGRAM) / "disc.iso").write_bytes((machine.drive_c / "images" / "disc.iso").read_bytes())
    if boxes:
        assert run_kavrolt(machine, [image, "C:\\out", "E:"], boxes) == EXIT_REFUSED
    else:
        assert run_kavrolt(machine, [image, "C:\\out", "E:"], checks_passed("E:")) == EXIT_INCOMPLETE


def test_relative_image_path_is_taken_from_the_current_folder(machine):
    assert run_kavrolt(machine, ["..\\images\\disc.iso", "C:\\out", "E:"], checks_passed("E:")) == EXIT_INCOMPLETE


def test_hidden_image_counts_as_missing(machine):
    for folder in ("C:\\images", PROGRAM):
        (machine.unixpath(folder) / "hidden.iso").write_bytes(b"")
        assert machine.run(["attrib", "+h", folder + "\\hidden.iso"]).returncode == 0
    image = "C:\\images\\hidden.iso"
    assert run_kavrolt(machine, [image, "C:\\out", "E:"], [ok(image + NOT_FOUND)]) == EXIT_REFUSED
    assert run_kavrolt(machine, ["*.iso", "C:\\out", "E:"], [ok(PROGRAM + "\\" + NOT_FOUND)]) == EXIT_REFUSED


@pytest.mark.parametrize("destination, shown", [
    ("*", PROGRAM), (".\\", PROGRAM + "\\"), ("C:\\out", "C:\\out"), ("C:\\out\\", "C:\\out\\"), ("..\\out", "C:\\out"),
])
def test_existing_destinations_pass(machine, destination, shown):
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", destination, "E:"],
                       checks_passed("E:", shown)) == EXIT_INCOMPLETE


# Windows does not tell ".ISO" from ".iso".
@pytest.mark.parametrize("image", ["C:\\images\\DISC.ISO", "C:\\images\\disc.Iso"])
def test_iso_in_any_case_passes(machine, image):
    assert run_kavrolt(machine, [image, "C:\\out", "E:"], checks_passed("E:")) == EXIT_INCOMPLETE


@pytest.mark.parametrize(
    "destination, shown, made",
    [
        ("C:\\new folder", "C:\\new folder", "new folder"),
        (".\\made", PROGRAM + "\\made", "kavrolt/made"),
        ("fresh", "fresh", "work/fresh"),
        ("C:\\two\\levels", "C:\\two\\levels", "two/levels"),
        ("deeper\\still", "deeper\\still", "work/deeper/still"),
    ],
    ids=["absolute", "dot", "relative", "two levels", "two relative levels"],
)
def test_missing_destination_made_after_yes(machine, destination, shown, made):
    copied_into = shown if ":" in shown else "C:\\work\\" + shown
    boxes = [question(shown + DOES_NOT_EXIST, "Yes"), *checks_passed("E:", copied_into)]
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", destination, "E:"], boxes) == EXIT_INCOMPLETE
    assert (machine.drive_c / made).is_dir()


def test_missing_destination_answered_no(machine):
    boxes = [question("C:\\new" + DOES_NOT_EXIST, "No"), ok(ABORTED)]
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\new", "E:"], boxes) == EXIT_REFUSED
    assert not (machine.drive_c / "new").exists()


@pytest.mark.parametrize("destination", ["Q:\\out", "C:\\images\\disc.iso\\below"],
                         ids=["no-such-drive", "below-a-file"])
def test_destination_that_cannot_be_made(machine, destination):
    before = sorted(machine.drive_c.iterdir())
    boxes = [question(destination + DOES_NOT_EXIST, "Yes"), ok(destination + NOT_CREATED)]
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", destination, "E:"], boxes) == EXIT_REFUSED
    assert sorted(machine.drive_c.iterdir()) == before, "nothing was made"


@pytest.mark.parametrize(
    "args, boxes, code",
    [
        (["root.iso", "*", "E:"], checks_passed("E:", "C:\\"), EXIT_INCOMPLETE),
        ([".\\root.iso", ".\\", "E:"], checks_passed("E:", "C:\\"), EXIT_INCOMPLETE),
        (["*.iso", ".\\made", "E:"], [question("C:\\made" + DOES_NOT_EXIST, "Yes"), *checks_passed("E:", "C:\\made")],
         EXIT_INCOMPLETE),
        ([".\\none.iso", "*", "E:"], [ok("C:\\none.iso" + NOT_FOUND)], EXIT_REFUSED),
        (["*.iso", ".\\a\\b", "E:"], [question("C:\\a\\b" + DOES_NOT_EXIST, "No"), ok(ABORTED)], EXIT_REFUSED),
    ],
    ids=["bare-and-star", "dot", "star-and-dot-made", "dot-not-found", "dot-destination-missing"],
)
def test_program_in_drive_root(wine, stand_in, args, boxes, code):
    # Paths joined from the root are "C:\x", never "C:\\x" or "C:x".
    wine.install_program("C:\\")
    (wine.drive_c / "root.iso").write_bytes(stand_in)
    (wine.drive_c / "work").mkdir()
    assert run_kavrolt(wine, args, boxes, program="C:") == code


def take_letters(wine, letters):
    """Maps each letter to a folder of its own; the Wine server only learns of
    new drives when it starts, so it is restarted."""
    for letter in letters:
        folder = wine.drive_c / "drives" / letter
        folder.mkdir(parents=True, exist_ok=True)
        wine.map_drive(letter, folder=folder)
    subprocess.run(["wineserver", "-k"], env=wine.env, timeout=60, check=True)
    subprocess.run(["wineserver", "-w"], env=wine.env, timeout=60)


def free_letters(wine):
    used = {entry.name[0].upper() for entry in (wine.prefix / "dosdevices").iterdir()
            if len(entry.name) == 2 and entry.name[1] == ":"}
    return [letter for letter in string.ascii_uppercase[2:] if letter not in used]


def test_star_drive_with_every_letter_taken(machine):
    # A: and B: stay free, and are never offered.
    take_letters(machine, free_letters(machine))
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\out", "*"], [ok(NO_DRIVE)]) == EXIT_RUN_FAILED


def test_star_drive_takes_the_one_free_letter(machine):
    take_letters(machine, [letter for letter in free_letters(machine) if letter != "Q"])
    # The copy loads the hidden window, whose drive box finds no letter left once Q: is taken.
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\out", "*"],
                       [ok(NO_DRIVE), *checks_passed("Q:")]) == EXIT_INCOMPLETE
