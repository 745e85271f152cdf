#include "common/IsoImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using filedisk::ReadIsoVolume;
using filedisk::SectorSize;

namespace {

// An image in memory, made of whole sectors.
class Image {
public:
    explicit Image(std::uint32_t sectors) : bytes_(sectors * SectorSize, 0) {}

    void Descriptor(std::uint32_t sector, unsigned char type, const char* id = "CD001", unsigned char version = 1) {
        unsigned char* d = &bytes_[sector * SectorSize];
        d[0] = type;
        std::memcpy(d + 1, id, 5);
        d[6] = version;
    }
    void Label(std::uint32_t sector, const std::string& label) {
        unsigned char* field = &bytes_[sector * SectorSize + 40];
        std::memset(field, ' ', 32);
        std::memcpy(field, label.data(), label.size());
    }
    void Truncate(size_t size) { bytes_.resize(size); }

    filedisk::SectorReader Reader() const {
        return [this](std::uint32_t sector, unsigned char* buffer) {
            size_t offset = static_cast<size_t>(sector) * SectorSize;
            if (offset + SectorSize > bytes_.size()) return false;
            std::memcpy(buffer, &bytes_[offset], SectorSize);
            return true;
        };
    }

private:
    std::vector<unsigned char> bytes_;
};

TEST(IsoImage, PrimaryAndTerminatorMakeAnImage) {
    Image image(18);
    image.Descriptor(16, 1);
    image.Label(16, "TESTVOL");
    image.Descriptor(17, 255);
    filedisk::IsoVolume volume = ReadIsoVolume(image.Reader());
    EXPECT_TRUE(volume.valid);
    EXPECT_EQ(volume.label, "TESTVOL");
}

TEST(IsoImage, BootRecordAndJolietBeforeTheTerminatorAreFine) {
    Image image(20);
    image.Descriptor(16, 1);
    image.Label(16, "CDROM");
    image.Descriptor(17, 0);   // El Torito boot record
    image.Descriptor(18, 2);   // Joliet
    image.Descriptor(19, 255);
    EXPECT_TRUE(ReadIsoVolume(image.Reader()).valid);
}

struct BadCase {
    const char* name;
    void (*make)(Image&);
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class NotAnImage : public ::testing::TestWithParam<BadCase> {};

TEST_P(NotAnImage, IsRefused) {
    Image image(20);
    GetParam().make(image);
    EXPECT_FALSE(ReadIsoVolume(image.Reader()).valid);
}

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
            for (std::uint32_t s = 16; s < 20; ++s) i.Descriptor(s, 1);
        }}),
    [](const ::testing::TestParamInfo<BadCase>& param) { return std::string(param.param.name); });

}  // namespace
