// libFuzzer target: any bytes as the sectors of a medium from sector 16 on.
// The run must end, stay inside the medium and write only the sound images,
// each exactly its size.
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "ElTorito.h"
#include "Extract.h"

namespace {

constexpr std::uint32_t kFirst = 16;

class FuzzMedium : public eltorito::SectorSource {
public:
    FuzzMedium(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    void Read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
        // Every read must lie within the medium: the reader bounds itself by it.
        if (std::uint64_t{lba} + count > SectorCount()) __builtin_trap();
        for (std::uint32_t i = 0; i < count; ++i, out += eltorito::kSectorSize) {
            std::memset(out, 0, eltorito::kSectorSize);
            std::uint32_t sector = lba + i;
            if (sector < kFirst) continue;
            std::size_t at = std::size_t{sector - kFirst} * eltorito::kSectorSize;
            if (at < size_) std::memcpy(out, data_ + at, std::min<std::size_t>(eltorito::kSectorSize, size_ - at));
        }
    }
    std::uint32_t SectorCount() override {
        return kFirst + static_cast<std::uint32_t>((size_ + eltorito::kSectorSize - 1) / eltorito::kSectorSize);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Only the sound images of the plan are written, each exactly its size.
class CountingFolder : public eltorito::OutputFolder {
public:
    explicit CountingFolder(std::map<std::string, std::uint64_t> planned) : planned_(std::move(planned)) {}
    void Create(const std::string& name) override {
        auto it = planned_.find(name);
        if (it == planned_.end()) __builtin_trap();
        expected_ = it->second;
        written_ = 0;
    }
    void Write(const std::uint8_t*, std::size_t size) override { written_ += size; }
    void Commit() override {
        if (written_ != expected_) __builtin_trap();
    }
    void Discard() noexcept override {}

private:
    std::map<std::string, std::uint64_t> planned_;
    std::uint64_t expected_ = 0;
    std::uint64_t written_ = 0;
};

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzMedium medium(data, size);
    // A root that holds the first image's name, and the next one's too.
    const std::vector<std::string> rootNames{"ELTORITO_IMG1_BIOS.IMG", "eltorito_img1_bios (2).img"};
    std::map<std::string, std::uint64_t> planned;
    try {
        for (const eltorito::BootImage& image : eltorito::PlanBootImages(medium).images) {
            if (!image.problem.empty()) continue;
            if (image.size % eltorito::kSectorSize != 0) __builtin_trap();
            if (image.entry.lba + image.size / eltorito::kSectorSize > medium.SectorCount()) __builtin_trap();
            planned[eltorito::FreeBootImageName(image.fileName, rootNames)] = image.size;
        }
    } catch (const eltorito::Error&) {
    }
    NullBuffer null;
    std::ostream sink(&null);
    CountingFolder folder(planned);
    eltorito::ExtractBootImages(medium, folder, "E:", sink, sink, rootNames);
    return 0;
}
