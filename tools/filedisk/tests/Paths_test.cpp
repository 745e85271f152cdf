/*
 * Runs NativePath, PathOnVolume and ChooseMountWay over tables of inputs and expected results.
 * Each test loops over its own rows with EXPECT_EQ, so a failing row is reported and the rows
 * after it still run. No driver, drive or image file is touched, as the inputs are plain strings
 * and flags.
 */
#include "common/Paths.h"

#include <gtest/gtest.h>

namespace filedisk {
namespace {

TEST(NativePath, NamesEachKindOfAbsolutePathForTheKernel) {
    const struct {
        const wchar_t* path;
        const wchar_t* native;
    } cases[] = {
        {L"C:\\my images\\disc one.iso", L"\\??\\C:\\my images\\disc one.iso"},
        {L"\\\\server\\share\\disc.iso", L"\\??\\UNC\\server\\share\\disc.iso"},
        {L"\\\\?\\C:\\long\\disc.iso", L"\\??\\C:\\long\\disc.iso"},
        {L"\\\\?\\UNC\\server\\share\\disc.iso", L"\\??\\UNC\\server\\share\\disc.iso"},
        {L"\\\\.\\C:\\disc.iso", L"\\??\\C:\\disc.iso"},
        {L"\\\\?\\Volume{0a1b}\\disc.iso", L"\\??\\Volume{0a1b}\\disc.iso"},
    };
    for (const auto& c : cases) EXPECT_EQ(NativePath(c.path), c.native) << c.path;
}

TEST(PathOnVolume, PutsOneBackslashBetween) {
    const struct {
        const wchar_t* volume;
        const wchar_t* relative;
        const wchar_t* path;
    } cases[] = {
        {L"\\\\?\\Volume{0a1b}\\", L"images\\disc.iso", L"\\\\?\\Volume{0a1b}\\images\\disc.iso"},
        {L"\\\\?\\Volume{0a1b}\\", L"\\images\\disc.iso", L"\\\\?\\Volume{0a1b}\\images\\disc.iso"},
        {L"\\\\?\\Volume{0a1b}", L"disc.iso", L"\\\\?\\Volume{0a1b}\\disc.iso"},
        {L"C:\\", L"\\disc.iso", L"C:\\disc.iso"},
    };
    for (const auto& c : cases) EXPECT_EQ(PathOnVolume(c.volume, c.relative), c.path) << c.relative;
}

// Wine is decided first, so systemIso changes nothing there. The system64Bit flag matters only
// under Wine without the driver.
TEST(ChooseMountWay, TakesTheDriverWhenItRunsAndTheSystemIsoAttachOnlyOnWindows) {
    const struct {
        bool wine, driver, systemIso, system64Bit;
        MountWay way;
    } cases[] = {
        {true, true, false, false, MountWay::Wine},
        {true, true, true, false, MountWay::Wine},
        {true, false, true, false, MountWay::NotRunning},  // under a 32-bit Wine the driver always loads
        {true, false, false, false, MountWay::NotRunning},
        {true, false, false, true, MountWay::WineWithoutDriver},  // a 64-bit Wine gets no driver
        {true, true, false, true, MountWay::Wine},
        {false, true, true, false, MountWay::Driver},
        {false, true, false, false, MountWay::Driver},
        {false, false, true, false, MountWay::SystemIso},    // Windows refused to load the driver
        {false, false, true, true, MountWay::SystemIso},     // 64-bit Windows, which gets none
        {false, false, false, false, MountWay::NotRunning},  // and has no ISO attach of its own
        {false, false, false, true, MountWay::NotRunning},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseMountWay(c.wine, c.driver, c.systemIso, c.system64Bit), c.way)
            << c.wine << c.driver << c.systemIso << c.system64Bit;
}

}  // namespace
}  // namespace filedisk
