"""The texts of kavrolt.exe's boxes in Linux terms."""

import re

INCOMPLETE = re.compile(r"\d[\d,]* items? of the image did not arrive whole in this folder:$")
# After that head, the destination's line, then the list.
FOLDER_NEXT = "folder"
# A Windows path of drive Z: (the root), up to a blank or a quote.
Z_PATH = re.compile(r'Z:((?:\\[^\\\s"<>|*?]+)+\\?|\\)')
# A known path is not the start of a longer folder's name (C:\kavrolt is not
# C:\kavrolt-relay\...); text may follow it unspaced ("...does not exist").
PATH_END = r'(?![^\\\s"<>|*?:]+\\)'


def linux_text(text, pairs, in_item_list):
    """Lines of the boxes' texts with the Windows paths of pairs ((Windows
    path, Linux path)), and any other of drive Z:, as Linux paths; the image's
    own paths in the list of what did not arrive (in_item_list: that list goes
    on from the text before, or its destination's line comes next) with /
    between their names. Returns the text and where the list stands."""
    lines = []
    for line in text.split("\n"):
        if in_item_list == FOLDER_NEXT:
            in_item_list = True
        elif in_item_list and not line.startswith("the boot images ("):
            line = line.replace("\\", "/")
        for windows, linux in sorted(pairs, key=lambda pair: -len(pair[0])):
            pattern = re.escape(windows) + r'((?:\\[^\\\s"<>|*?:]+)*)' + PATH_END
            line = re.sub(pattern, lambda m: linux + m.group(1).replace("\\", "/"), line)
        line = Z_PATH.sub(lambda m: m.group(1).replace("\\", "/"), line)
        if INCOMPLETE.match(line):
            in_item_list = FOLDER_NEXT  # the run's last box
        lines.append(line)
    return "\n".join(lines), in_item_list
