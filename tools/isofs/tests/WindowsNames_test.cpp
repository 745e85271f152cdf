/*
 * Runs tables of file names from a disc image through the two naming functions and compares each
 * result with the name expected on Windows. The first table takes one name at a time and covers
 * characters, endings and device names. The second takes the names of a whole folder, since a
 * clash only shows among siblings. Each row becomes a test of its own, so one failing row doesn't
 * hide the rest.
 */
#include "WindowsNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using isofs::WindowsFolderNames;
using isofs::WindowsName;

struct NameCase {
    // A std::string and not a C string, so that a name can hold a NUL byte; such a row has to give
    // its length.
    std::string image;
    std::string served;
};

class OneName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OneName, IsMadeFitForWindows) { EXPECT_EQ(WindowsName(GetParam().image), GetParam().served); }

// Device names are judged after characters are replaced: "NUL." becomes "NUL_", which needs no
// prefix. Only the last dot or blank changes, so "dots.." gives "dots._". A cut-off UTF-8 sequence
// gives one underscore per byte, but the pair C0 80 gives just one.
INSTANTIATE_TEST_SUITE_P(
    Table, OneName,
    ::testing::Values(
        // Names that fit stay as they are.
        NameCase{"README.TXT", "README.TXT"}, NameCase{"Hello World.txt", "Hello World.txt"},
        NameCase{"Gr\u00fc\u00dfe aus K\u00f6ln.txt", "Gr\u00fc\u00dfe aus K\u00f6ln.txt"},
        NameCase{".hidden", ".hidden"}, NameCase{"a..b", "a..b"}, NameCase{" leading blank", " leading blank"},
        NameCase{"console.txt", "console.txt"}, NameCase{"COM10", "COM10"}, NameCase{"COM0", "COM0"},
        NameCase{"LPT", "LPT"}, NameCase{"nul_", "nul_"}, NameCase{"CONx.txt", "CONx.txt"},
        NameCase{"\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e"}, NameCase{"emoji \U0001F600", "emoji \U0001F600"},
        // Characters Windows cannot hold.
        NameCase{"a:b", "a_b"}, NameCase{"x?y", "x_y"}, NameCase{"<>", "__"}, NameCase{"|", "_"}, NameCase{"\"", "_"},
        NameCase{"\\", "_"}, NameCase{"star*", "star_"}, NameCase{"tab\there", "tab_here"},
        NameCase{std::string("nul\0byte", 8), "nul_byte"}, NameCase{"\x01\x1f", "__"},
        NameCase{"mod\xc0\x80nul", "mod_nul"},  // libudfread's NUL
        NameCase{"bad\xff utf8", "bad_ utf8"}, NameCase{"cut\xe2\x82", "cut__"},
        // Trailing dot or blank.
        NameCase{"trailing.", "trailing_"}, NameCase{"trailing space ", "trailing space_"},
        NameCase{"dots..", "dots._"}, NameCase{".", "_"}, NameCase{"..", "._"},
        // Device names, any case, with or without an extension.
        NameCase{"con.txt", "_con.txt"}, NameCase{"aux", "_aux"}, NameCase{"COM1", "_COM1"},
        NameCase{"com9.log", "_com9.log"}, NameCase{"Lpt1", "_Lpt1"}, NameCase{"PRN.tar.gz", "_PRN.tar.gz"},
        NameCase{"nul", "_nul"}, NameCase{"NUL.", "NUL_"}, NameCase{"con:", "con_"}, NameCase{"", "_"}));

struct FolderCase {
    const char* what;
    // In directory order, which decides who keeps a contested name; served[i] answers image[i].
    std::vector<std::string> image;
    std::vector<std::string> served;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FolderCase; a failure then shows the label.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class OneFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(OneFolder, NamesAreUniqueRegardlessOfCase) {
    EXPECT_EQ(WindowsFolderNames(GetParam().image), GetParam().served);
}

// Numbers depend on the whole folder, later entries included: "X" becomes "X (3)" because "x (2)"
// follows it. A name that already fits beats one that had to be changed, so "a_b" stays though it
// comes last.
INSTANTIATE_TEST_SUITE_P(
    Table, OneFolder,
    ::testing::Values(
        FolderCase{"distinct names stay", {"a", "b", "c.txt"}, {"a", "b", "c.txt"}},
        FolderCase{"the first in directory order stays",
                   {"README", "ReadMe", "readme"},
                   {"README", "ReadMe (2)", "readme (3)"}},
        FolderCase{"the number goes before the extension",
                   {"Notes.TXT", "notes.txt", "NOTES.txt"},
                   {"Notes.TXT", "notes (2).txt", "NOTES (3).txt"}},
        FolderCase{"only the last extension counts", {"a.tar.gz", "A.TAR.GZ"}, {"a.tar.gz", "A.TAR (2).GZ"}},
        FolderCase{"a leading dot is no extension", {".profile", ".PROFILE"}, {".profile", ".PROFILE (2)"}},
        FolderCase{"a number already taken is skipped", {"x", "X", "x (2)"}, {"x", "X (3)", "x (2)"}},
        FolderCase{"names that meet only once made fit", {"a:b", "a?b", "a_b"}, {"a_b (2)", "a_b (3)", "a_b"}},
        FolderCase{"non-ASCII letters fold too", {"\u00c4rger", "\u00e4rger"}, {"\u00c4rger", "\u00e4rger (2)"}},
        FolderCase{"device names", {"con", "CON"}, {"_con", "_CON (2)"}}));

}  // namespace
