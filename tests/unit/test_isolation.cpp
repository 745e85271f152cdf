// What one test leaves in the program's own state must not reach the next:
// each test ends with the window's drive let go, in whatever order the tests
// run (gtest_shuffle, or one test alone as ctest runs them).
#include <gtest/gtest.h>

#include "src/modMain.h"

namespace {

class ReleaseHeldDrive : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { modMain::ReleaseMountedDrive(); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReleaseHeldDrive);
    return true;
}();

}  // namespace
