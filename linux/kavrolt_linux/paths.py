"""Linux paths as kavrolt.exe takes them: through drive Z:, or not at all."""

# Names a Windows path cannot hold; the program would read some as patterns.
NOT_IN_WINDOWS_PATHS = set('*?"<>|\\') | {chr(c) for c in range(32)}


def windows_path(path):
    """The Windows name of an absolute Linux path, through drive Z: (the root)."""
    return "Z:" + path.replace("/", "\\")


def fits_windows(path):
    """Whether kavrolt.exe can take the path as it is: no character that a
    Windows path cannot hold or that the program reads as a pattern, and all
    of it in Wine's ANSI code page (Windows-1252 under C.UTF-8), in which the
    shell's copy takes the destination."""
    if set(path) & NOT_IN_WINDOWS_PATHS:
        return False
    try:
        path.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def quote(argument):
    return f'"{argument}"' if " " in argument or argument == "" else argument
