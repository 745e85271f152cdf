#pragma once
// Writing and deleting files in the in-memory file system of fake_probe.h, which
// holds the entries; this keeps what was written into them.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace fake {

struct FileWriteState {
    std::map<std::wstring, std::vector<std::uint8_t>> contents;  // by entry key (fake::Files().Key)
    std::map<std::wstring, AppError> failing;  // path as given -> the error a write or delete of it raises
    // Asked at every write and delete: true makes it fail as for a file in use (error 5).
    std::function<bool(const std::wstring& path)> inUse;
    std::vector<std::wstring> log;      // "write <path> <n>", "remove <path>", "cd <path>", "hold <path>"
    std::map<std::wstring, int> holds;  // by entry key: this program's holds now open
    std::function<bool(const std::wstring& path)> heldElsewhere;  // another program holds path open
    std::map<std::uintptr_t, std::wstring> holdKeys;              // hold -> entry key
};
FileWriteState& FileWrites();

// What was last written to path, or nullopt when nothing was.
std::optional<std::vector<std::uint8_t>> Contents(const std::wstring& path);

}  // namespace fake
