/*
 * Derives a file-system name from a mount point and looks for that name in the first field of each
 * mount line. The name depends on nothing but the bytes of the mount point, so it can be computed
 * anew at lookup, provided the spelling is the same.
 */
#include "MountList.h"

#include <cstdint>
#include <sstream>

namespace filedisk {

namespace {

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

std::string Unescape(const std::string& field) {
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it stays as it is. \040 gives 0 * 64 + 4 *
        // 8 + 0 = 32, a blank.
        bool escape = field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) && IsOctal(field[i + 2]) &&
                      IsOctal(field[i + 3]);
        if (escape) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

}  // namespace

std::string HelperFsName(const std::string& mountPoint) {
    // FNV-1a: a short name with no character that mount options would need escaped.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : mountPoint) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    static const char digits[] = "0123456789abcdef";
    std::string name = "filedisk-";
    // Highest four bits first, leading zeros kept, so the name has 16 digits for every hash.
    for (int shift = 60; shift >= 0; shift -= 4) name += digits[(hash >> shift) & 0xf];
    return name;
}

bool HasMountOf(const std::string& mounts, const std::string& fsName) {
    std::istringstream lines(mounts);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source;
        if (fields >> source && Unescape(source) == fsName) return true;
    }
    return false;
}

}  // namespace filedisk
