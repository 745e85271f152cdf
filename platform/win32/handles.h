/*
 * Builds move-only owners for system handles from one template. A traits type supplies the value
 * that means no handle and the call that closes a real one, and the owner tests against that value
 * before closing. Traits must match the call that made the handle, or a failure would pass for a
 * valid handle.
 */
#pragma once
// Small owners for system handles: each closes its handle when it goes out of scope.
#include <windows.h>

#include <utility>

namespace win32 {

template <typename Traits>
class UniqueHandle {
public:
    using Value = typename Traits::Value;

    UniqueHandle() = default;
    explicit UniqueHandle(Value value) : value_(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    // The source is left with the invalid value, so just one of the two owners closes the handle.
    UniqueHandle(UniqueHandle&& other) noexcept : value_(std::exchange(other.value_, Traits::Invalid())) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.value_, Traits::Invalid()));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Value get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Invalid(); }
    void reset(Value value = Traits::Invalid()) {
        // The old handle is closed before the new one is stored, so value must not be the handle
        // already held.
        if (value_ != Traits::Invalid()) Traits::Close(value_);
        value_ = value;
    }

private:
    Value value_ = Traits::Invalid();
};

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

using KernelHandle = UniqueHandle<KernelHandleTraits>;
using FileHandle = UniqueHandle<FileHandleTraits>;
using FindHandle = UniqueHandle<FindHandleTraits>;

}  // namespace win32
