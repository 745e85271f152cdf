// The run: the drive argument, and writing the images whole or not at all.
#include "Extract.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "TestMedia.h"

namespace {

using namespace testmedia;

// An empty result means the argument is refused. The accepted letter comes back in upper case, and
// a path, a digit or a byte outside ASCII is no drive.
TEST(ParseDrive, AcceptsOnlyALetterAndAColon) {
    struct {
        const char* argument;
        const char* drive;
    } cases[] = {{"E:", "E:"}, {"e:", "E:"}, {"Z:", "Z:"}, {"E", ""},         {"E:\\", ""}, {"EE:", ""},
                 {"1:", ""},   {":E", ""},   {"", ""},     {"\\\\.\\E:", ""}, {"\xC4:", ""}};
    for (const auto& c : cases) EXPECT_EQ(eltorito::ParseDrive(c.argument), c.drive) << c.argument;
}

// A boot image yields its name to an entry of the medium's root only.
TEST(FreeBootImageName, TakesTheNextNumberThatTheRootLeavesFree) {
    // Numbering starts at (2) and goes on past each taken name. Names are compared without regard
    // to case, and a taken "(2)" alone does not matter while the plain name is free.
    struct {
        const char* name;
        std::vector<std::string> root;
        const char* chosen;
    } cases[] = {
        {"eltorito_img1_bios.img", {}, "eltorito_img1_bios.img"},
        {"eltorito_img1_bios.img", {"README.TXT", "eltorito_img2_uefi.img"}, "eltorito_img1_bios.img"},
        {"eltorito_img1_bios.img", {"eltorito_img1_bios.img"}, "eltorito_img1_bios (2).img"},
        {"eltorito_img1_bios.img", {"ELTORITO_IMG1_BIOS.IMG"}, "eltorito_img1_bios (2).img"},
        {"eltorito_img1_bios.img",
         {"eltorito_img1_bios.img", "eltorito_img1_bios (2).img", "Eltorito_img1_bios (3).IMG"},
         "eltorito_img1_bios (4).img"},
        {"eltorito_img1_bios.img", {"eltorito_img1_bios (2).img"}, "eltorito_img1_bios.img"},
    };
    for (const auto& c : cases) EXPECT_EQ(eltorito::FreeBootImageName(c.name, c.root), c.chosen) << c.chosen;
}

// Runs the extraction against an image made by xorriso and a real folder named after the current
// test, so tests do not see each other's files.
class Writing : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves out empty, and TearDown still runs; that is why it checks out
        // before removing anything.
        if (!HaveXorriso()) GTEST_SKIP() << "xorriso is not installed";
        out = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        if (!out.empty()) fs::remove_all(out);
    }

    // The fixed drive "E:" is only the label that the expected error lines carry.
    int Run(MemorySource& medium, DiskFolder& folder, const std::vector<std::string>& rootNames = {}) {
        return eltorito::ExtractBootImages(medium, folder, "E:", messages, errors, rootNames);
    }

    // Cuts the expected bytes straight out of the unpatched image. The range must lie within it,
    // as nothing here checks the bounds.
    Bytes Sectors(std::uint32_t lba, std::uint32_t count) const {
        const Bytes& image = BiosAndUefiImage();
        auto first = image.begin() + static_cast<std::ptrdiff_t>(std::size_t{lba} * eltorito::kSectorSize);
        return Bytes(first, first + static_cast<std::ptrdiff_t>(std::size_t{count} * eltorito::kSectorSize));
    }

    fs::path out;
    std::ostringstream messages, errors;
};

TEST_F(Writing, WritesEveryImageAndReportsIt) {
    MemorySource medium(BiosAndUefiImage());
    DiskFolder folder(out);
    EXPECT_EQ(Run(medium, folder), eltorito::ExitOk);
    // Sizes are whole sectors of 2048 bytes: bios.bin has 30000 bytes and fills 15 sectors, which
    // makes 30720. The EFI image has exactly 98 sectors, 200704 bytes.
    EXPECT_EQ(messages.str(),
              "eltorito_img1_bios.img: 30720 bytes from sector 34\n"
              "eltorito_img2_uefi.img: 200704 bytes from sector 49\n");
    EXPECT_EQ(errors.str(), "");
    std::map<std::string, Bytes> files = FolderContents(out);
    // Exactly two files also shows that no temporary file stayed behind.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["eltorito_img1_bios.img"] == Sectors(34, 15));
    EXPECT_TRUE(files["eltorito_img2_uefi.img"] == Sectors(49, 98));
}

TEST_F(Writing, AnImageWhoseNameTheRootHoldsTakesTheNextFreeName) {
    MemorySource medium(BiosAndUefiImage());
    DiskFolder folder(out);
    // The root entry differs from the image name in case only and must still push it to "(2)"; the
    // second image keeps its plain name.
    EXPECT_EQ(Run(medium, folder, {"boot", "Eltorito_Img1_Bios.img"}), eltorito::ExitOk);
    EXPECT_EQ(messages.str(),
              "eltorito_img1_bios (2).img: 30720 bytes from sector 34\n"
              "eltorito_img2_uefi.img: 200704 bytes from sector 49\n");
    std::map<std::string, Bytes> files = FolderContents(out);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files["eltorito_img1_bios (2).img"] == Sectors(34, 15));
}

TEST_F(Writing, ReplacesAnExistingFile) {
    // Longer than the new image, so a tail of old bytes would show if the file were overwritten in
    // place.
    WriteBytes(out / "eltorito_img1_bios.img", Bytes(5000000, 0xEE));
    MemorySource medium(BiosAndUefiImage());
    DiskFolder folder(out);
    EXPECT_EQ(Run(medium, folder), eltorito::ExitOk);
    EXPECT_TRUE(ReadBytes(out / "eltorito_img1_bios.img") == Sectors(34, 15));
}

TEST_F(Writing, LeavesNoPartOfAnImageItCouldNotRead) {
    MemorySource medium(BiosAndUefiImage());
    medium.badSectors = {100};  // inside the EFI image, past its first chunk
    DiskFolder folder(out);
    // The run fails as a whole, yet the first image was already complete and stays. The EFI image
    // starts at sector 49, so 51 of its sectors come before the bad one.
    EXPECT_EQ(Run(medium, folder), eltorito::ExitFailed);
    EXPECT_EQ(errors.str(), "BootExtract: E: eltorito_img2_uefi.img not written: cannot read sector 100\n");
    std::map<std::string, Bytes> files = FolderContents(out);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files["eltorito_img1_bios.img"] == Sectors(34, 15));
}

TEST_F(Writing, KeepsTheOldFileWhenTheNewOneCannotBeWritten) {
    WriteBytes(out / "eltorito_img2_uefi.img", Bytes{1, 2, 3});
    MemorySource medium(BiosAndUefiImage());
    DiskFolder folder(out);
    // The first image fits whole, and at most 65536 bytes of the second are accepted before a
    // write throws.
    folder.failWritesAfter = 30720 + 65536;  // the disk fills up during the second image
    EXPECT_EQ(Run(medium, folder), eltorito::ExitFailed);
    EXPECT_EQ(errors.str(), "BootExtract: E: eltorito_img2_uefi.img not written: disk full\n");
    std::map<std::string, Bytes> files = FolderContents(out);
    // The new first image and the old second one; the partly written temporary file is gone.
    ASSERT_EQ(files.size(), 2u);
    // The extra parentheses keep the macro from taking the commas in the braces as argument
    // separators.
    EXPECT_TRUE(files["eltorito_img2_uefi.img"] == (Bytes{1, 2, 3}));
}

TEST_F(Writing, ReportsAMediumThatCannotBeRead) {
    MemorySource medium(BiosAndUefiImage());
    // Sector 16 holds the volume descriptor, needed before any image is known, so the error names
    // no image and the folder stays empty.
    medium.badSectors = {16};
    DiskFolder folder(out);
    EXPECT_EQ(Run(medium, folder), eltorito::ExitFailed);
    EXPECT_EQ(errors.str(), "BootExtract: E: cannot read sector 16\n");
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(Writing, BoundsImagesByAMediumShorterThanItsVolume) {
    // The volume claims its full size, but the medium ends inside the EFI image.
    MemorySource medium(Sectors(0, 120));
    DiskFolder folder(out);
    EXPECT_EQ(Run(medium, folder), eltorito::ExitFailed);
    EXPECT_EQ(errors.str(),
              "BootExtract: E: eltorito_img2_uefi.img not written: "
              "its 200704 bytes at sector 49 run past the end of the medium (120 sectors)\n");
    EXPECT_LT(medium.maxSector, 120u);
}

}  // namespace
