"""The kavrolt command: runs kavrolt.exe under Wine, with Linux paths, in a Wine prefix of its own."""

import os
import shutil
import signal
import sys

from .errors import CommandError, Interrupted, say
from .exitcodes import ExitCode, stopped_by
from . import native
from .job import Job
from .modes import give_modes_and_times, what_is_left
from .options import COMMAND_HELP, USAGE_TEXT, parse
from .progress import NoProgress, Progress
from .run import Run
from .session import Prefix, Session, data_home, remove_stale_runs, try_lock_exclusive
from .window import WindowPrefix, WindowRun
from .wine import remove_run, remove_server_dirs, server_dirs


def on_signal(signum, _frame):
    raise Interrupted(signum)


def clean_up(prefix, everything):
    """What killed runs left (sessions without a keeper); with everything,
    every session and the data folder, when no run is going on."""
    removed = remove_stale_runs(prefix.runs)
    sessions = Session.all(prefix.home)
    held = [s for s in sessions if s.try_lock()]
    busy = len(held) < len(sessions)
    if everything:
        prefix_lock = None
        window_lock = WindowPrefix(prefix.home).idle_lock() if not busy and prefix.home.is_dir() else None
        if window_lock is None and prefix.home.is_dir():
            busy = True
        if not busy and prefix.home.is_dir():
            prefix_lock = try_lock_exclusive(prefix.lock_path)
            busy = prefix_lock is None
        if busy:
            for s in held:
                s.unlock()
            say("a run is going on: nothing is removed (try again when it has ended)")
            return ExitCode.REFUSED
        for s in held:
            s.end()
        if prefix.home.is_dir():
            remove_run(WindowPrefix(prefix.home).path)  # with what a killed window left in it
            try:
                remove_server_dirs(server_dirs(prefix.path))
            except OSError:
                pass
            shutil.rmtree(prefix.home, ignore_errors=True)
            say(f"removed {prefix.home}, kavrolt's data folder with its Wine prefix")
        else:
            say("nothing to remove")
        return ExitCode.OK
    for s in held:
        if s.folder.exists() and s.keeper_pid() is None:
            s.end()
            removed += 1
        s.unlock()
    say(f"removed what {removed} run(s) left behind" if removed else "nothing left behind to clean up")
    return ExitCode.OK


def main(argv, version):
    try:
        options = parse(argv, os.environ)
    except CommandError as e:
        say(str(e))
        return e.code
    if options.help:
        sys.stdout.write(COMMAND_HELP + USAGE_TEXT + "\n")
        return ExitCode.OK
    if options.version:
        sys.stdout.write(f"kavrolt {version}\n")
        return ExitCode.OK
    if options.usage and not options.windows:
        sys.stderr.write(USAGE_TEXT + "\n")
        return ExitCode.OK
    if options.native:
        return native.run(options)
    prefix = Prefix(data_home())
    if options.clean_up:
        return clean_up(prefix, options.clean_up_all)
    if options.window and options.headless:
        say("the window needs a display; without one give an image and a folder (kavrolt --help)")
        return ExitCode.REFUSED
    if shutil.which("wine") is None:
        say(("the window" if options.window else "--windows") + " runs kavrolt.exe under Wine, which is not "
            "installed (Debian/Ubuntu: sudo dpkg --add-architecture i386 && sudo apt update && sudo apt install "
            "wine wine32:i386); without Wine kavrolt <image> <folder> does the job itself")
        return ExitCode.RUN_FAILED
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, on_signal)
    job = Job(options)
    try:
        job.check()  # its refusals come before anything is made or started
        remove_stale_runs(prefix.runs)
        if not options.window:  # the window has a prefix of its own
            prefix.ensure()
        with (WindowRun(prefix.home, options, job) if options.window else Run(prefix, options, job)) as run:
            run.start(job.command_line())
            progress = Progress(run) if job.copies_tree and sys.stderr.isatty() and not options.quiet else NoProgress()
            try:
                code = run.wait(progress)
            finally:
                progress.clear()
        if job.copies_tree and code in (ExitCode.OK, ExitCode.INCOMPLETE):
            failed = give_modes_and_times(job)
            if failed:
                say(failed)
                code = ExitCode.INCOMPLETE
        elif code != ExitCode.OK:
            job.remove_made()
        return code
    except CommandError as e:
        e.show()
        return e.code
    except OSError as e:  # kavrolt's data folder, or the destination, cannot be used
        say(str(e))
        return ExitCode.UNCAUGHT_ERROR
    except Interrupted as e:
        # Run.__exit__ has ended the run and removed its prefix by now.
        signal.signal(e.signum, signal.SIG_IGN)
        left = what_is_left(job)
        if left.startswith("nothing"):
            job.remove_made()
        elif job.copies_tree:
            give_modes_and_times(job)  # what arrived, as a whole run gives it
        say("stopped; " + left)
        return stopped_by(e.signum)
    finally:
        if job.listing:
            job.listing.close()
