import pytest

from kavrolt_linux.paths import fits_windows, quote, windows_path


@pytest.mark.parametrize("path,windows", [
    ("/home/ann/out", "Z:\\home\\ann\\out"),
    ("/", "Z:\\"),
    ("/home/ann/out dir/", "Z:\\home\\ann\\out dir\\"),
    ("/home/ann/Ergebnis für dich", "Z:\\home\\ann\\Ergebnis für dich"),
])
def test_windows_path(path, windows):
    assert windows_path(path) == windows


# (name, Linux path, whether kavrolt.exe can take it through drive Z:)
FITS = [
    ("plain", "/home/ann/out", True),
    ("blanks", "/home/ann/out dir/x y", True),
    ("Western European letters", "/home/ann/Ergebnis für dich/Café", True),
    ("the euro sign, which Windows-1252 has", "/home/ann/€", True),
    ("a colon, which Wine maps", "/home/ann/a:b", True),
    ("a dot inside a name", "/home/ann/v1.0/out.d", True),
    ("a device name inside a longer name", "/home/ann/console/nul1/auxiliary", True),
    ("Cyrillic", "/home/ann/Выгрузка", False),
    ("CJK", "/home/ann/出力", False),
    ("a letter beyond Windows-1252 in a parent", "/home/ł/out", False),
    ("an emoji", "/home/ann/out 📀", False),
    ("a star", "/home/ann/a*b", False),
    ("a question mark", "/home/ann/why?", False),
    ("double quotes", '/home/ann/say "cheese"', False),
    ("angle brackets", "/home/ann/<out>", False),
    ("a bar", "/home/ann/a|b", False),
    ("a backslash in a Linux name", "/home/ann/a\\b", False),
    ("a tab", "/home/ann/a\tb", False),
    ("a newline", "/home/ann/a\nb", False),
    ("a trailing dot, which Windows drops", "/home/ann/out.", False),
    ("a trailing blank, which Windows drops", "/home/ann/out ", False),
    ("a parent with a trailing dot", "/home/ann/v1./out", False),
    ("a device's name", "/home/ann/nul", False),
    ("a device's name in capitals, with an extension", "/home/ann/AUX.txt", False),
    ("a port's name", "/home/ann/com1", False),
    ("a printer port's name, with a blank before the extension", "/home/ann/lpt9 .d", False),
    ("a parent with a device's name", "/home/ann/con/out", False),
]


@pytest.mark.parametrize("name,path,fits", FITS, ids=[f[0] for f in FITS])
def test_fits_windows(name, path, fits):
    assert fits_windows(path) is fits


@pytest.mark.parametrize("argument,quoted", [
    ("Z:\\home\\ann\\out", "Z:\\home\\ann\\out"),
    ("Z:\\home\\ann\\out dir", '"Z:\\home\\ann\\out dir"'),
    ("", '""'),
    ("*", "*"),
    ("/noboot", "/noboot"),
])
def test_quote(argument, quoted):
    assert quote(argument) == quoted
