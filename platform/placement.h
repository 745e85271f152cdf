#pragma once
// Where windows stand on the screen, and the screen's size.
#include <cstdint>

#include "platform/window.h"

namespace platform {

// Screen coordinates in pixels.
struct WindowRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

constexpr std::uint32_t SwpNoSize = 0x1;
constexpr std::uint32_t SwpNoZOrder = 0x4;
constexpr std::uint32_t SwpNoActivate = 0x10;

// Fills rect with the window's rectangle; leaves it as it was when the
// window cannot be read.
bool ReadWindowRect(WindowHandle window, WindowRect& rect);

bool SetWindowPosition(WindowHandle window, WindowHandle insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                       std::int32_t cy, std::uint32_t flags);

// The primary screen's size in pixels.
struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
};
ScreenSize PrimaryScreenSize();

}  // namespace platform
