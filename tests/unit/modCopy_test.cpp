/*
 * Checks the operation that CopyTree hands to the shell, as the fakes record it, and the main
 * window that owns it. The window has to exist, hidden, by the time the shell runs, and a later
 * copy uses the same one.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/modCopy.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_window.h"
#include "ui/frmMain.h"

namespace {

TEST(CopyTree, HandsTheShellExactlyTheCopyRecordOwnedByTheMainWindow) {
    fake::ResetAll();
    modCopy::CopyTree(L"E:\\*.*", L"D:\\out dir");
    ASSERT_EQ(fake::ShellCopies().operations.size(), 1u);
    const platform::ShellFileOperationRecord& record = fake::ShellCopies().operations[0];
    EXPECT_EQ(record.hwnd, frmMain::Handle());
    EXPECT_EQ(record.wFunc, 2u);
    EXPECT_EQ(record.pFrom, std::wstring(L"E:\\*.*\0\0", 8));
    // Ten characters and two closing nulls make 12; the explicit length keeps the nulls in the
    // comparison.
    EXPECT_EQ(record.pTo, std::wstring(L"D:\\out dir\0\0", 12));
    EXPECT_EQ(record.fFlags, 0x0050);
    EXPECT_FALSE(record.fAnyOperationsAborted);
    EXPECT_EQ(record.hNameMappings, 0u);
    EXPECT_FALSE(record.hasProgressTitle);
}

TEST(CopyTree, LoadsTheMainWindowHiddenBeforeTheShellRuns) {
    fake::ResetAll();
    bool windowExistedDuringCopy = false;
    // The window's state is read inside the operation, since a look after CopyTree returns could
    // not tell which came first.
    fake::ShellCopies().onOperation = [&](const platform::ShellFileOperationRecord& record) {
        windowExistedDuringCopy = platform::WindowExists(record.hwnd) && !fake::Window(record.hwnd).visible;
    };
    modCopy::CopyTree(L"E:\\*.*", L"D:\\");
    EXPECT_TRUE(windowExistedDuringCopy);
    EXPECT_EQ(fake::Windows().windows.size(), 1u);
    modCopy::CopyTree(L"E:\\*.*", L"D:\\");
    EXPECT_EQ(fake::Windows().windows.size(), 1u) << "the second copy reuses the window";
}

}  // namespace
