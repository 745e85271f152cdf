#pragma once
// The program's own resources.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The whole resource of a named type and numeric id; raises AppError with the
// system's error number and description when it is missing or cannot be loaded.
std::vector<std::uint8_t> LoadResourceBytes(const std::wstring& typeName, std::int32_t id);

}  // namespace platform
