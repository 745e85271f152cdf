/*
 * Names the icon of a static control by comparing pictures. The control's area is copied from the
 * screen, each standard icon is drawn on the same background colour, and the one with the fewest
 * differing pixels wins if it is close enough. Identify repeats this while the result is
 * "unknown". As the screen itself is read, a window covering the control changes the outcome.
 */
#include "icons.h"

#include <cstdlib>
#include <vector>

#include "wininfo.h"

namespace icons {

namespace {

// Row by row from the top, so pixel (x, y) is data[y * width + x].
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> data;
};

// Reads the pixels in the screen rectangle, or from the drawing of `draw`
// onto a bitmap filled with `background`.
Pixels Capture(const RECT& screen) {
    Pixels p;
    p.width = screen.right - screen.left;
    p.height = screen.bottom - screen.top;
    HDC screenDc = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screenDc);
    HBITMAP bitmap = CreateCompatibleBitmap(screenDc, p.width, p.height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, p.width, p.height, screenDc, screen.left, screen.top, SRCCOPY);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.data.push_back(GetPixel(memory, x, y));
    // The old bitmap goes back first, because a bitmap still selected into a device context cannot
    // be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screenDc);
    return p;
}

// Uses a screen-compatible bitmap just as Capture does, so both pictures pass through the same
// colour format before they are compared.
Pixels Render(HICON icon, int width, int height, COLORREF background) {
    Pixels p;
    p.width = width;
    p.height = height;
    HDC screenDc = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screenDc);
    HBITMAP bitmap = CreateCompatibleBitmap(screenDc, width, height);
    HGDIOBJ old = SelectObject(memory, bitmap);
    HBRUSH brush = CreateSolidBrush(background);
    RECT all{0, 0, width, height};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    // Zero width and height without DI_DEFAULTSIZE draw the icon at its own size, unscaled.
    DrawIconEx(memory, 0, 0, icon, 0, 0, 0, nullptr, DI_NORMAL);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.data.push_back(GetPixel(memory, x, y));
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screenDc);
    return p;
}

// Allows a summed difference of 24 over the three channels: 8 in each still counts as equal, 9 in
// each makes 27 and does not.
bool Near(COLORREF a, COLORREF b) {
    return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
               std::abs(GetBValue(a) - GetBValue(b)) <=
           24;
}

size_t Differences(const Pixels& a, const Pixels& b) {
    size_t count = 0;
    for (size_t i = 0; i < a.data.size() && i < b.data.size(); ++i)
        if (!Near(a.data[i], b.data[i])) ++count;
    return count;
}

// The control's icon handle belongs to the other process, so the icon is
// recognised by its picture on the screen, against the standard icons drawn
// here on the same background.
json::Value IdentifyOnce(HWND iconStatic) {
    if (!IsWindowVisible(iconStatic)) return json::Value();
    DWORD_PTR icon = 0;
    SendMessageTimeoutW(iconStatic, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, windows::SendTimeoutMs, &icon);
    // The handle is only tested for being there. No icon gives null, which Identify does not
    // retry.
    if (!icon) return json::Value();

    RECT rect{};
    GetWindowRect(iconStatic, &rect);
    const Pixels shown = Capture(rect);
    if (shown.data.empty()) return json::Value("unknown");
    // Takes the top left pixel as background, which relies on the icon leaving that corner
    // uncovered.
    const COLORREF background = shown.data.front();

    struct Standard {
        LPCWSTR id;
        const char* name;
    };
    const Standard standards[] = {{IDI_HAND, "error"},
                                  {IDI_QUESTION, "question"},
                                  {IDI_EXCLAMATION, "warning"},
                                  {IDI_ASTERISK, "information"}};
    const char* best = "unknown";
    // At most about a tenth of the pixels may differ. For 32 by 32 that is 1024 / 10 + 1 = 103,
    // and since the comparison below is strict, 102 differences still match.
    size_t fewest = shown.data.size() / 10 + 1;
    for (const Standard& s : standards) {
        // Standard icons loaded this way are shared by the system and must not be destroyed.
        HICON standard = LoadIconW(nullptr, s.id);
        if (!standard) continue;
        const size_t differences = Differences(shown, Render(standard, shown.width, shown.height, background));
        if (differences < fewest) {
            fewest = differences;
            best = s.name;
        }
    }
    return json::Value(best);
}

}  // namespace

// A box that has only just appeared may not be painted yet.
json::Value Identify(HWND iconStatic) {
    // Up to 20 more tries, 50 ms apart, so a box whose icon matches nothing costs at least a
    // second before "unknown" is returned.
    json::Value icon = IdentifyOnce(iconStatic);
    for (int attempt = 0; attempt < 20 && icon.kind() == json::Value::Kind::String && icon.AsString() == L"unknown";
         ++attempt) {
        Sleep(50);
        icon = IdentifyOnce(iconStatic);
    }
    return icon;
}

}  // namespace icons
