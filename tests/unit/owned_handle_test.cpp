#include <gtest/gtest.h>

#include <vector>

#include "platform/owned_handle.h"

namespace {

std::vector<int> closed;

void Close(int value) { closed.push_back(value); }

// As CreateFile's handles: -1, not 0, means none.
struct MinusOneMeansNone {
    using Value = int;
    static Value Invalid() { return -1; }
    static void Close(Value value) { closed.push_back(value); }
};

// Each handle is closed once, by its last owner, and a value that means none never.
TEST(UniqueHandle, ClosesEachHandleOnceAndNeverTheValueThatMeansNone) {
    closed.clear();
    {
        platform::OwnedHandle<int, Close> zero;
        platform::OwnedHandle<int, Close> first(7);
        platform::OwnedHandle<int, Close> moved(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(moved.get(), 7);
        moved.reset(8);
        EXPECT_EQ(closed, std::vector<int>{7});
        zero = std::move(moved);
        EXPECT_EQ(zero.get(), 8);
    }
    EXPECT_EQ(closed, (std::vector<int>{7, 8}));

    closed.clear();
    {
        platform::UniqueHandle<MinusOneMeansNone> none;
        platform::UniqueHandle<MinusOneMeansNone> handle(0);
        EXPECT_FALSE(none);
        EXPECT_TRUE(handle) << "0 is a handle where -1 means none";
    }
    EXPECT_EQ(closed, std::vector<int>{0});
}

}  // namespace
