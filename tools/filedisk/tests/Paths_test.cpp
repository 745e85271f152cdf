/*
 * Checks the path helpers and the choice of mount way with tables of inputs and expected results.
 * None of them touches a disk or a driver: the functions get texts or flags and return a value.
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

// The backslash may come from the volume, the relative path, both or neither; the result must hold
// one.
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

// Covers all eight combinations of the three flags.
TEST(ChooseMountWay, TakesTheDriverWhenItRunsAndTheSystemIsoAttachOnlyOnWindows) {
    const struct {
        bool wine, driver, systemIso;
        MountWay way;
    } cases[] = {
        {true, true, false, MountWay::Wine},
        {true, true, true, MountWay::Wine},
        {true, false, true, MountWay::NotRunning},  // under Wine the driver always loads
        {true, false, false, MountWay::NotRunning},
        {false, true, true, MountWay::Driver},
        {false, true, false, MountWay::Driver},
        {false, false, true, MountWay::SystemIso},    // Windows refused to load the driver
        {false, false, false, MountWay::NotRunning},  // and has no ISO attach of its own
    };
    // The three flags are printed because a row has no name: 101 means Wine, no driver, system
    // attach present.
    for (const auto& c : cases)
        EXPECT_EQ(ChooseMountWay(c.wine, c.driver, c.systemIso), c.way) << c.wine << c.driver << c.systemIso;
}

}  // namespace
}  // namespace filedisk
