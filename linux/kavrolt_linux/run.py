"""One run of kavrolt.exe in a session, its boxes' texts passed on to standard error."""

import os
import signal
import subprocess
import sys
import time

from .errors import CommandError, say
from .exitcodes import ExitCode, PROGRAM_CODES, stopped_by
from .layout import PROGRAM_FOLDER, RELAY_FOLDER
from .session import KEEP_SECONDS, Prefix, Session, wine_env
from .wine import SESSION_PROGRAMS, die_with_parent, kill_all, mounts_under, processes_of, program_of, server_socket


def keep_seconds():
    value = os.environ.get("KAVROLT_KEEP_SECONDS", "")
    try:
        return max(float(value), 0.0) if value else KEEP_SECONDS
    except ValueError:
        return KEEP_SECONDS


class Run:
    """One run of kavrolt.exe (through the box relay) in a session."""

    TOOL_FILES = ("filedisk.exe", "filedisk.sys", "BootExtract.exe")

    def __init__(self, prefix, options, job):
        self.prefix = prefix
        self.options = options
        self.job = job
        self.session = None
        self.folder = None
        self.relay = None
        self.started = False
        self.headless = options.headless

    def __enter__(self):
        number = 0
        while True:
            session = Session(self.prefix.home, number)
            if session.try_lock():
                break
            number += 1
        self.session = session
        self.folder = session.folder
        self.env = wine_env(self.folder, self.headless)
        return self

    def identity(self):
        """What a session must have been made with for this run to use it."""
        drive_c = self.prefix.path / "drive_c"
        programs = [os.stat(drive_c / PROGRAM_FOLDER / "kavrolt.exe").st_ino,
                    os.stat(drive_c / RELAY_FOLDER / "boxrelay.exe").st_ino]
        display = "" if self.headless else os.environ.get("DISPLAY", "")
        return repr([(self.prefix.path / Prefix.STAMP).read_text(), programs, display]) + "\n"

    def __exit__(self, exc_type, *exc):
        # The clean-up is not to be cut short by a second Ctrl-C.
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        session = self.session
        if self.started:
            if exc_type is None and keep_seconds() > 0 and self.tidy():
                try:
                    session.link.sendall(b"clean")
                except OSError:
                    pass
                session.link.close()
                session.link = None
            else:
                session.end()
        session.unlock()
        return False

    def tidy(self):
        """After a run that ended: whether the session is as a fresh one, so that
        the next run may have it; the COM helpers a run leaves are ended."""
        if mounts_under(self.folder):
            return False
        base = self.prefix.path / "dosdevices"
        if sorted(os.listdir(self.folder / "dosdevices")) != sorted(os.listdir(base)):
            return False
        program = self.folder / "drive_c" / PROGRAM_FOLDER
        if any((program / name).exists() for name in self.TOOL_FILES):
            return False
        leftovers = []
        for pid in processes_of(self.folder):
            name = program_of(pid)
            if name in SESSION_PROGRAMS or name.startswith("wineserver"):
                continue
            if name not in ("dllhost.exe", "conhost.exe"):
                return False
            leftovers.append(pid)
        kill_all(leftovers)
        return True

    def start(self, command_line):
        session = self.session
        identity = self.identity()
        self.started = True
        session.link = session.connect() if session.state() == identity else None
        if session.link is None:
            # Whatever is there is of no use: a session left behind, one of
            # another display or of an older program.
            session.end()
            self.prefix.clone(self.folder)
            session.state_path.write_text(identity)
            session.start_keeper(self.env, keep_seconds())
            # Until its socket is there, a Wine program would start a server of
            # its own, one that outlives a killed command.
            deadline = time.monotonic() + 30
            while server_socket(self.folder) is None:
                if time.monotonic() > deadline:
                    raise CommandError("Wine's wineserver did not start", ExitCode.UNCAUGHT_ERROR)
                time.sleep(0.005)
        if self.options.extracts:
            self.job.place_links(self.folder / "drive_c")
        self.job.pairs.append((f"C:\\{PROGRAM_FOLDER}", str(self.folder / "drive_c" / PROGRAM_FOLDER)))
        relay_options = []
        if self.headless:
            relay_options.append("--all")
        if self.options.answer:
            relay_options.append("--" + self.options.answer)
        # The boxes come through a file of their own; the output of Wine and
        # of the program's console tools goes to a log.
        self.boxes = self.folder / "drive_c" / RELAY_FOLDER / "boxes.txt"
        open(self.boxes, "wb").close()
        env = dict(self.env, KAVROLT_COMMAND_LINE=command_line,
                   KAVROLT_RELAY_OUTPUT=f"C:\\{RELAY_FOLDER}\\boxes.txt")
        self.wine_log = open(self.folder / "wine.log", "wb")
        relay = self.folder / "drive_c" / RELAY_FOLDER / "boxrelay.exe"
        # A session of its own: Ctrl-C reaches the command, which ends the run.
        self.relay = subprocess.Popen(["wine", str(relay)] + relay_options, env=env, stdin=subprocess.DEVNULL,
                                      stdout=self.wine_log, stderr=self.wine_log,
                                      preexec_fn=die_with_parent, start_new_session=True)

    def wait(self, progress):
        """Passes the boxes' texts on until kavrolt.exe ends; returns its exit code."""
        pending = b""
        with open(self.boxes, "rb") as boxes:
            while True:
                ended = self.relay.poll() is not None
                chunk = boxes.read()
                if chunk:
                    pending += chunk
                    lines = pending.split(b"\n")
                    pending = lines.pop()
                    if lines:
                        progress.clear()
                        text = "".join(line.decode("utf-8", "replace") + "\n" for line in lines)
                        sys.stderr.write(self.job.linux_text(text))
                        sys.stderr.flush()
                if ended:
                    break
                progress.tick()
                time.sleep(0.05)
        progress.clear()
        if pending:
            sys.stderr.write(self.job.linux_text(pending.decode("utf-8", "replace")) + "\n")
        code = self.relay.returncode
        if code < 0:  # Wine itself was killed
            code = stopped_by(-code)
        if code not in PROGRAM_CODES:
            self.wine_log.flush()
            log = (self.folder / "wine.log").read_text(errors="replace").strip()
            say(f"Wine ended with exit code {code}" + (":\n" + log[-4000:] if log else ""))
        return code
