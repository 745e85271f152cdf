#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "src/AppError.h"

namespace fake {

struct FileState {
    std::map<std::wstring, std::vector<std::uint8_t>> files;  // written files by full path
    std::map<std::wstring, AppError> failing;  // path -> the error a write or delete of it raises
    std::vector<std::wstring> log;             // "write <path> <n>", "remove <path>", "cd <path>"
    std::wstring currentFolder = L"C:\\";
};
FileState& Files();

}  // namespace fake
