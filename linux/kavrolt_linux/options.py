"""The command line: its options, its arguments and the help texts."""

from dataclasses import dataclass

from .errors import CommandError

USAGE_TEXT = (
    "This utility is used to extract the contents of an ISO image to a directory on your hard drive\n"
    "\n"
    "Usage:  kavrolt <source.iso> <destination folder> <drive letter to use>\n"
    "\n"
    "If * is specified as the drive letter then the next available drive letter will be used\n"
    "If * is specified as the destination folder then the directory where it's running from will be used\n"
    'If the path/filename for the source iso image contains spaces then it must be encapsulated in "double qoutes"\n'
    'If the path/filename for the destination folder contains spaces then it must be encapsulated in "double qoutes"\n'
    "\n"
    "kavrolt /?  ---  displays this help message"
)
COMMAND_HELP = """\
Usage: kavrolt [options] <image> <folder> [<drive letter>|*] [/boot|/noboot]
       kavrolt              opens kavrolt's window (needs a display)

Copies the whole tree of a CD/DVD image and its El Torito boot images into
<folder>, by running the Windows program kavrolt.exe under Wine.

  <image>         the image file, whatever its name: kavrolt looks at its
                  content (an ISO 9660 or UDF file system)
  <folder>        where the copy goes; a folder that is missing is made
                  (not with --no); * is the current folder
  <drive letter>  the Windows drive the image is on during the run;
                  * (the default) is the next free one
  /boot           writes only the boot images; /noboot only copies the tree

Options:
  --yes           answer Yes to the program's questions (the default)
  --no            answer No to them: a missing folder is not made
  --headless      show no window or box, even with a display
  --clean-up      remove what a killed run left behind, then end
  --clean-up --all
                  the same, and remove kavrolt's data folder (its Wine
                  prefix) when no run is going on
  --help          show this text
  --version       show the version

Paths are Linux paths: relative, absolute or with ~. The text of each of the
program's message boxes goes to standard error, its paths in Linux terms.
Without a display (DISPLAY not set), or with --headless, nothing is shown and
each box is answered: OK, and the question (make a missing folder?) Yes, or
No after --no. With a display the boxes show as usual; the question is still
answered. On a terminal a progress line shows while the tree is copied.
After the copy each file and folder gets the mode and times of its record in
the image (Rock Ridge where the image has it).

The exit code is kavrolt.exe's: 0 done, 1 refused, 2 ended early, 3 an
unexpected error, 4 the run was incomplete; 130 after Ctrl-C and 143 after a
kill (the run is stopped, and nothing of it is left but the partial copy).
kavrolt's own Wine prefix is in ${XDG_DATA_HOME:-~/.local/share}/kavrolt;
your own is never used.

The program's own usage text (kavrolt.exe /?), in Windows terms:

"""


@dataclass(frozen=True)
class Options:
    """What the command line asks for, each choice made once."""

    arguments: tuple = ()  # <image> <folder> [<drive letter>] [/boot|/noboot], or /? and what follows
    answer: str = "yes"  # to the program's questions: "yes", or "no" after --no
    headless: bool = False  # no window and no box: --headless, or no display
    usage: bool = False  # /?: the program's own usage text
    clean_up: bool = False
    clean_up_all: bool = False
    help: bool = False
    version: bool = False

    @property
    def extracts(self):
        return bool(self.arguments) and not self.usage

    @property
    def window(self):
        return not self.arguments


def parse(argv, environ):
    """The Options of a command line; environ tells whether there is a display."""
    answer = None
    flags = set()
    arguments = []
    only_arguments = False
    for arg in argv:
        if only_arguments or not arg.startswith("--"):
            arguments.append(arg)
        elif arg == "--":
            only_arguments = True
        elif arg in ("--yes", "--no"):
            if answer and answer != arg[2:]:
                raise CommandError("--yes and --no cannot both be given")
            answer = arg[2:]
        elif arg in ("--headless", "--help", "--version", "--clean-up", "--all"):
            flags.add(arg)
        else:
            raise CommandError(f"unknown option {arg} (kavrolt --help lists them)")
    if "--all" in flags and "--clean-up" not in flags:
        raise CommandError("--all goes with --clean-up (kavrolt --help)")
    usage = bool(arguments) and arguments[0] == "/?"
    if arguments and not usage:
        if len(arguments) < 2:
            raise CommandError("give an image and a folder: kavrolt <image> <folder> (kavrolt --help)")
        if len(arguments) > 4:
            raise CommandError("too many arguments (kavrolt --help)")
    return Options(arguments=tuple(arguments),
                   answer=answer or "yes",  # naming the folder is consent to its being made
                   headless="--headless" in flags or not environ.get("DISPLAY"),
                   usage=usage, clean_up="--clean-up" in flags, clean_up_all="--all" in flags,
                   help="--help" in flags, version="--version" in flags)
