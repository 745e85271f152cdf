"""The command-line checks of kavrolt.exe under Wine: refusals with their exact
boxes and exit codes, path resolution into the program's folder, the destination
question, and the free drive letter through Wine's own WMI."""
import string

import pytest

PROGRAM = "C:\\kavrolt"
TITLE = "kavrolt"

USAGE = (
    "This utility is used to extract the contents of an ISO image to a directory on your hard drive\r\n\r\n"
    "Usage:  kavrolt <source.iso> <destination folder> <drive letter to use>\r\n\r\n"
    "If * is specified as the drive letter then the next available drive letter will be used\r\n"
    "If * is specified as the destination folder then the directory where it's running from will be used\r\n"
    "If the path/filename for the source iso image contains spaces then it must be encapsulated in "
    '"double qoutes"\r\n'
    "If the path/filename for the destination folder contains spaces then it must be encapsulated in "
    '"double qoutes"\r\n\r\n'
    "kavrolt /?  ---  displays this help message"
)
NOT_FOUND = " cound not be found.  Please check the path/filename for mistakes."
DOES_NOT_EXIST = "does not exist.  You you want it to be created for you?"
NOT_CREATED = " could not be created, either create it manually or use another destination directory"
ABORTED = "Operation aborted.  Please use a valid destination directory and try again"
BAD_DRIVE = "Some went wrong with your extract command..."
NO_DRIVE = "There are no available drive letters on this computer."

EXIT_OK, EXIT_REFUSED, EXIT_RUN_FAILED = 0, 1, 2


@pytest.fixture
def machine(wine):
    """kavrolt in C:\\kavrolt; C:\\images\\disc.iso; an existing C:\\out."""
    wine.install_program(PROGRAM)
    (wine.drive_c / "images").mkdir()
    (wine.drive_c / "images" / "disc.iso").write_bytes(b"")
    (wine.drive_c / "out").mkdir()
    (wine.drive_c / "work").mkdir()
    return wine


def run_kavrolt(wine, args, answers=(), cwd="C:\\work", program=PROGRAM):
    """Runs the program, presses OK on every box (or the next answer on a Yes/No
    box) and returns (boxes as (text, buttons), exit code)."""
    answers = list(answers)
    proc = wine.start([program + "\\kavrolt.exe", *args], cwd=wine.unixpath(cwd))
    boxes = []
    try:
        while True:
            box = wine.ui.wait_box(timeout=30, process=proc)
            if box is None:
                break
            assert box.title == TITLE
            assert box.icon in (None, "", "none")
            boxes.append((box.text, tuple(box.buttons)))
            wine.ui.press(box, answers.pop(0) if "Yes" in box.buttons else "OK")
        code = proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert answers == [], "questions expected but not asked"
    return boxes, code


def ok(text):
    return (text, ("OK",))


def question(text):
    return (text, ("Yes", "No"))


@pytest.mark.parametrize(
    "args, boxes",
    [
        (["a.is", "C:\\out", "E:"], [ok("a.is isn't a long enough filename to be a valid ISO image!"), ok(USAGE)]),
        (["", "C:\\out", "E:"], [ok(" isn't a long enough filename to be a valid ISO image!"), ok(USAGE)]),
        (["*", "C:\\out", "E:"], [ok("* isn't a long enough filename to be a valid ISO image!"), ok(USAGE)]),
        (["C:\\images\\disc.ISO", "C:\\out", "E:"], [ok("C:\\images\\disc.ISO isn't a valid iso image!"), ok(USAGE)]),
        (["C:\\images\\none.iso", "C:\\out", "E:"], [ok("C:\\images\\none.iso" + NOT_FOUND)]),
        (["C:\\images\\disc.iso", "C:\\out", "E:\\"], [ok(BAD_DRIVE), ok(USAGE)]),
        (["C:\\images\\disc.iso", "C:\\out", "EF"], [ok(BAD_DRIVE), ok(USAGE)]),
        (["C:\\images\\disc.iso", "C:\\out"], [ok(BAD_DRIVE), ok(USAGE)]),
    ],
    ids=["too-short", "empty", "star-alone", "upper-case-extension", "not-found", "drive-backslash", "two-letters", "no-drive"],
)
def test_refusals(machine, args, boxes):
    assert run_kavrolt(machine, args) == (boxes, EXIT_REFUSED)


def test_good_command_line_passes_without_a_box(machine):
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\out", "e", "/noboot"]) == ([], EXIT_OK)


@pytest.mark.parametrize(
    "image, in_program_folder, in_current_folder, boxes",
    [
        ("disc.iso", True, False, []),
        ("disc.iso", False, True, [ok(PROGRAM + "\\disc.iso" + NOT_FOUND)]),
        (".\\disc.iso", True, False, []),
        (".\\disc.iso", False, True, [ok(PROGRAM + "\\disc.iso" + NOT_FOUND)]),
        ("*.iso", True, False, []),
        ("*anything.iso", True, False, []),
        ("*.iso", False, True, [ok(PROGRAM + "\\" + NOT_FOUND)]),
    ],
    ids=["bare-found", "bare-not-in-current", "dot-found", "dot-not-in-current", "star-found", "star-rest-ignored",
         "star-none"],
)
def test_image_names_resolve_into_the_program_folder(machine, image, in_program_folder, in_current_folder, boxes):
    if in_program_folder:
        (machine.unixpath(PROGRAM) / "disc.iso").write_bytes(b"")
    if in_current_folder:
        (machine.drive_c / "work" / "disc.iso").write_bytes(b"")
    expected_code = EXIT_REFUSED if boxes else EXIT_OK
    assert run_kavrolt(machine, [image, "C:\\out", "E:"]) == (boxes, expected_code)


def test_relative_image_path_is_taken_from_the_current_folder(machine):
    assert run_kavrolt(machine, ["..\\images\\disc.iso", "C:\\out", "E:"]) == ([], EXIT_OK)


def test_hidden_image_counts_as_missing(machine):
    for folder in ("C:\\images", PROGRAM):
        (machine.unixpath(folder) / "hidden.iso").write_bytes(b"")
        assert machine.run(["attrib", "+h", folder + "\\hidden.iso"]).returncode == 0
    image = "C:\\images\\hidden.iso"
    assert run_kavrolt(machine, [image, "C:\\out", "E:"]) == ([ok(image + NOT_FOUND)], EXIT_REFUSED)
    assert run_kavrolt(machine, ["*.iso", "C:\\out", "E:"]) == ([ok(PROGRAM + "\\" + NOT_FOUND)], EXIT_REFUSED)


@pytest.mark.parametrize("destination", ["*", ".\\", "C:\\out", "C:\\out\\", "..\\out"])
def test_existing_destinations_pass(machine, destination):
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", destination, "E:"]) == ([], EXIT_OK)


def test_missing_destination_made_after_yes(machine):
    boxes, code = run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\new folder", "E:"], answers=["Yes"])
    assert (boxes, code) == ([question("C:\\new folder" + DOES_NOT_EXIST)], EXIT_OK)
    assert (machine.drive_c / "new folder").is_dir()


def test_missing_dot_destination_made_in_program_folder(machine):
    boxes, code = run_kavrolt(machine, ["C:\\images\\disc.iso", ".\\made", "E:"], answers=["Yes"])
    assert (boxes, code) == ([question(PROGRAM + "\\made" + DOES_NOT_EXIST)], EXIT_OK)
    assert (machine.unixpath(PROGRAM) / "made").is_dir()


def test_missing_relative_destination_made_in_current_folder(machine):
    boxes, code = run_kavrolt(machine, ["C:\\images\\disc.iso", "fresh", "E:"], answers=["Yes"])
    assert (boxes, code) == ([question("fresh" + DOES_NOT_EXIST)], EXIT_OK)
    assert (machine.drive_c / "work" / "fresh").is_dir()


def test_missing_destination_answered_no(machine):
    boxes, code = run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\new", "E:"], answers=["No"])
    assert (boxes, code) == ([question("C:\\new" + DOES_NOT_EXIST), ok(ABORTED)], EXIT_REFUSED)
    assert not (machine.drive_c / "new").exists()


def test_destination_with_missing_parent_cannot_be_made(machine):
    boxes, code = run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\a\\b", "E:"], answers=["Yes"])
    assert (boxes, code) == ([question("C:\\a\\b" + DOES_NOT_EXIST), ok("C:\\a\\b" + NOT_CREATED)], EXIT_REFUSED)
    assert not (machine.drive_c / "a").exists()


def test_program_in_drive_root(wine):
    # Paths joined from the root stay well-formed: "C:\\x", never "C:\\\\x" or "C:x".
    wine.install_program("C:\\")
    (wine.drive_c / "root.iso").write_bytes(b"")
    (wine.drive_c / "work").mkdir()
    for args, answers, boxes in [
        (["root.iso", "*", "E:"], [], []),
        ([".\\root.iso", ".\\", "E:"], [], []),
        (["*.iso", ".\\made", "E:"], ["Yes"], [question("C:\\made" + DOES_NOT_EXIST)]),
        ([".\\none.iso", "*", "E:"], [], [ok("C:\\none.iso" + NOT_FOUND)]),
    ]:
        proc_boxes, code = run_kavrolt(wine, args, answers, program="C:")
        assert proc_boxes == boxes, args
        assert code == (EXIT_REFUSED if boxes and boxes[-1][1] == ("OK",) else EXIT_OK), args
    assert (wine.drive_c / "made").is_dir()


def take_letters(wine, letters):
    for letter in letters:
        folder = wine.drive_c / "drives" / letter
        folder.mkdir(parents=True, exist_ok=True)
        wine.map_drive(letter, folder=folder)


def used_letters(wine):
    return {entry.name[0].upper() for entry in (wine.prefix / "dosdevices").iterdir()
            if len(entry.name) == 2 and entry.name[1] == ":"}


def test_star_drive_with_every_letter_taken(machine):
    take_letters(machine, [l for l in string.ascii_uppercase[2:] if l not in used_letters(machine)])
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\out", "*"]) == ([ok(NO_DRIVE)], EXIT_RUN_FAILED)


def test_star_drive_finds_the_one_free_letter(machine):
    take_letters(machine, [l for l in string.ascii_uppercase[2:] if l not in used_letters(machine) and l != "Q"])
    assert run_kavrolt(machine, ["C:\\images\\disc.iso", "C:\\out", "*"]) == ([], EXIT_OK)
