#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fake {

struct ResourceState {
    // (type name, id) -> bytes; by default the three tools with small distinct contents.
    std::map<std::pair<std::wstring, std::int32_t>, std::vector<std::uint8_t>> resources;
};
ResourceState& Resources();

// The bytes the fake holds by default for CUSTOM 101, 102, 103.
std::vector<std::uint8_t> DefaultToolBytes(std::int32_t id);

constexpr std::int32_t ResourceNotFoundNumber = 1814;
inline const wchar_t* const ResourceNotFoundText = L"The specified resource name cannot be found in the image file.";

}  // namespace fake
