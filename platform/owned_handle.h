#pragma once
// An owner for a raw platform handle value (0 = none) that closes it through the
// platform's close function when it goes out of scope. Owners declared later are
// destroyed first, so a service opened after its manager is closed before it.
#include <utility>

namespace platform {

template <typename Value, void (*Close)(Value)>
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(Value value) : value_(value) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept : value_(std::exchange(other.value_, Value{})) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.value_, Value{}));
        return *this;
    }
    ~OwnedHandle() { reset(); }

    Value get() const { return value_; }
    explicit operator bool() const { return value_ != Value{}; }
    void reset(Value value = Value{}) {
        if (value_ != Value{}) Close(value_);
        value_ = value;
    }

private:
    Value value_{};
};

}  // namespace platform
