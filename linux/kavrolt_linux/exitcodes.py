"""The exit codes of kavrolt.exe, which the command passes on unchanged."""

import enum


class ExitCode(enum.IntEnum):
    OK = 0               # complete run, or the usage message
    REFUSED = 1          # an argument check refused the command line
    RUN_FAILED = 2       # the run ended early: read-only media, failed mount, no free drive
    UNCAUGHT_ERROR = 3   # an unexpected error
    INCOMPLETE = 4       # the run ended, but not every file or boot image arrived whole


# The command's own: stopped by a signal, it ends as a shell reports a program
# that the signal ended (130 after Ctrl-C, 143 after kill); so does a run
# whose Wine a signal ended.
SIGNALLED = 128


def stopped_by(signum):
    return SIGNALLED + signum


# What kavrolt.exe may end with; anything else is Wine's own failure.
PROGRAM_CODES = frozenset(ExitCode)
