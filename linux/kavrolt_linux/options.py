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
       kavrolt --list [--only <path>]... <image>
       kavrolt --windows [options] <image> <folder> [<drive letter>|*] [/boot|/noboot]
       kavrolt              opens kavrolt's window (needs a display and Wine)

Copies the whole tree of a CD/DVD image and its El Torito boot images into
<folder>: every file and folder under the name the image gives it, symbolic
links as links, modes and times as the image records them.

  <image>         the image file, whatever its name: kavrolt looks at its
                  content (an ISO 9660 or UDF file system)
  <folder>        where the copy goes; a folder that is missing is made,
                  with any missing folders above it (not with --no); * is
                  the current folder; a link to a folder leads there
  <drive letter>  only for --windows: the Windows drive the image is on
                  during the run; * (the default) is the next free one
  /boot           writes only the boot images; /noboot only copies the tree

Options:
  --yes           answer Yes to the question whether to make a missing
                  folder (the default)
  --no            answer No: a missing folder is not made
  --only <path>   only this file or folder of the image (a path in the
                  image, as --list shows it), with the folders on its way;
                  may be given more than once; no boot images
  --list          list the image's entries (type and mode, size, time,
                  path) and write nothing; damaged entries are marked
  -q              no progress line
  -v              each path as it is written, on standard output, and
                  every item that did not arrive
  --windows       run the Windows program kavrolt.exe under Wine instead,
                  which gives exactly the Windows result (names made fit
                  for Windows, no links)
  --headless      with --windows: show no window or box, even with a display
  --clean-up      remove what a killed --windows run left behind, then end
  --clean-up --all
                  the same, and remove kavrolt's data folder (its Wine
                  prefix) when no run is going on
  --help          show this text
  --version       show the version

Paths are Linux paths: relative, absolute or with ~. Nothing is written
outside <folder>: no link is followed inside it, and the image's links are
made last. On a terminal a progress line shows while the tree is copied.

The exit code: 0 done, 1 refused, 2 the image cannot be read (no CD/DVD
image, or one whose tree is damaged), 3 an unexpected error, 4 the run was
incomplete (what did not arrive is named on standard error, with why); 130
after Ctrl-C and 143 after a kill (what arrived stays, with its modes and
times, and the command says how much).

Wine is needed only for --windows and the window. Under Wine kavrolt runs
in a Wine prefix of its own in ${XDG_DATA_HOME:-~/.local/share}/kavrolt;
your own is never used. The text of each of the program's message boxes
goes to standard error, its paths in Linux terms; without a display, or
with --headless, each box is answered (the question Yes, or No after --no).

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
    windows: bool = False  # --windows: kavrolt.exe under Wine
    list: bool = False  # --list <image>
    only: tuple = ()  # --only <path in the image>, in the order given
    quiet: bool = False
    verbose: bool = False

    @property
    def extracts(self):
        return bool(self.arguments) and not self.usage

    @property
    def window(self):
        return not self.arguments

    @property
    def native(self):
        """Whether the job is the command's own, without Wine."""
        return bool(self.arguments) and not self.windows


def parse(argv, environ):
    """The Options of a command line; environ tells whether there is a display."""
    answer = None
    flags = set()
    arguments = []
    only_arguments = False
    only = []
    argv = list(argv)
    while argv:
        arg = argv.pop(0)
        if not only_arguments and arg in ("-q", "-v"):
            flags.add(arg)
        elif only_arguments or not arg.startswith("--"):
            arguments.append(arg)
        elif arg == "--only":
            if not argv:
                raise CommandError("--only needs a path in the image (kavrolt --help)")
            only.append(argv.pop(0))
        elif arg in ("--windows", "--list"):
            flags.add(arg)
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
    if "--list" in flags:
        if len(arguments) != 1 or usage:
            raise CommandError("--list takes one image: kavrolt --list <image> (kavrolt --help)")
        if "--windows" in flags:
            raise CommandError("--list is kavrolt's own: it goes without --windows (kavrolt --help)")
    elif only and "--windows" in flags:
        raise CommandError("--only is kavrolt's own: it goes without --windows (kavrolt --help)")
    elif arguments and not usage:
        if len(arguments) < 2:
            raise CommandError("give an image and a folder: kavrolt <image> <folder> (kavrolt --help)")
        if len(arguments) > 4:
            raise CommandError("too many arguments (kavrolt --help)")
    return Options(arguments=tuple(arguments),
                   answer=answer or "yes",  # naming the folder is consent to its being made
                   headless="--headless" in flags or not environ.get("DISPLAY"),
                   usage=usage, clean_up="--clean-up" in flags, clean_up_all="--all" in flags,
                   help="--help" in flags, version="--version" in flags, windows="--windows" in flags,
                   list="--list" in flags, only=tuple(only), quiet="-q" in flags, verbose="-v" in flags)
