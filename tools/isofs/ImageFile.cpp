/*
 * Reads image bytes at absolute offsets, either from a descriptor held for the object's life or
 * from a vector. Both ReadAt versions test the range with Holds first and return true only when
 * the whole request is filled.
 */
#include "ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace isofs {

DiskImage::DiskImage(const std::string& path) {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A constructor that throws gets no destructor call, so the descriptor is closed by hand.
        close(fd_);
        throw std::runtime_error(path + " is not a regular file");
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    mtime_ = st.st_mtime;
}

DiskImage::~DiskImage() {
    if (fd_ >= 0) close(fd_);
}

bool DiskImage::ReadAt(std::uint64_t offset, void* out, std::size_t count) const {
    if (!Holds(offset, count)) return false;
    auto* bytes = static_cast<char*>(out);
    while (count > 0) {
        // pread may return fewer bytes than asked, hence the loop; it moves no shared file
        // position, so concurrent reads do not disturb each other.
        ssize_t got = pread(fd_, bytes, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // The file shrank under us, or the disk failed: never hand out the rest.
        if (got <= 0) return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool MemoryImage::ReadAt(std::uint64_t offset, void* out, std::size_t count) const {
    if (!Holds(offset, count)) return false;
    if (count > 0) std::memcpy(out, bytes_.data() + offset, count);
    return true;
}

}  // namespace isofs
