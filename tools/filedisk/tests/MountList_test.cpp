/*
 * Checks the name given to a helper's mount and the search for such a name in a mount table's
 * text. HelperFsName must give the same name for the same mount point every time, so that
 * HasMountOf can find the mount again by its source, the first field of a line.
 */
#include "common/MountList.h"

#include <gtest/gtest.h>

using filedisk::HasMountOf;
using filedisk::HelperFsName;

namespace {

TEST(MountList, FsNameIsStableAndDiffersPerMountPoint) {
    std::string e = HelperFsName("/tmp/p/dosdevices/c:/users/root/Temp/filedisk-E");
    EXPECT_EQ(e, HelperFsName("/tmp/p/dosdevices/c:/users/root/Temp/filedisk-E"));
    EXPECT_NE(e, HelperFsName("/tmp/p/dosdevices/c:/users/root/Temp/filedisk-F"));
    EXPECT_NE(e, HelperFsName("/tmp/q/dosdevices/c:/users/root/Temp/filedisk-E"));
    // Fit for a mount option: no blank, comma, equals sign or backslash.
    EXPECT_EQ(e.find_first_of(" ,=\\"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(e.rfind("filedisk-", 0), 0u);
}

const std::string Mounts =
    "proc /proc proc rw,relatime 0 0\n"
    "filedisk-0123456789abcdef /tmp/p/drive_c/users/root/Temp/filedisk-E fuse ro,nosuid 0 0\n"
    "odd\\040name /mnt/a\\040b fuse ro 0 0\n"
    "/dev/vda / ext4 rw 0 0";  // no line break after the last line

TEST(MountList, FindsTheSourceOnAnyLine) {
    EXPECT_TRUE(HasMountOf(Mounts, "filedisk-0123456789abcdef"));
    EXPECT_TRUE(HasMountOf(Mounts, "/dev/vda"));
    EXPECT_TRUE(HasMountOf(Mounts, "proc"));
}

TEST(MountList, UndoesTheKernelsEscapes) {
    // The table writes a blank as \040, octal for 32, so names are compared after decoding.
    EXPECT_TRUE(HasMountOf(Mounts, "odd name"));
    EXPECT_FALSE(HasMountOf(Mounts, "odd\\040name"));
}

TEST(MountList, MatchesWholeSourcesOnly) {
    EXPECT_FALSE(HasMountOf(Mounts, "filedisk-0123456789abcde"));
    EXPECT_FALSE(HasMountOf(Mounts, "filedisk"));
    EXPECT_FALSE(HasMountOf(Mounts, "/proc"));  // a mount point, not a source
    EXPECT_FALSE(HasMountOf("", "proc"));
}

}  // namespace
