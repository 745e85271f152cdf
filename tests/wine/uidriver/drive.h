#pragma once
// Driving other processes' windows: clicks, texts, keys, closing.
#include <windows.h>

#include <string>

namespace drive {

void Click(HWND button);
// Returns false when the window did not take the text in time.
bool SetText(HWND hwnd, const std::wstring& text);
void Type(HWND hwnd, const std::wstring& text);
// Presses a key (a virtual-key code) on the window's thread, with Alt held
// when `alt` is set. "input" goes through the system's input queue (the
// window is brought to the foreground first); "post" posts the key messages
// to the thread's focus window.
void Key(HWND hwnd, UINT vk, wchar_t character, bool alt, bool viaInput);
void Close(HWND hwnd);
bool Activate(HWND hwnd);

}  // namespace drive
