/*
 * Serves window rectangles and the screen size from state the test fills in, and records each
 * window move instead of performing it.
 */
#include "tests/fake/fake_placement.h"

#include "tests/fake/fake.h"

namespace fake {
PlacementState& Placement() {
    static PlacementState state;
    return state;
}
static Resetter resetPlacement([] { Placement() = PlacementState{}; });
}  // namespace fake

namespace platform {
bool ReadWindowRect(WindowHandle window, WindowRect& rect) {
    const auto& rects = fake::Placement().rects;
    const auto found = rects.find(window);
    if (found == rects.end()) return false;
    rect = found->second;
    return true;
}

bool SetWindowPosition(WindowHandle window, WindowHandle insertAfter, std::int32_t x, std::int32_t y, std::int32_t cx,
                       std::int32_t cy, std::uint32_t flags) {
    // The move doesn't touch rects, so a later ReadWindowRect still gives the rectangle the test
    // put there.
    fake::Placement().moves.push_back({window, insertAfter, x, y, cx, cy, flags});
    return true;
}

ScreenSize PrimaryScreenSize() { return fake::Placement().screen; }
}  // namespace platform
