/*
 * Checks that ShowUsage shows exactly one message box and that it holds the full usage text.
 */
#include "src/modHelp.h"

#include <gtest/gtest.h>

#include "tests/fake/fake.h"
#include "tests/fake/fake_msgbox.h"

namespace {

// This is compared as a whole with what the box shows, so a change of wording, spacing or line
// ends in the usage text has to be made here too.
const std::wstring ExpectedUsage =
    L"This utility is used to extract the contents of an ISO image to a directory on your hard drive\r\n"
    L"\r\n"
    L"Usage:  kavrolt <source.iso> <destination folder> <drive letter to use>\r\n"
    L"\r\n"
    L"If * is specified as the drive letter then the next available drive letter will be used\r\n"
    L"If * is specified as the destination folder then the directory where it's running from will be used\r\n"
    L"If the path/filename for the source iso image contains spaces then it must be encapsulated in "
    L"\"double qoutes\"\r\n"
    L"If the path/filename for the destination folder contains spaces then it must be encapsulated in "
    L"\"double qoutes\"\r\n"
    L"\r\n"
    L"kavrolt /?  ---  displays this help message";

TEST(ShowUsage, ShowsTheUsageTextInAPlainBox) {
    fake::ResetAll();
    modHelp::ShowUsage();
    // This check is fatal because the next line would read past the end if no box was shown.
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0], fake::PlainBox(ExpectedUsage));
}

}  // namespace
