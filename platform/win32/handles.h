#pragma once
// The system's handles, each in the platform's one owner.
#include <windows.h>

#include "platform/owned_handle.h"

namespace win32 {

struct KernelHandleTraits {
    using Value = HANDLE;
    // Calls such as OpenProcess and CreateEvent report failure as null.
    static Value Invalid() { return nullptr; }
    static void Close(Value handle) { ::CloseHandle(handle); }
};

// CreateFile reports failure as INVALID_HANDLE_VALUE rather than null.
struct FileHandleTraits {
    using Value = HANDLE;
    static Value Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(Value handle) { ::CloseHandle(handle); }
};

struct FindHandleTraits {
    using Value = HANDLE;
    static Value Invalid() { return INVALID_HANDLE_VALUE; }
    // A search handle from FindFirstFile must be ended with FindClose, not CloseHandle, hence
    // traits of its own.
    static void Close(Value handle) { ::FindClose(handle); }
};

using KernelHandle = platform::UniqueHandle<KernelHandleTraits>;
using FileHandle = platform::UniqueHandle<FileHandleTraits>;
using FindHandle = platform::UniqueHandle<FindHandleTraits>;

}  // namespace win32
