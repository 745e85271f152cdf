/*
 * Holds the state behind the fake window placement: the rectangles to read, the moves asked for
 * and the screen size.
 */
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "platform/placement.h"

namespace fake {

struct WindowMove {
    platform::WindowHandle window;
    platform::WindowHandle insertAfter;
    std::int32_t x, y, cx, cy;
    std::uint32_t flags;
    // Compares all seven arguments, so a test can check a whole move at once.
    bool operator==(const WindowMove& o) const {
        return window == o.window && insertAfter == o.insertAfter && x == o.x && y == o.y && cx == o.cx && cy == o.cy &&
               flags == o.flags;
    }
};

struct PlacementState {
    std::map<platform::WindowHandle, platform::WindowRect> rects;  // windows not listed cannot be read
    std::vector<WindowMove> moves;
    platform::ScreenSize screen{1024, 768};
};
PlacementState& Placement();

}  // namespace fake
