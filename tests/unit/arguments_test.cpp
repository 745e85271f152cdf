/*
 * Runs whole command lines through modMain::Main against the fake machine and compares the boxes,
 * the exit code, the three values that Main stored and the folders it made. ArrangeMachine builds
 * the common starting state, a row of Cases may change it through its arrange function, and the
 * CommandLines test then runs the program until it throws ProgramEnded. Further tests call
 * CheckArguments and NextFreeDrive directly, where no run follows. The fakes and modMain's
 * variables are shared by the whole process, so each test resets what it uses before it sets
 * anything up.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "src/ExitCodes.h"
#include "src/modHelp.h"
#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_files.h"
#include "tests/fake/fake_process.h"
#include "tests/fake/fake_app.h"
#include "tests/fake/fake_mount.h"
#include "tests/fake/fake_msgbox.h"
#include "tests/fake/fake_probe.h"
#include "tests/fake/fake_wmi.h"
#include "ui/frmMain.h"

namespace {

using platform::MsgAnswer;

// Builds the expected yes/no box. The comparison covers caption, buttons and icon as well as the
// text, so a question that turned into a plain box would fail.
fake::ShownBox Question(const std::wstring& text) {
    return {text, L"kavrolt", platform::MsgButtons::YesNo, platform::MsgIcon::None};
}

fake::ShownBox Usage() { return fake::PlainBox(modHelp::UsageText()); }

// The program in C:\kavrolt with two images beside it; C:\images, C:\out; C:\ current.
void ArrangeMachine() {
    auto& fs = fake::Files();
    fs.AddFile(L"C:\\kavrolt\\kavrolt.exe");
    fs.AddFile(L"C:\\kavrolt\\first.iso");
    fs.AddFile(L"C:\\kavrolt\\second.iso");
    fs.AddFile(L"C:\\images\\disc.iso");
    // The file exists, but with these attributes the program's look-up does not find it.
    // HiddenImageCountsAsMissing depends on that.
    fs.AddFile(L"C:\\images\\hidden.iso", {true, false});
    fs.AddFolder(L"C:\\out");
    fs.AddFolder(L"C:\\kavrolt\\out");
    // Relative arguments are looked up from here: images\disc.iso finds C:\images\disc.iso, and
    // the bare destination "out" finds C:\out and not C:\kavrolt\out.
    fs.currentFolders[L"C:"] = L"C:\\";
    // With C: and D: taken, a "*" as third argument yields E:.
    fake::Wmi().logicalDisks = {L"C:", L"D:"};
    fake::SimulateTools();  // a command line that passes the checks runs to its end
}

// One command line and everything it must leave behind. The three expected values also tell how
// far the checks came: image, destination and drive are stored in that order, and an empty string
// means that the run ended before that value was stored. A refused value can be stored all the
// same, as with a missing image, whose path is kept while the destination stays empty.
struct CheckCase {
    const char* name;
    std::wstring commandLine;
    std::vector<fake::ShownBox> boxes;  // in the order shown
    int exitCode;
    std::wstring isoImagePath;
    std::wstring destinationFolder;
    std::wstring mountDrive;
    // Folders in the order they were made, parents first. The list is a record of the making and
    // still names a folder that the run removed afterwards.
    std::vector<std::wstring> made = {};
    // Answers are handed out from the front, one for each question. A row that expects a question
    // must supply its answer here.
    std::deque<MsgAnswer> answers = {};
    // Runs after ArrangeMachine and before Main, so it can add to the common state or replace it.
    // The default does nothing.
    std::function<void()> arrange = [] {};
};

// These texts are compared character for character with what the program shows, so a change of
// wording or spelling there has to be made here as well.
const std::wstring NotFound = L" cound not be found.  Please check the path/filename for mistakes.";
const std::wstring DoesNotExist = L"does not exist.  You you want it to be created for you?";
const std::wstring NotCreated =
    L" could not be created, either create it manually or use another destination directory";
const std::wstring Aborted = L"Operation aborted.  Please use a valid destination directory and try again";
const std::wstring BadDrive = L"Some went wrong with your extract command...";

// The rows follow the order of the checks. Length comes before extension: "a.is" has four
// characters and gets the length message, while "x.iso" with five passes. The extension is
// compared without regard to case but needs its dot, so disc.iSo passes and discISO is refused. A
// bare name, a leading ".\" and a "*" all refer to the program's folder and not to the current
// one.
std::vector<CheckCase> Cases() {
    // The program folder is "C:" without a backslash here, which is the form that makes joining
    // paths delicate. The current folder of C: is moved to C:\images, so a path joined as
    // "C:root.iso" would be looked up there and not be found. The expected values C:\root.iso and
    // C:\made show that the backslash was put in.
    const auto programInRoot = [] {
        fake::App().programFolder = L"C:";
        fake::Files().AddFile(L"C:\\kavrolt.exe");
        fake::Files().AddFile(L"C:\\root.iso");
        fake::Files().currentFolders[L"C:"] = L"C:\\images";
    };
    // clang-format off
    return {
        // Argument 1
        {"TooShort", L"a.is C:\\out E:",
         {fake::PlainBox(L"a.is isn't a long enough filename to be a valid ISO image!"), Usage()}, ExitRefused,
         L"", L"", L""},
        {"IsoAloneTooShort", L".iso C:\\out E:",
         {fake::PlainBox(L".iso isn't a long enough filename to be a valid ISO image!"), Usage()}, ExitRefused,
         L"", L"", L""},
        {"StarAloneTooShort", L"* C:\\out E:",
         {fake::PlainBox(L"* isn't a long enough filename to be a valid ISO image!"), Usage()}, ExitRefused,
         L"", L"", L""},
        {"BlanksOnly", L"   ", {fake::PlainBox(L" isn't a long enough filename to be a valid ISO image!"), Usage()},
         ExitRefused, L"", L"", L""},
        // Windows does not tell ".ISO" from ".iso".
        {"UpperCaseExtension", L"C:\\images\\disc.ISO C:\\out E:", {}, ExitOk,
         L"C:\\images\\disc.ISO", L"C:\\out", L"E:", {}, {}, [] { fake::Files().AddFile(L"C:\\images\\disc.ISO"); }},
        {"MixedCaseExtension", L"C:\\images\\disc.iSo C:\\out E:", {}, ExitOk,
         L"C:\\images\\disc.iSo", L"C:\\out", L"E:", {}, {}, [] { fake::Files().AddFile(L"C:\\images\\disc.iSo"); }},
        {"IsoWithoutItsDot", L"C:\\images\\discISO C:\\out E:",
         {fake::PlainBox(L"C:\\images\\discISO isn't a valid iso image!"), Usage()}, ExitRefused, L"", L"", L""},
        {"NoExtension", L"C:\\images\\disc C:\\out E:",
         {fake::PlainBox(L"C:\\images\\disc isn't a valid iso image!"), Usage()}, ExitRefused, L"", L"", L""},
        {"FiveCharactersPass", L"x.iso C:\\out E:", {}, ExitOk, L"C:\\kavrolt\\x.iso", L"C:\\out", L"E:", {}, {},
         [] { fake::Files().AddFile(L"C:\\kavrolt\\x.iso"); }},
        {"FullPath", L"C:\\images\\disc.iso C:\\out E:", {}, ExitOk, L"C:\\images\\disc.iso", L"C:\\out", L"E:"},
        {"QuotedPathWithBlanks", L"\"C:\\my images\\a b.iso\" \"C:\\my out\" E:", {}, ExitOk,
         L"C:\\my images\\a b.iso", L"C:\\my out", L"E:", {}, {},
         [] { fake::Files().AddFile(L"C:\\my images\\a b.iso"); fake::Files().AddFolder(L"C:\\my out"); }},
        {"BareNameMeansProgramFolder", L"second.iso C:\\out E:", {}, ExitOk,
         L"C:\\kavrolt\\second.iso", L"C:\\out", L"E:"},
        {"BareNameNotInCurrentFolder", L"disc.iso C:\\out E:", {fake::PlainBox(L"C:\\kavrolt\\disc.iso" + NotFound)},
         ExitRefused, L"C:\\kavrolt\\disc.iso", L"", L"", {}, {},
         [] { fake::Files().currentFolders[L"C:"] = L"C:\\images"; }},
        {"DotBackslashMeansProgramFolder", L".\\first.iso C:\\out E:", {}, ExitOk,
         L"C:\\kavrolt\\first.iso", L"C:\\out", L"E:"},
        {"RelativePathStaysRelative", L"images\\disc.iso C:\\out E:", {}, ExitOk,
         L"images\\disc.iso", L"C:\\out", L"E:"},
        {"StarPicksFirstImageInProgramFolder", L"*.iso C:\\out E:", {}, ExitOk,
         L"C:\\kavrolt\\first.iso", L"C:\\out", L"E:"},
        {"StarIgnoresTheRestOfTheName", L"*whatever.iso C:\\out E:", {}, ExitOk,
         L"C:\\kavrolt\\first.iso", L"C:\\out", L"E:"},
        {"StarWithNoImage", L"*.iso C:\\out E:", {fake::PlainBox(L"C:\\kavrolt\\" + NotFound)}, ExitRefused,
         L"C:\\kavrolt\\", L"", L"", {}, {},
         [] {
             // Replaces the whole file system, since ArrangeMachine has already put two images
             // beside the program. The program and C:\out are added again so that the missing
             // image is the sole reason for the refusal.
             fake::Files() = {};
             fake::Files().AddFile(L"C:\\kavrolt\\kavrolt.exe");
             fake::Files().AddFolder(L"C:\\out");
         }},
        {"MissingImageEndsBeforeOtherArguments", L"C:\\images\\none.iso C:\\missing EFG",
         {fake::PlainBox(L"C:\\images\\none.iso" + NotFound)}, ExitRefused, L"C:\\images\\none.iso", L"", L""},
        {"HiddenImageCountsAsMissing", L"C:\\images\\hidden.iso C:\\out E:",
         {fake::PlainBox(L"C:\\images\\hidden.iso" + NotFound)}, ExitRefused, L"C:\\images\\hidden.iso", L"", L""},
        {"FolderIsNoImage", L"C:\\images\\sub.iso C:\\out E:", {fake::PlainBox(L"C:\\images\\sub.iso" + NotFound)},
         ExitRefused, L"C:\\images\\sub.iso", L"", L"", {}, {},
         [] { fake::Files().AddFolder(L"C:\\images\\sub.iso"); }},

        // Argument 2
        {"StarDestinationIsProgramFolder", L"*.iso * E:", {}, ExitOk, L"C:\\kavrolt\\first.iso", L"C:\\kavrolt", L"E:"},
        {"DotBackslashDestination", L"*.iso .\\out E:", {}, ExitOk,
         L"C:\\kavrolt\\first.iso", L"C:\\kavrolt\\out", L"E:"},
        {"BareDestinationStaysRelative", L"*.iso out E:", {}, ExitOk, L"C:\\kavrolt\\first.iso", L"out", L"E:"},
        // A file passes the folder probe but cannot take the tree: refused before anything is mounted or written.
        {"DestinationThatIsAFile", L"*.iso C:\\images\\disc.iso E:",
         {fake::PlainBox(L"C:\\images\\disc.iso is a file, not a folder.  "
                         L"Please use a valid destination directory and try again")},
         ExitRefused, L"C:\\kavrolt\\first.iso", L"C:\\images\\disc.iso", L""},
        {"TrailingBackslashKept", L"*.iso C:\\out\\ E:", {}, ExitOk, L"C:\\kavrolt\\first.iso", L"C:\\out\\", L"E:"},
        {"MissingDestinationMadeAfterYes", L"*.iso C:\\new E:", {Question(L"C:\\new" + DoesNotExist)}, ExitOk,
         L"C:\\kavrolt\\first.iso", L"C:\\new", L"E:", {L"C:\\new"}, {MsgAnswer::Yes}},
        {"MissingRelativeDestinationMade", L"*.iso fresh E:", {Question(L"fresh" + DoesNotExist)}, ExitOk,
         L"C:\\kavrolt\\first.iso", L"fresh", L"E:", {L"fresh"}, {MsgAnswer::Yes}},
        {"MissingDestinationAnsweredNo", L"*.iso C:\\new E:",
         {Question(L"C:\\new" + DoesNotExist), fake::PlainBox(Aborted)}, ExitRefused,
         L"C:\\kavrolt\\first.iso", L"C:\\new", L"", {}, {MsgAnswer::No}},
        {"MissingParentsMadeToo", L"*.iso C:\\a\\b\\ E:", {Question(L"C:\\a\\b\\" + DoesNotExist)}, ExitOk,
         L"C:\\kavrolt\\first.iso", L"C:\\a\\b\\", L"E:", {L"C:\\a", L"C:\\a\\b"}, {MsgAnswer::Yes}},
        {"NoSuchDrive", L"*.iso Q:\\out E:",
         {Question(L"Q:\\out" + DoesNotExist), fake::PlainBox(L"Q:\\out" + NotCreated)}, ExitRefused,
         L"C:\\kavrolt\\first.iso", L"Q:\\out", L"", {}, {MsgAnswer::Yes}},
        {"ParentIsAFile", L"*.iso C:\\images\\disc.iso\\b E:",
         {Question(L"C:\\images\\disc.iso\\b" + DoesNotExist),
          fake::PlainBox(L"C:\\images\\disc.iso\\b" + NotCreated)},
         ExitRefused, L"C:\\kavrolt\\first.iso", L"C:\\images\\disc.iso\\b", L"", {}, {MsgAnswer::Yes}},
        {"MissingDestinationArgument", L"*.iso", {Question(DoesNotExist), fake::PlainBox(NotCreated)}, ExitRefused,
         L"C:\\kavrolt\\first.iso", L"", L"", {}, {MsgAnswer::Yes}},
        {"MadeButStillNotFound", L"*.iso C:\\new E:",
         {Question(L"C:\\new" + DoesNotExist), fake::PlainBox(L"C:\\new" + NotCreated)}, ExitRefused,
         L"C:\\kavrolt\\first.iso", L"C:\\new", L"", {L"C:\\new"}, {MsgAnswer::Yes},
         [] { fake::Files().newFolderAttributes = {true, false}; }},

        // Argument 3
        {"LowerCaseLetterGetsColon", L"*.iso C:\\out e", {}, ExitOk, L"C:\\kavrolt\\first.iso", L"C:\\out", L"e:"},
        {"LetterAndColonUnchanged", L"*.iso C:\\out x:", {}, ExitOk, L"C:\\kavrolt\\first.iso", L"C:\\out", L"x:"},
        {"FirstCharacterNotTested", L"*.iso C:\\out 1", {}, ExitOk, L"C:\\kavrolt\\first.iso", L"C:\\out", L"1:"},
        {"StarTakesNextFreeDrive", L"*.iso C:\\out *", {}, ExitOk, L"C:\\kavrolt\\first.iso", L"C:\\out", L"E:"},
        {"StarWithEveryLetterTaken", L"*.iso C:\\out *",
         {fake::PlainBox(L"There are no available drive letters on this computer.")}, ExitRunFailed,
         L"C:\\kavrolt\\first.iso", L"C:\\out", L"", {}, {},
         [] {
             // Takes C: to Z: and leaves A: and B: unused. The message is still expected, which
             // shows that those two letters are not offered. This row ends with ExitRunFailed,
             // unlike the refusals around it.
             fake::Wmi().logicalDisks.clear();
             for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) fake::Wmi().logicalDisks.push_back({letter, L':'});
         }},
        {"DriveWithBackslash", L"*.iso C:\\out E:\\", {fake::PlainBox(BadDrive), Usage()}, ExitRefused,
         L"C:\\kavrolt\\first.iso", L"C:\\out", L""},
        {"TwoLetters", L"*.iso C:\\out EF", {fake::PlainBox(BadDrive), Usage()}, ExitRefused,
         L"C:\\kavrolt\\first.iso", L"C:\\out", L""},
        {"MissingDrive", L"*.iso C:\\out", {fake::PlainBox(BadDrive), Usage()}, ExitRefused,
         L"C:\\kavrolt\\first.iso", L"C:\\out", L""},
        {"BadDriveAfterFolderMade", L"*.iso C:\\new EF",
         {Question(L"C:\\new" + DoesNotExist), fake::PlainBox(BadDrive), Usage()}, ExitRefused,
         L"C:\\kavrolt\\first.iso", L"C:\\new", L"", {L"C:\\new"}, {MsgAnswer::Yes}},
        {"FourthAndFifthIgnored", L"*.iso C:\\out E: /nonsense more", {}, ExitOk,
         L"C:\\kavrolt\\first.iso", L"C:\\out", L"E:"},

        // The program in a drive's root: paths joined from it stay well-formed.
        {"RootBareName", L"root.iso * E:", {}, ExitOk, L"C:\\root.iso", L"C:\\", L"E:", {}, {}, programInRoot},
        {"RootStar", L"*.iso .\\made E:", {Question(L"C:\\made" + DoesNotExist)}, ExitOk,
         L"C:\\root.iso", L"C:\\made", L"E:", {L"C:\\made"}, {MsgAnswer::Yes}, programInRoot},
        {"RootDotBackslash", L".\\root.iso .\\ E:", {}, ExitOk, L"C:\\root.iso", L"C:\\", L"E:", {}, {}, programInRoot},
    };
    // clang-format on
}

// Runs each row from a fresh machine, with the row's name added to the report of a failure. Main
// is expected to end by throwing, also when the run succeeds.
TEST(CheckArguments, CommandLines) {
    for (const CheckCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        fake::ResetAll();
        // These variables outlive a run. Without the clearing, a row that expects an empty value
        // could meet the path or drive that an earlier row left.
        modMain::IsoImagePath.clear();
        modMain::DestinationFolder.clear();
        modMain::MountDrive.clear();
        ArrangeMachine();
        // The order matters: a row's own changes build on the common state, and some of them, such
        // as StarWithNoImage, throw that state away and would be undone if ArrangeMachine came
        // later.
        c.arrange();
        fake::App().commandLine = c.commandLine;
        fake::MsgBoxes().answers = c.answers;

        // Stays -1 if Main returns without ending the program, and no row expects that value.
        int exitCode = -1;
        try {
            modMain::Main(frmMain::Handle);
        } catch (const fake::ProgramEnded& ended) {
            exitCode = ended.exitCode;
        }

        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_EQ(fake::MsgBoxes().shown, c.boxes);
        EXPECT_EQ(modMain::IsoImagePath, c.isoImagePath);
        EXPECT_EQ(modMain::DestinationFolder, c.destinationFolder);
        EXPECT_EQ(modMain::MountDrive, c.mountDrive);
        EXPECT_EQ(fake::Files().made, c.made);
        // A run refused after its checks made folders removes them again (a relative
        // one is looked up from the folder the run ends in, and so is skipped).
        for (const std::wstring& made : c.made) {
            if (made.size() > 1 && made[1] == L':') {
                // For MissingParentsMadeToo both C:\a and C:\a\b must still be there. For
                // BadDriveAfterFolderMade C:\new was made, as the list says, and must be gone
                // again.
                EXPECT_EQ(fake::Files().Exists(made), c.exitCode == ExitOk) << fake::Files().Key(made);
            }
        }
        // An answer left over means that an expected question was never asked.
        EXPECT_TRUE(fake::MsgBoxes().answers.empty()) << "unused answers";
        // Limited to refusals, because a successful run starts the tools and writes files.
        // StarWithEveryLetterTaken is not covered either, as it ends with ExitRunFailed.
        if (c.exitCode == ExitRefused) {
            EXPECT_TRUE(fake::Processes().log.empty()) << "a refused command line starts nothing";
            EXPECT_TRUE(fake::FileWrites().log.empty()) << "and writes nothing";
        }
    }
}

// The checks hand the run its values; the fourth argument is read exactly.
TEST(CheckArguments, ReturnsTheRunItChecked) {
    struct Case {
        std::wstring fourth;
        bool tree, boot;
    };
    // Without a fourth argument both parts are done. "/BOOT" gives the same result as no argument,
    // because the comparison minds upper and lower case and an unknown word is ignored.
    for (const Case& c : {Case{L"", true, true}, Case{L"/boot", false, true}, Case{L"/noboot", true, false},
                          Case{L"/BOOT", true, true}}) {
        // Narrowing character by character is enough, since the values in the table are plain
        // ASCII.
        SCOPED_TRACE(std::string(c.fourth.begin(), c.fourth.end()));
        fake::ResetAll();
        ArrangeMachine();
        // CheckArguments returns the job and does not start it, so no ProgramEnded has to be
        // caught here. The bare "e" comes back as "e:", with its case kept.
        const modMain::UnattendedJob job = modMain::CheckArguments({L"*.iso", L"C:\\out", L"e", c.fourth});
        EXPECT_EQ(job.image, L"C:\\kavrolt\\first.iso");
        EXPECT_EQ(job.destination, L"C:\\out");
        EXPECT_EQ(job.drive, L"e:");
        EXPECT_EQ(job.tree, c.tree);
        EXPECT_EQ(job.boot, c.boot);
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
    }
}

struct DriveCase {
    const char* name;
    std::vector<std::wstring> logicalDisks;
    std::wstring expected;
};

// Both ends are included: AllLetters(L'C', L'Y') gives 23 drives and leaves Z: free.
std::vector<std::wstring> AllLetters(wchar_t from, wchar_t to) {
    std::vector<std::wstring> drives;
    for (wchar_t letter = from; letter <= to; ++letter) drives.push_back({letter, L':'});
    return drives;
}

// The search runs upwards from C: and takes the first letter that is not in the list, so with C:,
// D: and F: taken it finds the gap at E:. A disk counts as taking a letter when its name matches
// exactly in the form "C:"; "c:" and "C:\" therefore leave C: free.
TEST(NextFreeDrive, FirstUnusedLetterFromCToZ) {
    const DriveCase cases[] = {
        {"CAndD", {L"C:", L"D:"}, L"E:"},
        {"FirstGap", {L"C:", L"D:", L"F:"}, L"E:"},
        {"OrderOfDeliveryDoesNotMatter", {L"F:", L"D:", L"C:"}, L"E:"},
        {"NoDisksAtAllStillNotAOrB", {}, L"C:"},
        {"AAndBAreNoGap", {L"A:", L"B:", L"C:"}, L"D:"},
        {"ExactComparison", {L"c:", L"C:\\"}, L"C:"},
        {"RepeatedDisk", {L"C:", L"C:", L"D:"}, L"E:"},
        {"OnlyZFree", AllLetters(L'C', L'Y'), L"Z:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::ResetAll();
        fake::Wmi().logicalDisks = c.logicalDisks;
        EXPECT_EQ(modMain::NextFreeDrive(), c.expected);
        EXPECT_TRUE(fake::MsgBoxes().shown.empty());
        // The list of disks is fetched once for a call, not once for each letter tried.
        EXPECT_EQ(fake::Wmi().queries, 1);
    }
}

// A caller has to treat the empty string as "no drive". The user has been told by then, so a
// second message from the caller would repeat it.
TEST(NextFreeDrive, EveryLetterTakenTellsOnceAndYieldsEmpty) {
    fake::ResetAll();
    fake::Wmi().logicalDisks = AllLetters(L'A', L'Z');
    EXPECT_EQ(modMain::NextFreeDrive(), L"");
    EXPECT_EQ(fake::MsgBoxes().shown,
              std::vector<fake::ShownBox>{fake::PlainBox(L"There are no available drive letters on this computer.")});
}

// The "*" is what makes Main ask for the disks. The failure has to come out of Main as an
// AppError, with no box shown on the way and no fallback to some letter.
TEST(NextFreeDrive, WmiFailurePassesToTheCaller) {
    fake::ResetAll();
    fake::App().commandLine = L"C:\\images\\disc.iso C:\\out *";
    fake::Files().AddFile(L"C:\\images\\disc.iso");
    fake::Files().AddFolder(L"C:\\out");
    fake::Wmi().unavailable = true;
    try {
        modMain::Main(frmMain::Handle);
        // FAIL makes the test return at once, so this line is reached just when Main came back
        // without an error.
        FAIL() << "Main returned";
    } catch (const AppError& error) {
        EXPECT_EQ(error.number, fake::WmiFailedNumber);
    }
    EXPECT_TRUE(fake::MsgBoxes().shown.empty());
}

}  // namespace
