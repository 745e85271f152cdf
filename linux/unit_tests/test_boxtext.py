import pytest

from kavrolt_linux.boxtext import linux_text

SESSION = "/home/ann/.local/share/kavrolt/sessions/0/drive_c/kavrolt"
# The pairs of a run: the destination, the image's link, the program's folder.
PAIRS = [("Z:\\home\\ann\\out dir", "/home/ann/out dir"), ("C:\\kavrolt-image\\image.iso", "/home/ann/my disc.iso"),
         ("C:\\kavrolt", SESSION)]
ALIAS_PAIRS = [("C:\\destination", "/home/ann/Выгрузка"), ("C:\\kavrolt-image\\image.iso", "/home/ann/disc.iso")]

# (name, pairs, the text, whether it follows the list of what did not arrive, the text in Linux terms,
#  whether the list goes on)
TEXTS = [
    ("the destination, with a path below it", PAIRS,
     "Z:\\home\\ann\\out dir\\boot\\grub could not be created\n", False,
     "/home/ann/out dir/boot/grub could not be created\n", False),
    ("the image's link, not the program's folder that begins it", PAIRS,
     'C:\\kavrolt-image\\image.iso could not be mounted: "C:\\kavrolt-image\\image.iso" is damaged\n', False,
     '/home/ann/my disc.iso could not be mounted: "/home/ann/my disc.iso" is damaged\n', False),
    ("the program's folder", PAIRS, "C:\\kavrolt\\filedisk.exe could not be started\n", False,
     f"{SESSION}/filedisk.exe could not be started\n", False),
    ("another path of drive Z:, quoted", PAIRS, 'The file "Z:\\srv\\images\\a.iso" is in use\n', False,
     'The file "/srv/images/a.iso" is in use\n', False),
    ("the root", PAIRS, "Z:\\ is full\n", False, "/ is full\n", False),
    ("a folder whose name only begins like the program's", PAIRS,
     "C:\\kavrolt-relay\\boxrelay.exe could not be started\n", False,
     "C:\\kavrolt-relay\\boxrelay.exe could not be started\n", False),
    ("a folder whose name only begins like the link's", ALIAS_PAIRS, "C:\\destinations\\a is full\n", False,
     "C:\\destinations\\a is full\n", False),
    ("a known path with the text that follows it unspaced", ALIAS_PAIRS,
     "C:\\destinationdoes not exist.  You you want it to be created for you?", False,
     "/home/ann/Выгрузкаdoes not exist.  You you want it to be created for you?", False),
    ("a known path at the end of a sentence", ALIAS_PAIRS, "Nothing was copied to C:\\destination.\n", False,
     "Nothing was copied to /home/ann/Выгрузка.\n", False),
    ("a Windows path of the prefix's own stays", PAIRS, "C:\\windows\\system32\\drivers\\filedisk.sys is missing\n",
     False, "C:\\windows\\system32\\drivers\\filedisk.sys is missing\n", False),
    ("the list of what did not arrive", PAIRS,
     "3 items of the image did not arrive whole in this folder:\nZ:\\home\\ann\\out dir\n\nBOOT\\GRUB\\I386-PC\\A.MOD\n"
     "EFI\\BOOT\\BOOTX64.EFI\nthe boot images (C:\\kavrolt\\BootExtract.exe ended with exit code 3)\n"
     "The destination cannot be written.\n", False,
     "3 items of the image did not arrive whole in this folder:\n/home/ann/out dir\n\nBOOT/GRUB/I386-PC/A.MOD\n"
     f"EFI/BOOT/BOOTX64.EFI\nthe boot images ({SESSION}/BootExtract.exe ended with exit code 3)\n"
     "The destination cannot be written.\n", True),
    ("one item, into a folder through the link", ALIAS_PAIRS,
     "1 item of the image did not arrive whole in this folder:\nC:\\destination\n\nDOCS\\READ ME.TXT", False,
     "1 item of the image did not arrive whole in this folder:\n/home/ann/Выгрузка\n\nDOCS/READ ME.TXT", True),
    ("the head alone: the destination's line comes next", PAIRS,
     "1,234 items of the image did not arrive whole in this folder:", False,
     "1,234 items of the image did not arrive whole in this folder:", "folder"),
    ("the destination's line after the head", PAIRS, "Z:\\home\\ann\\out dir\n\nA\\B", "folder",
     "/home/ann/out dir\n\nA/B", True),
    ("the list goes on from the text before", PAIRS, "ISOLINUX\\ISOLINUX.BIN\nand 7 more\n", True,
     "ISOLINUX/ISOLINUX.BIN\nand 7 more\n", True),
    ("a text like the list's head, but not its own", PAIRS,
     "Note: 3 items of the image did not arrive whole in this folder:\nZ:\\home\\ann\\out dir\nA\\B\n", False,
     "Note: 3 items of the image did not arrive whole in this folder:\n/home/ann/out dir\nA\\B\n", False),
]


@pytest.mark.parametrize("name,pairs,text,in_list,linux,in_list_after", TEXTS, ids=[t[0] for t in TEXTS])
def test_box_texts_in_linux_terms(name, pairs, text, in_list, linux, in_list_after):
    assert linux_text(text, pairs, in_list) == (linux, in_list_after)
