// The catalog reader and the size rules, on patched images and hand-made layouts.
#include "ElTorito.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

#include "TestMedia.h"

namespace {

using namespace testmedia;
using eltorito::CatalogEntry;

// Patches ISO images and checks how their boot catalogs are read and how images are sized and
// named. The parameterised catalog suites let a table row alter the fixture's own copy of the base
// image, cut the result to the volume's size, run ExtractBootImages into a fresh folder, and
// compare the exit code, both output streams and the folder's contents. They read the volume's
// size before the patch, because the patch may touch what it is read from. Other tests call
// ReadCatalog, PlanBootImages, ImageSize or ImageFileName directly; the size and name tests need
// no image, while the fixtures skip without xorriso.
constexpr std::size_t kSector = eltorito::kSectorSize;

// Replaces a catalog record: its first bytes, and the image's sector when given.
void PutRecordInto(Bytes& image, int record, std::initializer_list<std::uint8_t> head, std::uint32_t lba = 0) {
    // Records are 32 bytes, 64 to a sector. Record 0 is the validation entry and record 1 the
    // default entry; section headers and their entries follow, so record 3 begins 96 bytes into
    // the catalog.
    std::size_t at = RecordAt(image, record);
    // Clears the whole record first, so that no field of the record that stood here before
    // survives behind a short head.
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 32, 0);
    std::copy(head.begin(), head.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    // Bytes 8 to 11 hold the image's start sector, little-endian. An lba of 0 means that the field
    // stays as the head left it, which suits section headers and extensions.
    if (lba != 0) PutLe32(image, at + 8, lba);
}

// Gives each test its own copy of an image with one BIOS and one UEFI entry, so patches do not
// carry over from one test to the next.
class WithBaseImage : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so the bodies may take a filled
        // image for granted.
        if (!HaveXorriso()) GTEST_SKIP() << "xorriso is not installed";
        image = BiosAndUefiImage();
        // The tables write sectors 34 and 49 as plain numbers and rely on the catalog filling
        // sector 33, right before the BIOS image. If xorriso laid the image out differently, this
        // stops the test here instead of letting it fail in puzzling ways later.
        ASSERT_EQ(CatalogLba(image), 33u);
    }

    void PutRecord(int record, std::initializer_list<std::uint8_t> head, std::uint32_t lba = 0) {
        PutRecordInto(image, record, head, lba);
    }

    Bytes image;
};

std::string WithEnd(std::string message, std::uint32_t volumeEnd) {
    // Replaces every marker, as a message may hold two: "just_outside" names the volume's end both
    // as the entry's sector and as the medium's size. The loop ends because digits cannot form a
    // new marker.
    for (std::size_t at; (at = message.find("@END@")) != std::string::npos;)
        message.replace(at, 5, std::to_string(volumeEnd));
    return message;
}

// --- Faults that stop the whole run ---------------------------------------

struct Corruption {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and of the output folder's name.
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string message;  // after "BootExtract: E: "; @END@ stands for the volume's sector count
};

class CatalogCorruption : public WithBaseImage, public ::testing::WithParamInterface<Corruption> {};

// Faults in the volume descriptors or in the validation entry leave no catalog to rely on, so the
// run has to fail with a single line that names no image, and with an empty folder.
TEST_P(CatalogCorruption, IsReportedInOneLineAndWritesNothing) {
    const Corruption& corruption = GetParam();
    // Read before the patch, so that the expected message and the cut below rest on the sound
    // image.
    std::uint32_t volumeEnd = VolumeSectors(image);
    corruption.apply(image);
    std::string message = WithEnd(corruption.message, volumeEnd);

    fs::path out = FreshFolder(std::string("corrupt-") + corruption.name);
    MemorySource medium(image);
    // Makes the medium end exactly where the volume does. Any padding behind the volume would
    // otherwise let a read past its end succeed unnoticed.
    medium.bytes.resize(std::size_t{volumeEnd} * kSector);
    DiskFolder folder(out);
    std::ostringstream messages, errors;
    EXPECT_EQ(eltorito::ExtractBootImages(medium, folder, "E:", messages, errors), eltorito::ExitFailed);
    EXPECT_EQ(errors.str(), "BootExtract: E: " + message + "\n");
    EXPECT_EQ(messages.str(), "");
    EXPECT_TRUE(fs::is_empty(out));
    // The last sector of the volume is volumeEnd - 1, so a highest sector below volumeEnd shows
    // that the bounds were checked before reading, not after.
    EXPECT_LT(medium.maxSector, volumeEnd);
    fs::remove_all(out);
}

void SetByte(Bytes& image, std::size_t at, std::uint8_t value) { image[at] = value; }

// Writes section headers that announce no entries, since the count in bytes 2 and 3 stays zero.
// With the indicator 0x90, meaning that more headers follow, each one sends the reader straight to
// the next record, which stretches a catalog to any length.
void FillWithHeaders(Bytes& image, int first, int last, std::uint8_t indicator) {
    for (int record = first; record <= last; ++record) {
        std::size_t at = RecordAt(image, record);
        std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), 32, 0);
        image[at] = indicator;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CatalogCorruption,
    ::testing::Values(Corruption{"not_iso", [](Bytes& b) { std::fill_n(b.begin() + 16 * kSector, kSector, 0); },
                                 "the medium holds no ISO 9660 file system"},
                      Corruption{"descriptors_never_end",
                                 [](Bytes& b) {
                                     // Sectors 19 to 82 become descriptors. A limit of 64 counted
                                     // from sector 16 is reached at sector 79, so the run of
                                     // descriptors is long enough to hit it. The catalog and files
                                     // it overwrites do not matter, because the reader has to give
                                     // up before it gets to them.
                                     for (std::size_t s = 19; s < 19 + 64; ++s) {
                                         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(s * kSector), kSector, 0);
                                         // Type 3 is a partition descriptor. It is valid in the
                                         // set but is not the terminator, type 255, so the scan
                                         // has to go on.
                                         b[s * kSector] = 3;
                                         std::copy_n("CD001", 5,
                                                     b.begin() + static_cast<std::ptrdiff_t>(s * kSector + 1));
                                     }
                                 },
                                 "the volume descriptor set does not end within 64 descriptors"},
                      Corruption{"catalog_outside", [](Bytes& b) { PutLe32(b, 17 * kSector + 0x47, 0x7FFFFFFF); },
                                 "the boot catalog at sector 2147483647 lies outside the medium (@END@ sectors)"},
                      Corruption{"bad_checksum", [](Bytes& b) { SetByte(b, RecordAt(b, 0) + 4, 'K'); },
                                 "the boot catalog's validation entry has a bad checksum"},
                      Corruption{"key_byte_55", [](Bytes& b) { SetByte(b, RecordAt(b, 0) + 30, 0x54); },
                                 "the boot catalog does not begin with a validation entry"},
                      Corruption{"key_byte_aa", [](Bytes& b) { SetByte(b, RecordAt(b, 0) + 31, 0xAB); },
                                 "the boot catalog does not begin with a validation entry"},
                      Corruption{"header_id",
                                 [](Bytes& b) {
                                     // The checksum is brought up to date after the change, which
                                     // leaves the header ID as the only fault. The two key byte
                                     // rows above skip that step: their checksum is wrong as well,
                                     // yet they expect the validation entry message, so the key
                                     // bytes have to be checked before the checksum.
                                     SetByte(b, RecordAt(b, 0), 0x02);
                                     FixChecksum(b);
                                 },
                                 "the boot catalog does not begin with a validation entry"}),
    [](const ::testing::TestParamInfo<Corruption>& param) { return std::string(param.param.name); });

// --- Faults of one entry: the others are still written --------------------

struct EntryFault {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string message;  // @END@ as above
};

// Patches record 3, the UEFI entry of the base image, and expects the BIOS image from record 1 to
// be written all the same.
class EntryFaults : public WithBaseImage, public ::testing::WithParamInterface<EntryFault> {};

TEST_P(EntryFaults, SkipOnlyThatImage) {
    std::uint32_t volumeEnd = VolumeSectors(image);
    GetParam().apply(image);
    std::string message = WithEnd(GetParam().message, volumeEnd);

    fs::path out = FreshFolder(std::string("entry-") + GetParam().name);
    MemorySource medium(image);
    medium.bytes.resize(std::size_t{volumeEnd} * kSector);
    DiskFolder folder(out);
    std::ostringstream messages, errors;
    // One image that cannot be written is enough to make the whole run report failure, even though
    // another one was written.
    EXPECT_EQ(eltorito::ExtractBootImages(medium, folder, "E:", messages, errors), eltorito::ExitFailed);
    EXPECT_EQ(errors.str(), "BootExtract: E: eltorito_img2_uefi.img not written: " + message + "\n");
    EXPECT_EQ(messages.str(), "eltorito_img1_bios.img: 30720 bytes from sector 34\n");
    std::map<std::string, Bytes> files = FolderContents(out);
    // Exactly one file may be left, so neither the refused image nor a partial file of it can
    // remain. The assertion is fatal because the next line dereferences begin().
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first, "eltorito_img1_bios.img");
    EXPECT_LT(medium.maxSector, volumeEnd);
    fs::remove_all(out);
}

// The rows check three bounds. Sector 0xFFFFFFF0 lies so high that adding 16 sectors in 32 bits
// would wrap to 0 and look valid. A start equal to the sector count is the first one outside, as
// sectors run from 0 to count - 1. A start inside the volume can still be too late for the image's
// length.
INSTANTIATE_TEST_SUITE_P(
    Table, EntryFaults,
    ::testing::Values(EntryFault{"far_outside", [](Bytes& b) { PutLe32(b, RecordAt(b, 3) + 8, 0xFFFFFFF0); },
                                 "it points at sector 4294967280, outside the medium (@END@ sectors)"},
                      EntryFault{"just_outside", [](Bytes& b) { PutLe32(b, RecordAt(b, 3) + 8, VolumeSectors(b)); },
                                 "it points at sector @END@, outside the medium (@END@ sectors)"},
                      EntryFault{"floppy_past_the_end",
                                 [](Bytes& b) {
                                     // A 2.88 MB floppy takes its size from the media type, not
                                     // from the file: 2949120 / 2048 = 1440 sectors, so from
                                     // sector 200 it would end at 1640, beyond this small volume.
                                     SetByte(b, RecordAt(b, 3) + 1, eltorito::MediaFloppy288);
                                     PutLe32(b, RecordAt(b, 3) + 8, 200);
                                 },
                                 "its 2949120 bytes at sector 200 run past the end of the medium (@END@ sectors)"}),
    [](const ::testing::TestParamInfo<EntryFault>& param) { return std::string(param.param.name); });

// --- Faults later in the catalog: what can be read is still written --------

struct Written {
    const char* name;
    std::uint32_t lba;
    std::uint64_t size;
};

// One row of the table: a patched catalog with everything the run must write and report. Rows may
// omit the last two fields, which make the medium or the folder fail.
struct PartialCatalog {
    const char* name;
    std::function<void(Bytes&)> catalog;  // writes the records from 1 on
    std::vector<Written> written;         // in catalog order
    std::string errors;                   // all of err; @END@ as above
    int code;
    std::set<std::uint64_t> badSectors = {};
    // The default of -1 sets no limit, as the "sound" row shows by writing all five images.
    // Otherwise it is the number of bytes the folder takes in total before its writes fail.
    long long failWritesAfter = -1;
};

// GoogleTest finds this by its name and signature and prints the row's name for a failing
// parameter, where it would otherwise dump the struct's raw bytes.
void PrintTo(const PartialCatalog& row, std::ostream* os) { *os << row.name; }

// Sizes of the base image's two files, which the entries point at.
constexpr std::uint64_t kBios = 30720;  // at sector 34
// In sectors, the BIOS file takes 30720 / 2048 = 15, from 34 to 48, and the EFI file 200704 / 2048
// = 98, from 49 to 146. The two adjoin, and the first one follows the catalog directly, so a
// catalog longer than one sector overwrites the BIOS file.
constexpr std::uint64_t kEfi = 200704;  // at sector 49

// Default entry, an EFI section of three entries, a final Mac section of one:
// records 1; 2 header, 3-5; 6 header, 7.
void FiveEntries(Bytes& b) {
    // The indicator 0x88 marks a bootable entry and 0x90 a header with more headers after it,
    // while 0x91 marks the last header. A header's bytes 2 and 3 give its number of entries,
    // little-endian, so {0x90, platform, 3, 0} announces three.
    PutRecordInto(b, 1, {0x88, 0}, 34);
    PutRecordInto(b, 2, {0x90, eltorito::PlatformEfi, 3, 0});
    PutRecordInto(b, 3, {0x88, 0}, 49);
    PutRecordInto(b, 4, {0x88, 0}, 34);
    PutRecordInto(b, 5, {0x88, 0}, 49);
    PutRecordInto(b, 6, {0x91, eltorito::PlatformMac, 1, 0});
    PutRecordInto(b, 7, {0x88, 0}, 34);
}

// Moves the catalog into the volume's last sector, so that it can run off the end.
void CatalogAtTheEnd(Bytes& b) {
    // The catalog then has room for records 0 to 63 only; record 64 would begin at the first byte
    // past the medium.
    std::uint32_t last = VolumeSectors(b) - 1;
    auto catalog = b.begin() + std::ptrdiff_t{CatalogLba(b)} * kSector;
    std::copy_n(catalog, kSector, b.begin() + std::ptrdiff_t{last} * kSector);
    // Points the boot record in sector 17 at the new place; its bytes 0x47 to 0x4A hold the
    // catalog's sector. Rows call this before they put their records, which have to land in the
    // moved catalog.
    PutLe32(b, 17 * kSector + 0x47, last);
}

// What FiveEntries yields. Records 1, 3, 4, 5 and 7 become images 1 to 5, as headers take no
// number. An entry that fails keeps its number, so the rows can drop one element here and still
// expect the same names for the rest.
const std::vector<Written> kFiveWritten = {{"eltorito_img1_bios.img", 34, kBios},
                                           {"eltorito_img2_uefi.img", 49, kEfi},
                                           {"eltorito_img3_uefi.img", 34, kBios},
                                           {"eltorito_img4_uefi.img", 49, kEfi},
                                           {"eltorito_img5_mac.img", 34, kBios}};

class PartialCatalogs : public WithBaseImage, public ::testing::WithParamInterface<PartialCatalog> {};

// Separates faults by reach: a bad entry costs only its own image, while a bad header or an
// unreadable catalog costs whatever follows it. In both cases the run fails but writes the entries
// it could read.
TEST_P(PartialCatalogs, WriteEveryEntryThatCanBeRead) {
    const PartialCatalog& row = GetParam();
    std::uint32_t volumeEnd = VolumeSectors(image);
    row.catalog(image);

    fs::path out = FreshFolder(std::string("partial-") + row.name);
    MemorySource medium(image);
    medium.bytes.resize(std::size_t{volumeEnd} * kSector);
    medium.badSectors = row.badSectors;
    DiskFolder folder(out);
    folder.failWritesAfter = row.failWritesAfter;
    std::ostringstream messages, errors;
    EXPECT_EQ(eltorito::ExtractBootImages(medium, folder, "E:", messages, errors), row.code);
    EXPECT_EQ(errors.str(), WithEnd(row.errors, volumeEnd));

    std::string expectedMessages;
    std::map<std::string, Bytes> expectedFiles;
    // Builds the expected output from the written list, in catalog order for the messages. The
    // file contents come from the patched image, as this is what the medium holds.
    for (const Written& w : row.written) {
        expectedMessages += std::string(w.name) + ": " + std::to_string(w.size) + " bytes from sector " +
                            std::to_string(w.lba) + "\n";
        auto first = image.begin() + static_cast<std::ptrdiff_t>(std::size_t{w.lba} * kSector);
        expectedFiles[w.name] = Bytes(first, first + static_cast<std::ptrdiff_t>(w.size));
    }
    EXPECT_EQ(messages.str(), expectedMessages);
    std::map<std::string, Bytes> files = FolderContents(out);
    // The names are compared as lists first, so a failure shows which file is missing or
    // unexpected. They have to be collected before the loop below, where files[name] inserts an
    // empty entry for a missing file and so makes the comparison fail without a crash.
    std::vector<std::string> names, expectedNames;
    for (const auto& [name, bytes] : files) names.push_back(name);
    for (const auto& [name, bytes] : expectedFiles) expectedNames.push_back(name);
    EXPECT_EQ(names, expectedNames);
    // Compares with == inside EXPECT_TRUE, which keeps a mismatch from printing some 200000 bytes.
    for (const auto& [name, bytes] : expectedFiles)
        EXPECT_TRUE(files[name] == bytes) << name << " is not the image's sectors";
    EXPECT_LT(medium.maxSector, volumeEnd);
    fs::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PartialCatalogs,
    ::testing::Values(
        PartialCatalog{"sound", FiveEntries, kFiveWritten, "", eltorito::ExitOk},
        PartialCatalog{"header_after_the_default_entry",
                       [](Bytes& b) {
                           FiveEntries(b);
                           // A count of 65535 cannot be true, since the 32 KiB limit leaves room
                           // for 32768 / 32 = 1024 records. With a wrong count nobody can tell
                           // where the next header stands, so the sound section at record 6 is
                           // given up too.
                           PutLe16(b, RecordAt(b, 2) + 2, 0xFFFF);
                       },
                       {kFiveWritten[0]},
                       "BootExtract: E: boot catalog record 2 announces 65535 entries, more than a catalog holds; "
                       "the rest of the catalog is skipped\n",
                       eltorito::ExitFailed},
        PartialCatalog{"header_after_a_section",
                       [](Bytes& b) {
                           FiveEntries(b);
                           // Here the bad header comes after a whole section, whose three images
                           // must still be written along with the default one.
                           PutLe16(b, RecordAt(b, 6) + 2, 0xFFFF);
                       },
                       {kFiveWritten.begin(), kFiveWritten.begin() + 4},
                       "BootExtract: E: boot catalog record 6 announces 65535 entries, more than a catalog holds; "
                       "the rest of the catalog is skipped\n",
                       eltorito::ExitFailed},
        PartialCatalog{"boot_indicator_mid_section",
                       [](Bytes& b) {
                           FiveEntries(b);
                           // Record 4 is the third entry, hence image 3. The section still counts
                           // it as one of its three entries, so record 5 and the Mac section are
                           // read from their usual places.
                           PutRecordInto(b, 4, {0x77, 0}, 34);
                       },
                       {kFiveWritten[0], kFiveWritten[1], kFiveWritten[3], kFiveWritten[4]},
                       "BootExtract: E: eltorito_img3_uefi.img not written: "
                       "boot catalog record 4 has the boot indicator 0x77, not 0x88 or 0x00\n",
                       eltorito::ExitFailed},
        PartialCatalog{"default_entry",
                       [](Bytes& b) {
                           FiveEntries(b);
                           // A faulty default entry does not stop the reader from going on to the
                           // header in record 2.
                           PutRecordInto(b, 1, {0x77, 0}, 34);
                       },
                       {kFiveWritten.begin() + 1, kFiveWritten.end()},
                       "BootExtract: E: eltorito_img1_bios.img not written: "
                       "boot catalog record 1 has the boot indicator 0x77, not 0x88 or 0x00\n",
                       eltorito::ExitFailed},
        PartialCatalog{"media_type_with_its_extensions",
                       [](Bytes& b) {
                           // Record 4 is faulty; its two extensions go with it.
                           FiveEntries(b);
                           // Bit 0x20 of the media byte announces an extension, and the low four
                           // bits hold the type, here 15. The extensions in records 5 and 6 do not
                           // count as entries: the section's three are records 3, 4 and 7, and the
                           // Mac section moves on to 8 and 9. If the reader skipped record 4
                           // alone, it would take record 5 for an entry.
                           PutRecordInto(b, 4, {0x88, 0x20 | 0x0F}, 34);
                           PutRecordInto(b, 5, {0x44, 0x20});
                           PutRecordInto(b, 6, {0x44, 0x00});
                           PutRecordInto(b, 7, {0x88, 0}, 49);
                           PutRecordInto(b, 8, {0x91, eltorito::PlatformMac, 1, 0});
                           PutRecordInto(b, 9, {0x88, 0}, 34);
                       },
                       {kFiveWritten[0], kFiveWritten[1], kFiveWritten[3], kFiveWritten[4]},
                       "BootExtract: E: eltorito_img3_uefi.img not written: "
                       "boot catalog record 4 has the unknown media type 15\n",
                       eltorito::ExitFailed},
        PartialCatalog{"missing_extension",
                       [](Bytes& b) {
                           // Record 3 announces an extension; record 4 is the next entry instead.
                           FiveEntries(b);
                           // The reader must not use up record 4 when it finds no extension there.
                           // Image 2 is lost, and the same record is then read again as the entry
                           // of image 3. The message therefore names record 4, although the entry
                           // at fault is record 3.
                           PutRecordInto(b, 3, {0x88, 0x20}, 49);
                       },
                       {kFiveWritten[0], kFiveWritten[2], kFiveWritten[3], kFiveWritten[4]},
                       "BootExtract: E: eltorito_img2_uefi.img not written: "
                       "boot catalog record 4 should be an entry extension\n",
                       eltorito::ExitFailed},
        PartialCatalog{"sections_never_end",
                       [](Bytes& b) {
                           // The entry points at sector 49 because the headers run on through
                           // records 2 to 1023. These fill 16 sectors, 33 to 48, and so destroy
                           // the BIOS image but stop just short of the EFI one.
                           PutRecordInto(b, 1, {0x88, 0}, 49);
                           FillWithHeaders(b, 2, 16 * 64 - 1, 0x90);
                       },
                       {{"eltorito_img1_bios.img", 49, kEfi}},
                       "BootExtract: E: the boot catalog does not end within its first 32 KiB; "
                       "the rest of the catalog is skipped\n",
                       eltorito::ExitFailed},
        PartialCatalog{"catalog_runs_off_the_end",
                       [](Bytes& b) {
                           // The final section's entry would be the first record past the medium.
                           CatalogAtTheEnd(b);
                           PutRecordInto(b, 1, {0x88, 0}, 34);
                           PutRecordInto(b, 2, {0x90, eltorito::PlatformEfi, 1, 0});
                           PutRecordInto(b, 3, {0x88, 0}, 49);
                           // Empty sections fill the rest of the sector, so the final header falls
                           // on record 63, the last one on the medium. Its one entry would be
                           // record 64, and both images before it must still be written.
                           FillWithHeaders(b, 4, 62, 0x90);
                           PutRecordInto(b, 63, {0x91, eltorito::PlatformMac, 1, 0});
                       },
                       {kFiveWritten[0], {"eltorito_img2_uefi.img", 49, kEfi}},
                       "BootExtract: E: the boot catalog runs past the end of the medium (@END@ sectors); "
                       "the rest of the catalog is skipped\n",
                       eltorito::ExitFailed},
        PartialCatalog{"unreadable_catalog_sector",
                       [](Bytes& b) {
                           // The catalog goes on into sector 34, which cannot be read.
                           PutRecordInto(b, 1, {0x88, 0}, 49);
                           // Records 2 to 63 take the reader to the end of sector 33, and record
                           // 64 needs sector 34. The BIOS image begins in that same bad sector, so
                           // the default entry above uses the EFI image.
                           FillWithHeaders(b, 2, 63, 0x90);
                       },
                       {{"eltorito_img1_bios.img", 49, kEfi}},
                       "BootExtract: E: cannot read sector 34; the rest of the catalog is skipped\n",
                       eltorito::ExitFailed,
                       {34}},
        PartialCatalog{"write_fails_before_a_bad_header",
                       [](Bytes& b) {
                           // The folder takes the 30720 bytes of the first image and 65536 of the
                           // second's 200704. The catalog's fault has to be reported as well, and
                           // after the failed image, even though record 4 is read as part of the
                           // same catalog.
                           PutRecordInto(b, 1, {0x88, 0}, 34);
                           PutRecordInto(b, 2, {0x90, eltorito::PlatformEfi, 1, 0});
                           PutRecordInto(b, 3, {0x88, 0}, 49);
                           PutRecordInto(b, 4, {0x91, eltorito::PlatformMac, 0xFF, 0xFF});
                       },
                       {kFiveWritten[0]},
                       "BootExtract: E: eltorito_img2_uefi.img not written: disk full\n"
                       "BootExtract: E: boot catalog record 4 announces 65535 entries, more than a catalog holds; "
                       "the rest of the catalog is skipped\n",
                       eltorito::ExitFailed,
                       {},
                       kBios + 65536}),
    [](const ::testing::TestParamInfo<PartialCatalog>& param) { return std::string(param.param.name); });

// Writes a volume structure descriptor of ECMA-167 ("BEA01", "NSR02", ...) at sector.
void PutStructure(Bytes& image, std::size_t sector, const char* id) {
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(sector * kSector), kSector, 0);
    std::copy_n(id, 5, image.begin() + static_cast<std::ptrdiff_t>(sector * kSector + 1));
    // Byte 0 is the structure type, left at zero, bytes 1 to 5 hold the identifier and byte 6 the
    // version, 1.
    image[sector * kSector + 6] = 1;
}

// A medium that is simply not bootable has nothing to write, which is no
// failure; El Torito lives in ISO 9660's descriptors, so a UDF medium without
// them is not bootable either. Descriptors that are neither stay a failure.
TEST_F(WithBaseImage, AMediumWithoutBootRecordIsNoFailure) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> apply;
        int code;
        std::string message;
    };
    // The first case spoils the boot record's system identifier, which starts at byte 7 of sector
    // 17. For UDF the NSR descriptor decides: BEA01 and TEA01 alone do not make a medium
    // recognised. In the last case the primary descriptor in sector 16 still stands, so the set
    // counts as a broken ISO 9660 one and the UDF structures do not excuse it.
    const Case cases[] = {
        {"no El Torito record", [](Bytes& b) { b[17 * kSector + 7] = 'X'; }, eltorito::ExitOk,
         "the medium has no El Torito boot record"},
        {"UDF only",
         [](Bytes& b) {
             PutStructure(b, 16, "BEA01");
             PutStructure(b, 17, "NSR02");
             PutStructure(b, 18, "TEA01");
         },
         eltorito::ExitOk, "the medium has no El Torito boot record"},
        {"UDF 2.01 only",
         [](Bytes& b) {
             PutStructure(b, 16, "BEA01");
             PutStructure(b, 17, "NSR03");
             PutStructure(b, 18, "TEA01");
         },
         eltorito::ExitOk, "the medium has no El Torito boot record"},
        {"extended area without UDF",
         [](Bytes& b) {
             PutStructure(b, 16, "BEA01");
             PutStructure(b, 17, "TEA01");
         },
         eltorito::ExitFailed, "the medium holds no ISO 9660 file system"},
        {"UDF after a damaged ISO 9660 set",
         [](Bytes& b) {
             PutStructure(b, 17, "BEA01");
             PutStructure(b, 18, "NSR02");
             PutStructure(b, 19, "TEA01");
         },
         eltorito::ExitFailed, "sector 17 in the volume descriptor set is not a volume descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case patches a fresh copy, as the changes of an earlier one would otherwise add up.
        Bytes bytes = image;
        c.apply(bytes);
        fs::path out = FreshFolder("no-boot-record");
        MemorySource medium(bytes);
        DiskFolder folder(out);
        std::ostringstream messages, errors;
        EXPECT_EQ(eltorito::ExtractBootImages(medium, folder, "E:", messages, errors), c.code);
        // The note goes to the error stream even when the exit code is ExitOk, and the message
        // stream stays empty in both outcomes.
        EXPECT_EQ(errors.str(), "BootExtract: E: " + c.message + "\n");
        EXPECT_EQ(messages.str(), "");
        EXPECT_TRUE(fs::is_empty(out));
        fs::remove_all(out);
    }
}

// --- Catalog layouts that xorriso does not make ---------------------------

TEST_F(WithBaseImage, ReadsSectionsWithSeveralEntriesAndExtensions) {
    // Record 1 remains as xorriso wrote it and gives the first entry. The Mac section's two
    // entries are records 3 and 6, because the extensions in 4 and 5 do not count.
    PutRecord(2, {0x90, eltorito::PlatformMac, 2, 0});
    PutRecord(3, {0x88, 0x20 | eltorito::MediaHardDisk}, 34);  // an extension follows
    PutRecord(4, {0x44, 0x20});                                // and another one
    PutRecord(5, {0x44, 0x00});
    // An indicator of 0x00 within a section's count is an entry that is not bootable, and it is
    // still listed. Where a header is due, the same byte ends the catalog.
    PutRecord(6, {0x00, eltorito::MediaFloppy144}, 49);
    PutRecord(7, {0x91, 0x07, 1, 0});
    // Bytes 6 and 7 hold the load count, here 4, which is checked at the end.
    PutRecord(8, {0x88, eltorito::MediaNoEmulation, 0, 0, 0, 0, 4, 0}, 147);
    MemorySource medium(image);
    eltorito::Catalog catalog = eltorito::ReadCatalog(medium, eltorito::ReadVolume(medium));
    EXPECT_EQ(catalog.fault, "");
    const std::vector<CatalogEntry>& entries = catalog.entries;
    ASSERT_EQ(entries.size(), 4u);
    struct Expected {
        std::uint8_t platform;
        // The media value must come without the 0x20 extension flag that record 3 carries beside
        // its type.
        bool bootable;
        std::uint8_t media;
        std::uint32_t lba;
    } expected[] = {{eltorito::PlatformBios, true, eltorito::MediaNoEmulation, 34},
                    {eltorito::PlatformMac, true, eltorito::MediaHardDisk, 34},
                    {eltorito::PlatformMac, false, eltorito::MediaFloppy144, 49},
                    {0x07, true, eltorito::MediaNoEmulation, 147}};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].platform, expected[i].platform) << i;
        EXPECT_EQ(entries[i].bootable, expected[i].bootable) << i;
        EXPECT_EQ(entries[i].media, expected[i].media) << i;
        EXPECT_EQ(entries[i].lba, expected[i].lba) << i;
        EXPECT_EQ(entries[i].problem, "") << i;
    }
    EXPECT_EQ(entries[3].loadCount, 4u);
}

TEST_F(WithBaseImage, ReadsACatalogThatGoesOnInTheNextSector) {
    // Sections up to the end of the first sector, the final one in the second.
    for (int record = 2; record < 64; ++record) PutRecord(record, {0x90, 0x00, 0, 0});
    // Record 64 is the first one in the second sector, so the final header and its entry can only
    // be found by reading on.
    PutRecord(64, {0x91, eltorito::PlatformEfi, 1, 0});
    PutRecord(65, {0x88, 0}, 49);
    MemorySource medium(image);
    std::vector<CatalogEntry> entries = eltorito::ReadCatalog(medium, eltorito::ReadVolume(medium)).entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].platform, eltorito::PlatformEfi);
    EXPECT_EQ(entries[1].lba, 49u);
}

TEST_F(WithBaseImage, CatalogEndsWhereNoSectionHeaderStands) {
    // None of these values is a section header, not even 0x88, which is valid for an entry. The
    // reader ends the catalog without a fault and does not go on to the UEFI entry that still
    // stands in record 3.
    for (std::uint8_t after : {std::uint8_t{0x00}, std::uint8_t{0x12}, std::uint8_t{0x88}}) {
        PutRecord(2, {after, eltorito::PlatformEfi, 1, 0});
        MemorySource medium(image);
        eltorito::Catalog catalog = eltorito::ReadCatalog(medium, eltorito::ReadVolume(medium));
        EXPECT_EQ(catalog.entries.size(), 1u) << int{after};
        EXPECT_EQ(catalog.fault, "") << int{after};
    }
}

TEST_F(WithBaseImage, DirectoryThatContainsItselfDoesNotHang) {
    // Point the first subdirectory record of the root at the root itself.
    std::uint32_t root = Le32(image, 16 * kSector + 156 + 2);
    std::size_t at = std::size_t{root} * kSector;
    // The first byte of a directory record is its length, so adding it leads to the next record.
    at += image[at];  // past "."
    at += image[at];  // past ".."
    // Bit 0x02 of the flags in byte 25 marks a directory. Without this check the patch could hit a
    // plain file, and the test would pass without creating a loop.
    ASSERT_NE(image[at + 25] & 0x02, 0) << "expected the boot directory first";
    PutLe32(image, at + 2, root);
    MemorySource medium(image);
    std::vector<eltorito::BootImage> images = eltorito::PlanBootImages(medium).images;
    // The walk has to end and still give both images, so a directory that was already visited must
    // not be entered again.
    ASSERT_EQ(images.size(), 2u);
}

// --- Sizes ------------------------------------------------------------------

struct SizeCase {
    const char* name;
    std::uint8_t media;
    std::uint32_t lba;
    std::uint64_t size;
};

class ImageSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ImageSizes, FollowTheMediaAndTheLayout) {
    // Structures start at 16, 19, 100 and 300; a 30000-byte file starts at 100;
    // another entry points into it at 105. The volume has 2000 sectors.
    eltorito::Layout layout;
    // The boundaries hold every place where something starts, and also 115, where the file ends:
    // 30000 bytes need 15 sectors from 100.
    layout.boundaries = {16, 19, 100, 105, 115, 300};
    layout.files = {{100, 30000}};
    CatalogEntry entry;
    entry.media = GetParam().media;
    entry.lba = GetParam().lba;
    EXPECT_EQ(eltorito::ImageSize(entry, layout, 2000), GetParam().size);
}

// A floppy keeps its fixed size even across boundaries: 1228800 bytes from sector 20 are 600
// sectors. A file's own start uses its length rounded up to sectors, 30720, and ignores the
// boundary at 105. Any other start runs to the next higher boundary, so 105 gives 115 - 105 = 10
// sectors, and 1950, with no boundary after it, runs to the volume's end at 2000.
INSTANTIATE_TEST_SUITE_P(Table, ImageSizes,
                         ::testing::Values(SizeCase{"floppy_12", eltorito::MediaFloppy12, 20, 1228800},
                                           SizeCase{"floppy_144", eltorito::MediaFloppy144, 20, 1474560},
                                           SizeCase{"floppy_288", eltorito::MediaFloppy288, 20, 2949120},
                                           SizeCase{"file_in_tree", eltorito::MediaNoEmulation, 100, 30720},
                                           SizeCase{"hard_disk_in_tree", eltorito::MediaHardDisk, 100, 30720},
                                           SizeCase{"hidden_up_to_next", eltorito::MediaNoEmulation, 20, 80 * 2048},
                                           SizeCase{"inside_a_file", eltorito::MediaNoEmulation, 105, 10 * 2048},
                                           SizeCase{"hidden_last", eltorito::MediaNoEmulation, 1950, 50 * 2048},
                                           SizeCase{"last_sector", eltorito::MediaNoEmulation, 1999, 2048}),
                         [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

TEST(ImageSize, RefusesImagesThatLeaveTheVolume) {
    eltorito::Layout layout;
    layout.boundaries = {16, 400};
    layout.files = {{390, 40000}};
    // Sector 400 is the first one outside. A 1.44 MB floppy needs 720 sectors, but only one is
    // left from 399. The file at 390 needs 20 sectors for its 40000 bytes and would end at 410.
    // Each must throw and not be cut short to fit.
    for (auto [media, lba] : {std::pair{eltorito::MediaNoEmulation, 400u},
                              {eltorito::MediaFloppy144, 399u},
                              {eltorito::MediaNoEmulation, 390u}}) {
        CatalogEntry entry;
        entry.media = media;
        entry.lba = lba;
        EXPECT_THROW(eltorito::ImageSize(entry, layout, 400), eltorito::Error) << int{media} << " at " << lba;
    }
}

// --- Names --------------------------------------------------------------------

TEST(ImageFileName, NamesThePlatformLikeXorriso) {
    // A platform without a name of its own appears as two lower-case hex digits, so 5 gives 0x05
    // and 0xAB gives 0xab. The image number is not padded.
    struct {
        int number;
        std::uint8_t platform;
        const char* name;
    } cases[] = {{1, 0x00, "eltorito_img1_bios.img"}, {2, 0x01, "eltorito_img2_ppc.img"},
                 {3, 0x02, "eltorito_img3_mac.img"},  {4, 0xEF, "eltorito_img4_uefi.img"},
                 {5, 0x05, "eltorito_img5_0x05.img"}, {12, 0xAB, "eltorito_img12_0xab.img"}};
    for (const auto& c : cases) EXPECT_EQ(eltorito::ImageFileName(c.number, c.platform), c.name);
}

}  // namespace
