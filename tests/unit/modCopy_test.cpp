/*
 * Runs one copy against a faked shell and compares the record the shell was handed, down to its
 * closing NULs.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/modCopy.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_window.h"

namespace {

// The owner is the caller's: the copy makes no window of its own.
TEST(CopyTree, HandsTheShellExactlyTheCopyRecordOwnedByTheGivenWindow) {
    fake::ResetAll();
    modCopy::CopyTree(0x42, L"E:\\*.*", L"D:\\out dir");
    ASSERT_EQ(fake::ShellCopies().operations.size(), 1u);
    const platform::ShellFileOperationRecord& record = fake::ShellCopies().operations[0];
    EXPECT_EQ(record.hwnd, 0x42u);
    EXPECT_TRUE(fake::Windows().windows.empty());
    EXPECT_EQ(record.wFunc, 2u);
    EXPECT_EQ(record.pFrom, std::wstring(L"E:\\*.*\0\0", 8));
    // 10 characters of path and the two NULs that end the shell's list; without the length the
    // literal would stop at the first NUL.
    EXPECT_EQ(record.pTo, std::wstring(L"D:\\out dir\0\0", 12));
    EXPECT_EQ(record.fFlags, 0x0050);
    EXPECT_FALSE(record.fAnyOperationsAborted);
    EXPECT_EQ(record.hNameMappings, 0u);
    EXPECT_FALSE(record.hasProgressTitle);
}

}  // namespace
