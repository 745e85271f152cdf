/*
 * Checks the image recognition against small images built in memory, so no image files are needed.
 * Image writes just the bytes that the checks read and hands out a SectorReader over them. The
 * parameterised suites give each case a fresh zero-filled image and a function that edits it, then
 * compare the verdict or the exact message. The last test feeds attribute bits to
 * SystemAttachProblem and needs no image.
 */
#include "common/IsoImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using filedisk::HasIsoVolumeSet;
using filedisk::ImageProblem;
using filedisk::SectorSize;

namespace {

// An image in memory, made of whole sectors.
class Image {
public:
    // Image(18) has 36864 bytes, sectors 0 to 17, all zero.
    explicit Image(std::uint32_t sectors) : bytes_(sectors * SectorSize, 0) {}

    // Fills only the seven bytes that the checks look at. The sector must lie inside the image, as
    // nothing grows here, and id needs at least five characters.
    void Descriptor(std::uint32_t sector, unsigned char type, const char* id = "CD001", unsigned char version = 1) {
        unsigned char* d = &bytes_[sector * SectorSize];
        d[0] = type;
        std::memcpy(d + 1, id, 5);
        d[6] = version;
    }
    void Truncate(size_t size) { bytes_.resize(size); }
    void Put(size_t offset, const std::vector<unsigned char>& bytes) {
        // Grows the image when the bytes reach past its end, which may leave a partial last sector
        // that Reader refuses.
        if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size());
        std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // A UDF anchor volume descriptor pointer at sector 256, its tag checksum right.
    void UdfAnchor(std::uint32_t location = 256) {
        // Only the low 16 bits of location are stored. The default 256 gives byte 13 = 1 and
        // checksum 3; 257 gives bytes 12 and 13 = 1 and checksum 4. A wrong location thus still
        // has a right checksum, and only the location test can refuse it.
        std::vector<unsigned char> tag(16, 0);
        tag[0] = 2;
        tag[12] = static_cast<unsigned char>(location);
        tag[13] = static_cast<unsigned char>(location >> 8);
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i)
            if (i != 4) sum += tag[i];
        tag[4] = static_cast<unsigned char>(sum);
        Put(256 * SectorSize, tag);
    }
    size_t Size() const { return bytes_.size(); }

    filedisk::SectorReader Reader() const {
        // The lambda keeps a pointer to this image, so the image must outlive the reader. Later
        // edits show through it.
        return [this](std::uint32_t sector, unsigned char* buffer) {
            size_t offset = static_cast<size_t>(sector) * SectorSize;
            // A partial sector counts as unreadable: cut to 16 * 2048 + 100 = 32868 bytes, the
            // image fails for sector 16, which ends at 34816.
            if (offset + SectorSize > bytes_.size()) return false;
            std::memcpy(buffer, &bytes_[offset], SectorSize);
            return true;
        };
    }

private:
    std::vector<unsigned char> bytes_;
};

TEST(IsoImage, PrimaryAndTerminatorMakeAnImage) {
    // The smallest image that can pass: the terminator is in the last sector, so the check must
    // stop there and read no further.
    Image image(18);
    image.Descriptor(16, 1);
    image.Descriptor(17, 255);
    EXPECT_TRUE(HasIsoVolumeSet(image.Reader()));
}

TEST(IsoImage, BootRecordAndJolietBeforeTheTerminatorAreFine) {
    Image image(20);
    image.Descriptor(16, 1);
    image.Descriptor(17, 0);  // El Torito boot record
    image.Descriptor(18, 2);  // Joliet
    image.Descriptor(19, 255);
    EXPECT_TRUE(HasIsoVolumeSet(image.Reader()));
}

struct BadCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must be unique in its suite.
    const char* name;
    // A plain function pointer, so the lambdas in the cases cannot capture anything.
    void (*make)(Image&);
};

// GoogleTest finds this by argument type and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class NotAnImage : public ::testing::TestWithParam<BadCase> {};

TEST_P(NotAnImage, IsRefused) {
    Image image(20);
    GetParam().make(image);
    EXPECT_FALSE(HasIsoVolumeSet(image.Reader()));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    IsoImage, NotAnImage,
    ::testing::Values(
        BadCase{"all_zero", [](Image&) {}},
        BadCase{"shorter_than_the_descriptors", [](Image& i) { i.Truncate(16 * SectorSize + 100); }},
        BadCase{"empty_file", [](Image& i) { i.Truncate(0); }},
        BadCase{"wrong_identifier", [](Image& i) { i.Descriptor(16, 1, "CD002"); i.Descriptor(17, 255); }},
        BadCase{"wrong_version", [](Image& i) { i.Descriptor(16, 1, "CD001", 2); i.Descriptor(17, 255); }},
        BadCase{"no_primary", [](Image& i) { i.Descriptor(16, 2); i.Descriptor(17, 255); }},
        BadCase{"no_terminator", [](Image& i) { i.Descriptor(16, 1); }},
        BadCase{"set_runs_past_the_end", [](Image& i) {
            // Sectors 16 to 19 are all primary descriptors and the image ends there. The check
            // fails on reading sector 20, long before its limit of 64 descriptors.
            for (std::uint32_t s = 16; s < 20; ++s) i.Descriptor(s, 1);
        }}),
    [](const ::testing::TestParamInfo<BadCase>& param) { return std::string(param.param.name); });
// clang-format on

struct ProblemCase {
    const char* name;
    void (*make)(Image&);
    const wchar_t* problem;  // "" when the image is served
};

void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

class ImageCheck : public ::testing::TestWithParam<ProblemCase> {};

TEST_P(ImageCheck, ServesOrSaysWhyNot) {
    // 300 sectors, so that sector 256 exists for the UDF anchor; with the 20 used above, each UDF
    // case would fail on that read.
    Image image(300);
    GetParam().make(image);
    EXPECT_EQ(ImageProblem(image.Size(), image.Reader()), GetParam().problem);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    IsoImage, ImageCheck,
    ::testing::Values(
        ProblemCase{"iso9660", [](Image& i) { i.Descriptor(16, 1); i.Descriptor(17, 255); }, L""},
        ProblemCase{"udf_only", [](Image& i) {
            // The recognition sequence has type 0 and the default version 1; NSR02 in the middle
            // is the one that counts.
            i.Descriptor(16, 0, "BEA01");
            i.Descriptor(17, 0, "NSR02");
            i.Descriptor(18, 0, "TEA01");
            i.UdfAnchor();
        }, L""},
        ProblemCase{"udf_nsr03_after_iso_descriptors", [](Image& i) {
            // CD002 makes the ISO check give up at sector 16, while the UDF check steps over it
            // and finds NSR03 at sector 18.
            i.Descriptor(16, 2, "CD002");
            i.Descriptor(17, 0, "BEA01");
            i.Descriptor(18, 0, "NSR03");
            i.UdfAnchor();
        }, L""},
        ProblemCase{"udf_without_anchor", [](Image& i) { i.Descriptor(16, 0, "NSR02"); },
                    L"is not a CD/DVD image (it holds no ISO 9660 or UDF file system)"},
        ProblemCase{"udf_anchor_elsewhere", [](Image& i) { i.Descriptor(16, 0, "NSR02"); i.UdfAnchor(257); },
                    L"is not a CD/DVD image (it holds no ISO 9660 or UDF file system)"},
        ProblemCase{"empty", [](Image& i) { i.Truncate(0); }, L"is empty, not a CD/DVD image"},
        ProblemCase{"zeros", [](Image&) {}, L"is not a CD/DVD image (it holds no ISO 9660 or UDF file system)"},
        ProblemCase{"zip", [](Image& i) { i.Put(0, {'P', 'K', 3, 4}); }, L"is a zip archive, not a CD/DVD image"},
        ProblemCase{"mbr_disk", [](Image& i) { i.Put(510, {0x55, 0xAA}); },
                    L"is a disk image with a partition table, not a CD/DVD image"},
        ProblemCase{"hybrid_iso_with_mbr", [](Image& i) {
            // The same signature as in mbr_disk, but the valid volume set is found first, so the
            // image is served.
            i.Put(510, {0x55, 0xAA});
            i.Descriptor(16, 1);
            i.Descriptor(17, 255);
        }, L""}),
    [](const ::testing::TestParamInfo<ProblemCase>& param) { return std::string(param.param.name); });
// clang-format on

}  // namespace

namespace filedisk {
namespace {

TEST(SystemAttachProblem, NamesACompressedOrEncryptedImageFile) {
    const std::wstring encrypted =
        L"is encrypted (EFS), and Windows attaches no encrypted image; decrypt it (Properties, Advanced) or copy it "
        L"to a folder that is not encrypted";
    const std::wstring compressed =
        L"is compressed, and Windows attaches no compressed image; uncompress it (Properties, Advanced) or copy it "
        L"to a folder that is not compressed";
    // The last row sets both file bits and the volume flag, to pin down that encryption is the
    // reason given.
    const struct {
        std::uint32_t attributes, volumeFlags;
        std::wstring problem;
    } cases[] = {
        {0x20, 0x3E700FF, L""},  // archive, on an NTFS volume that could compress files
        {0x1, 0, L""},           // read-only
        {0x800 | 0x20, 0, compressed},
        {0x20, 0x8000, compressed},  // a compressed volume
        {0x4000 | 0x20, 0, encrypted},
        {0x4000 | 0x800, 0x8000, encrypted},
    };
    // The numbers printed on a failure are decimal and identify the row: the last one shows as
    // 18432 32768.
    for (const auto& c : cases)
        EXPECT_EQ(SystemAttachProblem(c.attributes, c.volumeFlags), c.problem) << c.attributes << " " << c.volumeFlags;
}

}  // namespace
}  // namespace filedisk
