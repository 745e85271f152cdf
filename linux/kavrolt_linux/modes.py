"""The copy's modes and times after a run, and what a stopped run left."""

import os
import stat


def give_modes_and_times(job):
    """Gives each folder and file of the copy the mode and times of its record
    in the image, as xorriso's extraction does: the Rock Ridge permissions
    (without set-user-ID, set-group-ID and sticky bits), else 0755 for
    folders and 0644 for files less the umask; files writable and folders
    usable by their owner. A file that did not arrive whole keeps what it
    has, and so does a destination folder that was there before the run.
    Nothing is followed through a link. Returns why it failed, or None."""
    records = job.listing.records()
    if records is None:
        return f"the modes and times of the copy in {job.destination} could not be set: the image's records " \
               "could not be read"
    umask = os.umask(0)
    os.umask(umask)
    failures = []
    stack = []  # (path, fd) of the folders above the record at hand
    flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NOCTTY | os.O_NONBLOCK
    try:
        for record in records:
            if record.path == ".":
                try:
                    # The folder the user named may be a link to one: it is followed, once.
                    fd = os.open(job.destination, (flags & ~os.O_NOFOLLOW) | os.O_DIRECTORY)
                except OSError as e:
                    return f"the modes and times of the copy in {job.destination} could not be set: {e.strerror}"
                stack.append((".", fd))
                if not job.existed:
                    failures += set_mode_and_times(fd, record, umask, job.destination)
                continue
            parent, name = os.path.split(record.path)
            parent = parent or "."
            while len(stack) > 1 and not record.path.startswith(stack[-1][0] + "/"):
                os.close(stack.pop()[1])
            if not stack or stack[-1][0] != parent:
                continue  # below a folder that did not arrive
            try:
                fd = os.open(name, flags | (os.O_DIRECTORY if record.folder else 0), dir_fd=stack[-1][1])
            except FileNotFoundError:
                continue
            except OSError as e:
                failures.append((record.path, e.strerror))
                continue
            st = os.fstat(fd)
            if record.folder:
                stack.append((record.path, fd))
            elif not stat.S_ISREG(st.st_mode) or st.st_size != record.size:
                os.close(fd)
                continue
            failures += set_mode_and_times(fd, record, umask, record.path)
            if not record.folder:
                os.close(fd)
    finally:
        for _path, fd in stack:
            os.close(fd)
    if not failures:
        return None
    path, reason = failures[0]
    more = f" (and {len(failures) - 1:,} more)" if len(failures) > 1 else ""
    return (f"the modes and times of {len(failures):,} of the copy's items in {job.destination} could not be set: "
            f"{path}: {reason}{more}")


def set_mode_and_times(fd, record, umask, shown):
    if record.mode is None:
        mode = (0o755 if record.folder else 0o644) & ~umask
    else:
        mode = record.mode & 0o777
    mode |= 0o700 if record.folder else 0o200
    try:
        os.chmod(fd, mode)
        os.utime(fd, (record.atime, record.mtime))
    except OSError as e:
        return [(shown, e.strerror)]
    return []


def what_is_left(job):
    """After a stop: the part of the copy that is in the destination."""
    records = job.listing.records(timeout=30) if job.listing else None
    if records is None:
        return "nothing of the run is left"
    whole = short = 0
    files = [r for r in records if not r.folder]
    for record in files:
        try:
            st = os.stat(os.path.join(job.destination, record.path))
        except OSError:
            continue
        if st.st_size == record.size:
            whole += 1
        else:
            short += 1
    if not whole and not short:
        return "nothing of the run is left"
    text = f"{job.destination} holds a partial copy: {whole:,} of the image's {len(files):,} files"
    if short:
        text += f", and {short:,} cut short"
    return text + "; nothing else of the run is left"
