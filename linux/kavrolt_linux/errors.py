"""The command's own refusals and messages."""

import sys

from .exitcodes import ExitCode


class CommandError(Exception):
    """A refusal of the command itself, before kavrolt.exe runs."""

    def __init__(self, message, code=ExitCode.REFUSED, plain=False):
        super().__init__(message)
        self.code = code
        self.plain = plain  # the program's own text, without "kavrolt: "

    def show(self):
        if self.plain:
            sys.stderr.write(f"{self}\n")
            sys.stderr.flush()
        else:
            say(str(self))


def say(text):
    sys.stderr.write(f"kavrolt: {text}\n")
    sys.stderr.flush()


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum
