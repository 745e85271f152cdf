#pragma once
// The one owner of a system or platform handle: it closes the handle when it
// goes out of scope. Traits give the value's type, the value that means none
// and how to close it. Owners declared later are destroyed first, so a service
// opened after its manager is closed before it.
#include <utility>

namespace platform {

template <typename Traits>
class UniqueHandle {
public:
    using Value = typename Traits::Value;

    UniqueHandle() = default;
    explicit UniqueHandle(Value value) : value_(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(std::exchange(other.value_, Traits::Invalid())) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.value_, Traits::Invalid()));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    Value get() const { return value_; }
    explicit operator bool() const { return value_ != Traits::Invalid(); }
    void reset(Value value = Traits::Invalid()) {
        if (value_ != Traits::Invalid()) Traits::Close(value_);
        value_ = value;
    }

private:
    Value value_ = Traits::Invalid();
};

// A raw platform handle value, 0 meaning none, closed through the platform's close function.
template <typename HandleValue, void (*CloseFunction)(HandleValue)>
struct ZeroMeansNone {
    using Value = HandleValue;
    static Value Invalid() { return Value{}; }
    static void Close(Value value) { CloseFunction(value); }
};

template <typename Value, void (*Close)(Value)>
using OwnedHandle = UniqueHandle<ZeroMeansNone<Value, Close>>;

}  // namespace platform
