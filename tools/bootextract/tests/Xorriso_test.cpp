// Boot images of images that xorriso makes, compared byte for byte with
// xorriso's own -extract_boot_images.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "TestMedia.h"

namespace {

using namespace testmedia;

// One layout of image and what its extraction must give. The name also serves as the ISO's file
// name, as part of the output folder's name and as the test's own name, so it must be unique and
// hold only letters, digits and underscores.
struct Recipe {
    const char* name;
    const char* bootOptions;                     // xorriso -as mkisofs options after -c
    // File name to byte count. A mistake that xorriso and the extractor shared would pass the
    // comparison but fail against these numbers. A recipe may list only some of its files.
    std::map<std::string, std::uint64_t> sizes;  // sizes to pin, beyond the comparison
    std::function<void(Bytes&)> patch;           // applied to the image after xorriso made it
};

// Writes random bytes behind a minimal partition table, because a hard disk boot image has to
// start with a master boot record that holds a single partition. Its 1056256 bytes are 2063 disk
// sectors of 512 bytes but only 515.75 CD sectors of 2048, so the extracted file comes out rounded
// up to 516, or 1056768 bytes.
void PutHardDiskImage(const fs::path& path) {
    Bytes disk = Pattern(1056256, 7);
    // All four 16-byte table entries are cleared first, as random bytes left there would read as
    // further partitions.
    std::fill(disk.begin() + 446, disk.begin() + 510, 0);
    disk[446] = 0x80;  // one active FAT16 partition from sector 1 to the end
    disk[450] = 0x06;
    PutLe32(disk, 454, 1);
    // One less for the master boot record itself: 2063 - 1 = 2062 sectors.
    PutLe32(disk, 458, 1056256 / 512 - 1);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    WriteBytes(path, disk);
}

class XorrisoImages : public ::testing::TestWithParam<Recipe> {
protected:
    // Builds the source tree once for all recipes. Each file has its own seed, so a boot image
    // taken from the wrong file differs in content and not just in size.
    static void SetUpTestSuite() {
        if (!HaveXorriso()) return;
        work_ = FreshFolder("xorriso");
        fs::path tree = work_ / "tree";
        for (const char* dir : {"boot", "efi", "p", "data"}) fs::create_directories(tree / dir);
        WriteBytes(tree / "boot/noemu.bin", Pattern(30000, 1));
        WriteBytes(tree / "boot/floppy.img", Pattern(1474560, 2));
        PutHardDiskImage(tree / "boot/hd.img");
        WriteBytes(tree / "efi/efi.img", Pattern(884736, 3));
        WriteBytes(tree / "p/ppc.img", Pattern(20821, 4));
        WriteBytes(tree / "p/mac.img", Pattern(96715, 5));
        WriteBytes(tree / "p/x5.img", Pattern(4097, 6));
        WriteBytes(tree / "p/second.img", Pattern(18397, 8));
        WriteBytes(tree / "readme.txt", Pattern(6, 9));
        WriteBytes(tree / "data/zz.bin", Pattern(5000, 10));
    }
    static void TearDownTestSuite() {
        if (!work_.empty()) fs::remove_all(work_);
    }

    // Stays empty when xorriso is not installed, which tells TearDownTestSuite that there is
    // nothing to remove.
    static fs::path work_;
};

fs::path XorrisoImages::work_;

TEST_P(XorrisoImages, WritesWhatXorrisoExtracts) {
    if (!HaveXorriso()) GTEST_SKIP() << "xorriso is not installed";
    const Recipe& recipe = GetParam();
    fs::path image = work_ / (std::string(recipe.name) + ".iso");
    std::string options = recipe.bootOptions;
    // noemul_hidden names the tree twice, so the mark is replaced until none is left. The tree's
    // own path must not contain the mark, or the loop would not end.
    size_t at;
    while ((at = options.find("@TREE@")) != std::string::npos) options.replace(at, 6, (work_ / "tree").string());
    ASSERT_TRUE(Xorriso("-as mkisofs -R -J -o " + Quote(image.string()) + " -c boot/boot.cat " + options + " " +
                            Quote((work_ / "tree").string()),
                        work_ / "make.log"))
        << ReadBytes(work_ / "make.log").data();
    // Patched on disk before either extraction, so that xorriso and the extractor read the same
    // bytes.
    if (recipe.patch) {
        Bytes bytes = ReadBytes(image);
        recipe.patch(bytes);
        WriteBytes(image, bytes);
    }
    std::map<std::string, Bytes> expected = XorrisoBootImages(image, work_);
    // With nothing from xorriso the loop over the expected files would compare nothing.
    ASSERT_FALSE(expected.empty());

    fs::path out = FreshFolder(std::string("out-") + recipe.name);
    MemorySource medium(ReadBytes(image));
    DiskFolder folder(out);
    std::ostringstream messages, errors;
    EXPECT_EQ(eltorito::ExtractBootImages(medium, folder, "E:", messages, errors), eltorito::ExitOk);
    EXPECT_EQ(errors.str(), "");
    std::map<std::string, Bytes> written = FolderContents(out);

    std::vector<std::string> expectedNames, writtenNames;
    for (auto& [name, bytes] : expected) expectedNames.push_back(name);
    for (auto& [name, bytes] : written) writtenNames.push_back(name);
    // Both lists come out of a std::map and are therefore sorted by name. An extra file in the
    // output folder is caught here; the loop below looks only at expected names.
    EXPECT_EQ(writtenNames, expectedNames);
    for (auto& [name, bytes] : expected) {
        auto it = written.find(name);
        // Already reported by the comparison of names.
        if (it == written.end()) continue;
        EXPECT_EQ(it->second.size(), bytes.size()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs from xorriso's";
    }
    for (auto& [name, size] : recipe.sizes) {
        // Must come before written[name], which would add an empty entry for a missing file.
        ASSERT_TRUE(written.count(name)) << name;
        EXPECT_EQ(written[name].size(), size) << name;
    }
    fs::remove_all(out);
}

// Clears the boot indicator, the first byte of a 32-byte catalog record. The catalog's checksum
// covers only record 0, so a change to a later record needs no FixChecksum.
void MarkNotBootable(Bytes& image, int record) {
    image[CatalogLba(image) * eltorito::kSectorSize + record * 32] = 0x00;
}

// The pinned sizes are whole sectors of 2048 bytes: the 30000 bytes of noemu.bin take 15 sectors,
// 30720 bytes, and the 4097 bytes of x5.img take 3, 6144 bytes. A boot load size of 4 stands for
// only 4 * 512 = 2048 bytes, so these files are longer than the load size in the catalog says.
INSTANTIATE_TEST_SUITE_P(
    Recipes, XorrisoImages,
    ::testing::Values(
        Recipe{"floppy", "-b boot/floppy.img", {{"eltorito_img1_bios.img", 1474560}}, nullptr},
        Recipe{"noemul_in_tree",
               "-b boot/noemu.bin -no-emul-boot -boot-load-size 4",
               {{"eltorito_img1_bios.img", 30720}},
               nullptr},
        Recipe{"noemul_hidden",
               "-b boot/noemu.bin -no-emul-boot -boot-load-size 4 -hide @TREE@/boot/noemu.bin "
               "-hide-joliet @TREE@/boot/noemu.bin",
               {{"eltorito_img1_bios.img", 30720}},
               nullptr},
        Recipe{"bios_and_uefi",
               "-b boot/noemu.bin -no-emul-boot -boot-load-size 4 -eltorito-alt-boot -e efi/efi.img -no-emul-boot",
               {{"eltorito_img1_bios.img", 30720}, {"eltorito_img2_uefi.img", 884736}},
               nullptr},
        Recipe{"hard_disk", "-b boot/hd.img -hard-disk-boot", {{"eltorito_img1_bios.img", 1056768}}, nullptr},
        Recipe{"many_sections",
               "-b boot/noemu.bin -no-emul-boot -boot-load-size 4 "
               "-eltorito-alt-boot -b p/second.img -no-emul-boot "
               "-eltorito-platform PPC -b p/ppc.img -no-emul-boot "
               "-eltorito-platform Mac -b p/mac.img -no-emul-boot "
               "-eltorito-platform 5 -b p/x5.img -no-emul-boot "
               "-eltorito-alt-boot -e efi/efi.img -no-emul-boot "
               "-eltorito-alt-boot -b boot/floppy.img",
               {{"eltorito_img3_ppc.img", 22528}, {"eltorito_img4_mac.img", 98304}, {"eltorito_img5_0x05.img", 6144}},
               nullptr},
        Recipe{"appended_efi_partition",
               "-b boot/noemu.bin -no-emul-boot -boot-load-size 4 "
               "-append_partition 2 0xef @TREE@/efi/efi.img "
               "-eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot",
               {{"eltorito_img2_uefi.img", 884736}},
               nullptr},
        Recipe{"appended_gpt_partition",
               "-b boot/noemu.bin -no-emul-boot -boot-load-size 4 "
               "-append_partition 2 0xef @TREE@/efi/efi.img -appended_part_as_gpt "
               "-eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot",
               {{"eltorito_img2_uefi.img", 884736}},
               nullptr},
        Recipe{"not_bootable",
               "-b boot/noemu.bin -no-emul-boot -boot-load-size 4 -eltorito-alt-boot -e efi/efi.img -no-emul-boot",
               {{"eltorito_img1_bios.img", 30720}, {"eltorito_img2_uefi.img", 884736}},
               [](Bytes& image) {
                   // The BIOS entry and the EFI entry; record 2 between them is a section header.
                   // The sizes are those of bios_and_uefi, as entries marked not bootable are
                   // still expected to be extracted.
                   MarkNotBootable(image, 1);
                   MarkNotBootable(image, 3);
               }}),
    [](const ::testing::TestParamInfo<Recipe>& param) { return std::string(param.param.name); });

}  // namespace
