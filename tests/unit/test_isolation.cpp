// What one test leaves in the program's own state must not reach the next, in
// whatever order the tests run (gtest_shuffle, or one alone as ctest runs
// them): each test ends with the window's drive and the run's mount lock let
// go and no clean-up waiting for an error, as the program's end drops them.
#include <gtest/gtest.h>

#include "src/modMain.h"
#include "src/modMain_parts.h"

namespace {

class DropProgramState : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        modMain::ReleaseMountedDrive();
        modMain::MountLock.reset();
        modMain::SetCleanUpAfterMount(nullptr);
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new DropProgramState);
    return true;
}();

}  // namespace
