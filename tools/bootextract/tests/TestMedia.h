#pragma once
// Media and folders for the extractor's tests: an image in memory that can be
// patched and made to fail, a real folder on disk, and images made by xorriso.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ElTorito.h"
#include "Extract.h"

namespace testmedia {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reproducible file contents, different for every seed.
inline Bytes Pattern(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
}
inline void PutLe16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An image in memory. Sectors listed in badSectors fail to read, like a
// scratched disc; reads past the end fail as on a real drive.
class MemorySource : public eltorito::SectorSource {
public:
    explicit MemorySource(Bytes image) : bytes(std::move(image)) {}

    void Read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t sector = std::uint64_t{lba} + i;
            if (badSectors.count(sector) || (sector + 1) * eltorito::kSectorSize > bytes.size())
                throw eltorito::Error("cannot read sector " + std::to_string(sector));
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(sector * eltorito::kSectorSize),
                        eltorito::kSectorSize, out + std::size_t{i} * eltorito::kSectorSize);
            maxSector = std::max(maxSector, sector);
        }
    }
    std::uint32_t SectorCount() override { return static_cast<std::uint32_t>(bytes.size() / eltorito::kSectorSize); }

    Bytes bytes;
    std::set<std::uint64_t> badSectors;
    std::uint64_t maxSector = 0;  // the highest sector read so far
};

// A real folder; files are written under their temporary name first.
class DiskFolder : public eltorito::OutputFolder {
public:
    explicit DiskFolder(fs::path folder) : folder_(std::move(folder)) {}

    void Create(const std::string& name) override {
        name_ = name;
        out_.open(folder_ / eltorito::TemporaryName(name), std::ios::binary | std::ios::trunc);
        if (!out_) throw eltorito::Error("cannot create " + eltorito::TemporaryName(name));
    }
    void Write(const std::uint8_t* data, std::size_t size) override {
        if (failWritesAfter >= 0 && written_ + size > static_cast<std::size_t>(failWritesAfter))
            throw eltorito::Error("disk full");
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        written_ += size;
    }
    void Commit() override {
        out_.close();
        fs::rename(folder_ / eltorito::TemporaryName(name_), folder_ / name_);
    }
    void Discard() noexcept override {
        out_.close();
        std::error_code ignored;
        fs::remove(folder_ / eltorito::TemporaryName(name_), ignored);
    }

    long long failWritesAfter = -1;  // bytes of all files together before writing fails

private:
    fs::path folder_;
    std::string name_;
    std::ofstream out_;
    std::size_t written_ = 0;
};

// The files of a folder with their contents.
inline std::map<std::string, Bytes> FolderContents(const fs::path& folder) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = ReadBytes(entry.path());
    return files;
}

// A fresh, empty folder under the system's temporary folder.
inline fs::path FreshFolder(const std::string& name) {
    fs::path folder = fs::temp_directory_path() / ("bootextract-test-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

inline bool HaveXorriso() { return std::system("xorriso -version >/dev/null 2>&1") == 0; }

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Runs xorriso with the given arguments; true when it succeeded.
inline bool Xorriso(const std::string& arguments, const fs::path& log) {
    std::string command = "xorriso " + arguments + " >" + Quote(log.string()) + " 2>&1";
    return std::system(command.c_str()) == 0;
}

// The folder holding xorriso's own extraction of the image's boot images
// (only its eltorito_img* files; the catalog and the system area files are
// xorriso's extras).
inline std::map<std::string, Bytes> XorrisoBootImages(const fs::path& image, const fs::path& work) {
    fs::path out = work / "xorriso-out";
    fs::remove_all(out);
    Xorriso("-osirrox on -indev " + Quote(image.string()) + " -extract_boot_images " + Quote(out.string()),
            work / "xorriso-extract.log");
    std::map<std::string, Bytes> images;
    if (!fs::exists(out)) return images;
    for (auto& [name, bytes] : FolderContents(out))
        if (name.rfind("eltorito_img", 0) == 0) images[name] = bytes;
    return images;
}

// The sector of the boot catalog, from the El Torito boot record of an image
// that xorriso made (it writes the record at sector 17).
inline std::uint32_t CatalogLba(const Bytes& image) { return Le32(image, 17 * eltorito::kSectorSize + 0x47); }

}  // namespace testmedia

namespace testmedia {

// A small image with a BIOS no-emulation entry and an EFI entry in a final
// section, made once per test program:
//   catalog records 0 validation, 1 default (BIOS), 2 final header (EFI), 3 EFI entry.
inline const Bytes& BiosAndUefiImage() {
    static const Bytes image = [] {
        fs::path work = FreshFolder("base");
        fs::create_directories(work / "tree/boot");
        WriteBytes(work / "tree/boot/bios.bin", Pattern(30000, 11));
        WriteBytes(work / "tree/boot/efi.img", Pattern(200704, 12));
        WriteBytes(work / "tree/readme.txt", Pattern(100, 13));
        Xorriso("-as mkisofs -R -J -o " + Quote((work / "base.iso").string()) +
                    " -c boot/boot.cat -b boot/bios.bin -no-emul-boot -boot-load-size 4"
                    " -eltorito-alt-boot -e boot/efi.img -no-emul-boot " +
                    Quote((work / "tree").string()),
                work / "make.log");
        Bytes bytes = ReadBytes(work / "base.iso");
        fs::remove_all(work);
        return bytes;
    }();
    return image;
}

inline std::uint32_t VolumeSectors(const Bytes& image) { return Le32(image, 16 * eltorito::kSectorSize + 80); }

// Byte offset of a catalog record in an image xorriso made.
inline std::size_t RecordAt(const Bytes& image, int record) {
    return std::size_t{CatalogLba(image)} * eltorito::kSectorSize + std::size_t(record) * 32;
}

// Makes the validation entry's words sum to zero again after a change.
inline void FixChecksum(Bytes& image) {
    std::size_t at = RecordAt(image, 0);
    PutLe16(image, at + 28, 0);
    std::uint32_t sum = 0;
    for (int i = 0; i < 32; i += 2) sum += static_cast<std::uint32_t>(image[at + i] | image[at + i + 1] << 8);
    PutLe16(image, at + 28, (0x10000 - (sum & 0xFFFF)) & 0xFFFF);
}

}  // namespace testmedia
