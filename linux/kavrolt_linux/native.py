"""The command's own job, without Wine: the checks and the destination's
question here, the copy in kavrolt-extract, which takes over the process."""

import os
import signal
import sys

from .errors import CommandError, say
from .exitcodes import ExitCode, stopped_by
from .job import NOT_CREATED, NOT_FOUND, QUESTION, check_image
from .layout import LIBDIR
from .options import USAGE_TEXT

EXTRACTOR = LIBDIR / "kavrolt-extract"
BAD_DRIVE = "Some went wrong with your extract command..."
ABORTED = "Operation aborted.  Please use a valid destination directory and try again"


def extractor():
    if not EXTRACTOR.is_file():
        raise CommandError(f"{EXTRACTOR} is missing: kavrolt is not installed completely")
    return str(EXTRACTOR)


def valid_drive(text):
    """The drive letters kavrolt.exe takes: *, a letter, or a letter and a colon
    (an empty one stands for none)."""
    if text in ("*", ""):
        return True
    return len(text) in (1, 2) and text[0].isascii() and text[0].isalpha() and text[1:] in ("", ":")


def make_folders(destination):
    """Makes the destination and every missing folder above it, as mkdir -p
    does; returns how many it made, the destination first."""
    missing = []
    path = destination
    while not os.path.lexists(path):
        missing.append(path)
        parent = os.path.dirname(path)
        if parent == path:
            break
        path = parent
    made = 0
    try:
        for folder in reversed(missing):
            os.mkdir(folder)
            made += 1
    except (OSError, KeyboardInterrupt):
        # Whatever was made goes again, deepest first.
        for folder in missing[len(missing) - made:]:
            try:
                os.rmdir(folder)
            except OSError:
                break
        raise
    return made


def command_line(options):
    """kavrolt-extract's command line for the options, after the checks, which
    may make the destination."""
    arguments = options.arguments
    if options.list:
        image = os.path.abspath(os.path.expanduser(arguments[0]))
        check_image(image)
        return [extractor(), "--list"] + [a for path in options.only for a in ("--only", path)] + ["--", image]
    image = os.path.abspath(os.path.expanduser(arguments[0]))
    folder = arguments[1]
    destination = os.getcwd() if folder == "*" else os.path.abspath(os.path.expanduser(folder))
    rest = list(arguments[2:])
    switch = rest.pop() if rest and rest[-1] in ("/boot", "/noboot") else None
    if switch == "/boot" and options.only:
        raise CommandError("--only picks parts of the tree, which /boot does not write (kavrolt --help)")
    if rest and not valid_drive(rest[0]):
        raise CommandError(f"{BAD_DRIVE}\n{USAGE_TEXT}", ExitCode.REFUSED, plain=True)
    if len(rest) > 1:
        raise CommandError("too many arguments (kavrolt --help)")
    if not os.path.isfile(image):
        raise CommandError(image + NOT_FOUND, ExitCode.REFUSED, plain=True)
    program = extractor()
    check_image(image)
    made = 0
    if not os.path.isdir(destination):
        if os.path.lexists(destination) and not os.path.islink(destination):
            raise CommandError(f"{destination} is a file, not a folder.  Please use a valid destination directory "
                               "and try again", ExitCode.REFUSED, plain=True)
        answer = "No" if options.answer == "no" else "Yes"
        sys.stderr.write(f"{destination}{QUESTION} [Yes/No] {answer}\n")
        if answer == "No":
            raise CommandError(ABORTED, ExitCode.REFUSED, plain=True)
        try:
            made = make_folders(destination)
        except OSError:
            raise CommandError(destination + NOT_CREATED, ExitCode.REFUSED, plain=True)
    line = [program]
    if switch == "/boot":
        line.append("--boot")
    elif switch == "/noboot" or options.only:
        line.append("--noboot")
    for path in options.only:
        line += ["--only", path]
    if made:
        line += ["--made", str(made)]
    if options.verbose:
        line.append("-v")
    # -v names each path as it is written: a progress line would only cut in.
    if not options.quiet and not options.verbose and sys.stderr.isatty():
        line.append("--progress")
    return line + ["--", image, destination]


def run(options):
    """Runs the job; returns only when it is refused."""
    try:
        line = command_line(options)
    except CommandError as e:
        e.show()
        return e.code
    except KeyboardInterrupt:  # before the job started: it made nothing that stays
        say("stopped; nothing of the run is left")
        return stopped_by(signal.SIGINT)
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(line[0], line)
