// The shell copy's own result reaches the incomplete box's cause line: some
// failures (a path too deep) come back only there.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "src/ExitCodes.h"
#include "src/modMain.h"
#include "src/modVerify.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_mount.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_shellcopy.h"
#include "tests/fake/fake_wmi.h"
#include "ui/frmMain.h"

namespace {

// Each row pairs a result with its whole cause line, so the hexadecimal form is checked along with
// the words. The row 1223 shows the conversion: 4 * 256 + 12 * 16 + 7 = 1223, hence 0x4C7, while
// the text after it keeps the decimal number.
TEST(ShellCopyResult, NamesTheShellsOwnCodesAndTheSystemsInItsCauseLine) {
    struct Case {
        std::int32_t result;
        std::wstring cause;
    };
    const Case cases[] = {
        {0x79,
         L"The shell's copy ended with code 0x79: a path of the copy is longer than Windows allows (260 "
         L"characters)."},
        {0x75, L"The shell's copy ended with code 0x75: the copy was cancelled."},
        {0x10000, L"The shell's copy ended with code 0x10000: an error on the destination."},
        {5, L"The shell's copy ended with code 0x5: Access is denied."},
        {1223, L"The shell's copy ended with code 0x4C7: Error 1223."},
    };
    for (const Case& c : cases) EXPECT_EQ(modVerify::ShellCopyCause(c.result), c.cause) << c.result;
}

// Runs one unattended extraction from a fresh machine and hands back the exit code carried by
// ProgramEnded. A return of -1 means that Main came back without ending the program.
int RunWithShellResult(std::int32_t result, const std::set<std::wstring>& leftOut) {
    fake::ResetAll();
    auto& fs = fake::Files();
    fs.AddFile(L"C:\\kavrolt\\kavrolt.exe");
    fs.AddFile(L"C:\\images\\disc.iso");
    fs.AddFolder(L"C:\\out");
    fake::Wmi().logicalDisks = {L"C:"};
    fake::App().commandLine = L"C:\\images\\disc.iso C:\\out E: /noboot";
    fake::SimulateTools();
    // The entries named here do not arrive at the destination, and this is what makes the run
    // incomplete. The result set next to it adds the cause line to the box.
    fake::ShellCopies().leftOut = leftOut;
    fake::ShellCopies().result = result;
    try {
        modMain::Main(frmMain::Handle);
    } catch (const fake::ProgramEnded& ended) {
        return ended.exitCode;
    }
    return -1;
}

TEST(ShellCopyResult, AnIncompleteRunEndsItsBoxWithTheShellsCause) {
    EXPECT_EQ(RunWithShellResult(0x79, {L"DOCS\\A.TXT"}), ExitIncomplete);
    ASSERT_EQ(fake::MsgBoxes().shown.size(), 1u);
    EXPECT_EQ(fake::MsgBoxes().shown[0].text,
              L"1 item of the image did not arrive whole in this folder:\r\nC:\\out\r\n\r\nDOCS\\A.TXT\r\n"
              L"The shell's copy ended with code 0x79: a path of the copy is longer than Windows allows (260 "
              L"characters).");

    // Everything arrived: whatever the shell said, the run delivered the image.
    EXPECT_EQ(RunWithShellResult(0x402, {}), ExitOk);
    // The helper's ResetAll has dropped the first run's box by now, so an empty list speaks for
    // the second run alone.
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
}

}  // namespace
