"""Linux paths as kavrolt.exe takes them: through drive Z:, or not at all."""

# Names a Windows path cannot hold; the program would read some as patterns.
NOT_IN_WINDOWS_PATHS = set('*?"<>|\\') | {chr(c) for c in range(32)}
# Names that Windows takes for a device, with any extension ("nul", "aux.txt").
DEVICE_NAMES = ({"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}
                | {f"{port}{n}" for port in ("COM", "LPT") for n in range(1, 10)})


def windows_path(path):
    """The Windows name of an absolute Linux path, through drive Z: (the root)."""
    return "Z:" + path.replace("/", "\\")


def fits_windows(path):
    """Whether kavrolt.exe can take the path as it is: no character that a
    Windows path cannot hold or that the program reads as a pattern, and all
    of it in Wine's ANSI code page (Windows-1252 under C.UTF-8), in which the
    shell's copy takes the destination. Nor may a name be one that Windows
    reads otherwise: a device's, or one that ends in a dot or a blank, which
    Windows drops (it would lead to another folder)."""
    if set(path) & NOT_IN_WINDOWS_PATHS:
        return False
    for name in path.split("/"):
        if name.endswith((".", " ")) or name.split(".", 1)[0].rstrip(" ").upper() in DEVICE_NAMES:
            return False
    try:
        path.encode("cp1252")
        return True
    except UnicodeEncodeError:
        return False


def quote(argument):
    return f'"{argument}"' if " " in argument or argument == "" else argument
