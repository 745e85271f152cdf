"""What the command line asks for, checked before anything starts, and kavrolt.exe's command line for it."""

import os
import subprocess
import sys

from .errors import CommandError
from .exitcodes import ExitCode
from .layout import LIBDIR, PROGRAM_FOLDER
from .listing import Listing
from .boxtext import linux_text
from .paths import fits_windows, quote, windows_path

# The program's own texts, for what the command finds out before it starts.
NOT_FOUND = " cound not be found.  Please check the path/filename for mistakes."
NOT_CREATED = " could not be created, either create it manually or use another destination directory"
QUESTION = "does not exist.  You you want it to be created for you?"
# kavrolt.exe takes an image by its name; the command takes it by its content
# and hands over a link with a name that ends in .iso.
IMAGE_FOLDER = "kavrolt-image"
IMAGE_LINK = f"C:\\{IMAGE_FOLDER}\\image.iso"
DESTINATION_LINK = "C:\\destination"


class Job:
    """What the command line asks for, checked before anything is made or
    started, and kavrolt.exe's command line for it."""

    def __init__(self, options):
        self.options = options
        self.image = None
        self.destination = None
        self.alias_target = None
        self.copies_tree = False
        self.listing = None
        self.made_destination = False
        self.made_levels = 0
        self.existed = True
        self.pairs = []  # (Windows path, Linux path) for the box texts
        self.in_item_list = False

    def resolve(self):
        """The Linux paths of the image and the folder, from the current folder
        and the home, and how kavrolt.exe reaches them."""
        image, folder = self.options.arguments[0], self.options.arguments[1]
        rest = self.options.arguments[2:]
        self.image = os.path.abspath(os.path.expanduser(image))
        self.destination = os.getcwd() if folder == "*" else os.path.abspath(os.path.expanduser(folder))
        self.copies_tree = not (len(rest) > 0 and rest[-1] == "/boot")
        if fits_windows(self.destination):
            self.pairs.append((windows_path(self.destination), self.destination))
        else:
            # A link with a plain name in the run's prefix leads there.
            self.alias_target = self.destination
            self.pairs.append((DESTINATION_LINK, self.destination))
        self.pairs.append((IMAGE_LINK, self.image))

    def check(self):
        if not self.options.extracts:
            return
        self.resolve()
        self.existed = os.path.isdir(self.destination)
        check_image(self.image)
        check_fuse()
        if self.copies_tree:
            self.listing = Listing(self.image)
        # The program cannot make a folder through a link, nor more than the
        # last one: the command makes them, with the consent that naming the
        # folder gave, as mkdir -p does.
        parent = os.path.dirname(self.destination)
        if ((self.alias_target or not os.path.isdir(parent)) and not os.path.lexists(self.destination)
                and self.options.answer != "no"):
            from .native import make_folders
            sys.stderr.write(f"{self.destination}{QUESTION} [Yes/No] Yes\n")
            try:
                self.made_levels = make_folders(self.destination)
            except OSError:
                raise CommandError(self.destination + NOT_CREATED, ExitCode.REFUSED, plain=True)
            self.made_destination = True

    def remove_made(self):
        """After a run that failed before anything arrived: the folders the
        command made go again, each only when empty."""
        if self.existed or not self.destination:
            return
        path = self.destination
        for _ in range(max(self.made_levels, 1)):  # kavrolt.exe makes the last one itself
            try:
                os.rmdir(path)
            except OSError:
                return
            path = os.path.dirname(path)

    def command_line(self):
        program = f"C:\\{PROGRAM_FOLDER}\\kavrolt.exe"
        if self.options.window:
            return program
        if self.options.usage:
            return f"{program} /?"
        rest = list(self.options.arguments[2:])
        if rest and rest[0] in ("/boot", "/noboot"):
            rest.insert(0, "*")
        if not rest:
            rest = ["*"]
        folder = DESTINATION_LINK if self.alias_target else windows_path(self.destination)
        return " ".join([program, IMAGE_LINK, quote(folder)] + [quote(a) for a in rest])

    def place_links(self, drive_c):
        """The image's link and the destination's in a run's prefix."""
        images = drive_c / IMAGE_FOLDER
        images.mkdir(exist_ok=True)
        link = images / "image.iso"
        link.unlink(missing_ok=True)
        os.symlink(self.image, link)
        if self.alias_target:
            (drive_c / "destination").unlink(missing_ok=True)
            os.symlink(self.alias_target, drive_c / "destination")

    def linux_text(self, text):
        """The boxes' texts, as they come, in Linux terms."""
        text, self.in_item_list = linux_text(text, self.pairs, self.in_item_list)
        return text


def check_image(image):
    """Refuses, as kavrolt.exe and its control tool would, a path that is no
    file or a file that is no CD/DVD image."""
    if not os.path.isfile(image):
        raise CommandError(image + NOT_FOUND, ExitCode.REFUSED, plain=True)
    refused = f"{image} could not be mounted: "
    try:
        with open(image, "rb"):
            pass
    except OSError as e:
        raise CommandError(f'{refused}cannot read the image "{image}": {e.strerror}', ExitCode.RUN_FAILED,
                           plain=True)
    checker = LIBDIR / "kavrolt-imageinfo"
    if not checker.is_file():
        raise CommandError(f"{checker} is missing: kavrolt is not installed completely")
    checked = subprocess.run([str(checker), "check", image], capture_output=True, text=True, timeout=60,
                             stdin=subprocess.DEVNULL)
    if checked.returncode != 0:
        reason = checked.stderr.strip().rsplit(": ", 1)[-1] or f"exit code {checked.returncode}"
        raise CommandError(f'{refused}cannot read the image "{image}": {reason}', ExitCode.RUN_FAILED,
                           plain=True)
    if checked.stdout.strip():
        raise CommandError(f'{refused}"{image}" {checked.stdout.strip()}', ExitCode.RUN_FAILED, plain=True)


def check_fuse():
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        raise CommandError(f"/dev/fuse cannot be opened ({e.strerror}): kavrolt serves the image through FUSE, which "
                           "must be usable by every user (on Debian and Ubuntu: sudo apt install fuse3; the device "
                           "is then crw-rw-rw-)", ExitCode.RUN_FAILED)
