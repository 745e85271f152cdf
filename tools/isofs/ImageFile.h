#pragma once
// The bytes of one image file, read at any offset. Portable (POSIX).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace isofs {

constexpr std::uint32_t kBlockSize = 2048;

class ImageFile {
public:
    virtual ~ImageFile() = default;
    virtual std::uint64_t Size() const = 0;
    // Fills out with exactly count bytes from offset on; false when any of
    // them lies past the image's end or cannot be read. Safe from any thread.
    virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const = 0;
    // Whether the bytes [offset, offset + count) all lie inside the image.
    bool Holds(std::uint64_t offset, std::uint64_t count) const { return offset <= Size() && count <= Size() - offset; }
};

// An image on disk, opened once, read-only.
class DiskImage : public ImageFile {
public:
    // Throws std::runtime_error with a one-line reason when it cannot be opened.
    explicit DiskImage(const std::string& path);
    ~DiskImage() override;
    DiskImage(const DiskImage&) = delete;
    DiskImage& operator=(const DiskImage&) = delete;
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const override;
    std::int64_t ModifiedTime() const { return mtime_; }

private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::int64_t mtime_ = 0;
};

// An image held in memory (tests and the fuzzer).
class MemoryImage : public ImageFile {
public:
    explicit MemoryImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t count) const override;

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace isofs
