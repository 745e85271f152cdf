/*
 * Checks ParseCommandLine against two tables, one of argument lists it must accept and one of
 * lists it must refuse. Each row becomes a test of its own: Accepted compares the parsed command
 * field by field, Refused compares the whole error text. The arguments are given as already split
 * and without the program's name. Because the messages are compared letter by letter, a change of
 * wording in the parser has to be repeated here.
 */
#include "common/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

using filedisk::CommandKind;
using filedisk::ParseCommandLine;

namespace {

// Turns a row's name into the test's name. GoogleTest takes only letters, digits and underscores
// there and wants each name once per suite, so new rows must keep to that.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// One command line and the command it must give; image and drive are empty where the command has
// none.
struct AcceptCase {
    const char* name;
    std::vector<std::wstring> args;
    CommandKind kind;
    std::wstring image;
    // The drive as the parser must return it, with a capital letter: the argument e: is expected
    // back as E:.
    std::wstring drive;
};

// GoogleTest finds this by argument lookup and shows the row's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class Accepted : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(Accepted, GivesTheCommand) {
    const AcceptCase& c = GetParam();
    filedisk::ParseResult result = ParseCommandLine(c.args);
    // ASSERT ends the test here, since the command's fields mean nothing after a failed parse.
    // Copying the wide error character by character into a narrow string is enough for ASCII
    // messages.
    ASSERT_TRUE(result.ok) << std::string(result.error.begin(), result.error.end());
    EXPECT_EQ(result.command.kind, c.kind);
    EXPECT_EQ(result.command.image, c.image);
    EXPECT_EQ(result.command.drive, c.drive);
    // A mount must carry device number 1, the one number the parser takes; the other commands must
    // leave it 0.
    EXPECT_EQ(result.command.device, c.kind == CommandKind::Mount ? 1 : 0);
    EXPECT_EQ(result.error, L"");
}

// Switches match in any case and the drive letter is raised, yet the image text must come back
// untouched: x.iso stays relative here, and MountImage makes it absolute later.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Accepted,
    ::testing::Values(
        AcceptCase{"mount",
                   {L"/mount", L"1", L"C:\\images\\disc.iso", L"/cd", L"E:"},
                   CommandKind::Mount,
                   L"C:\\images\\disc.iso",
                   L"E:"},
        // The quotes are gone by now; the blanks stay in the one argument.
        AcceptCase{"mount_image_with_blanks",
                   {L"/mount", L"1", L"C:\\my images\\a b.iso", L"/cd", L"F:"},
                   CommandKind::Mount,
                   L"C:\\my images\\a b.iso",
                   L"F:"},
        AcceptCase{
            "switches_in_any_case", {L"/MOUNT", L"1", L"x.iso", L"/Cd", L"e:"}, CommandKind::Mount, L"x.iso", L"E:"},
        AcceptCase{"umount", {L"/umount", L"E:"}, CommandKind::Umount, L"", L"E:"},
        AcceptCase{"umount_lower_case_drive", {L"/Umount", L"z:"}, CommandKind::Umount, L"", L"Z:"},
        AcceptCase{"list", {L"/LIST"}, CommandKind::List, L"", L""},
        AcceptCase{"help", {L"/?"}, CommandKind::Help, L"", L""}),
    CaseName<AcceptCase>);

// One command line and the exact message that must refuse it.
struct RefuseCase {
    const char* name;
    std::vector<std::wstring> args;
    std::wstring error;
};

void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }

class Refused : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(Refused, SaysWhy) {
    const RefuseCase& c = GetParam();
    filedisk::ParseResult result = ParseCommandLine(c.args);
    // Not an ASSERT, so that the message is still compared when a line is wrongly accepted.
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
}

// The rows fix which complaint wins. Arguments are judged from left to right: /umount 1 E:
// complains about "1", which stands where the drive belongs. A known switch in place of a value
// means the value is missing, so /mount /cd E: lacks its device number, while the unknown /ro is
// named as such wherever it stands. An empty argument counts as missing. The device number is
// compared as text, since "01" is refused. After a complete command, a second /cd is an unexpected
// argument, but /ro is still an unknown switch.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Refused,
    ::testing::Values(
        RefuseCase{"nothing", {}, L"no command given"},
        RefuseCase{"unknown_command_switch", {L"/eject", L"E:"}, L"unknown switch \"/eject\""},
        RefuseCase{"no_command_switch", {L"mount", L"1"}, L"expected /mount, /umount or /list, not \"mount\""},
        RefuseCase{"cd_alone", {L"/cd", L"E:"}, L"expected /mount, /umount or /list, not \"/cd\""},
        RefuseCase{"help_with_more", {L"/?", L"x"}, L"unexpected argument \"x\""},
        RefuseCase{"list_with_more", {L"/list", L"E:"}, L"unexpected argument \"E:\""},

        RefuseCase{"mount_without_device", {L"/mount"}, L"missing device number after /mount"},
        RefuseCase{"mount_switch_for_device", {L"/mount", L"/cd", L"E:"}, L"missing device number after /mount"},
        RefuseCase{"mount_unknown_switch_for_device", {L"/mount", L"/ro"}, L"unknown switch \"/ro\""},
        RefuseCase{"device_two", {L"/mount", L"2", L"x.iso", L"/cd", L"E:"}, L"device number must be 1, not \"2\""},
        RefuseCase{
            "device_zero_one", {L"/mount", L"01", L"x.iso", L"/cd", L"E:"}, L"device number must be 1, not \"01\""},
        RefuseCase{
            "device_word", {L"/mount", L"one", L"x.iso", L"/cd", L"E:"}, L"device number must be 1, not \"one\""},
        RefuseCase{"mount_without_image", {L"/mount", L"1"}, L"missing image file after the device number"},
        RefuseCase{
            "mount_empty_image", {L"/mount", L"1", L"", L"/cd", L"E:"}, L"missing image file after the device number"},
        RefuseCase{
            "mount_cd_for_image", {L"/mount", L"1", L"/cd", L"E:"}, L"missing image file after the device number"},
        RefuseCase{"mount_without_cd", {L"/mount", L"1", L"x.iso"}, L"missing switch /cd after the image file"},
        RefuseCase{
            "mount_drive_without_cd", {L"/mount", L"1", L"x.iso", L"E:"}, L"missing switch /cd after the image file"},
        RefuseCase{
            "mount_unknown_switch_for_cd", {L"/mount", L"1", L"x.iso", L"/ro", L"E:"}, L"unknown switch \"/ro\""},
        RefuseCase{"mount_without_drive", {L"/mount", L"1", L"x.iso", L"/cd"}, L"missing drive after /cd"},
        RefuseCase{
            "mount_extra_argument", {L"/mount", L"1", L"x.iso", L"/cd", L"E:", L"now"}, L"unexpected argument \"now\""},
        RefuseCase{"mount_extra_switch", {L"/mount", L"1", L"x.iso", L"/cd", L"E:", L"/ro"}, L"unknown switch \"/ro\""},
        RefuseCase{
            "mount_repeated_cd", {L"/mount", L"1", L"x.iso", L"/cd", L"E:", L"/cd"}, L"unexpected argument \"/cd\""},

        RefuseCase{
            "drive_with_backslash", {L"/umount", L"E:\\"}, L"\"E:\\\" is not a drive (a letter and a colon, as in E:)"},
        RefuseCase{"drive_without_colon", {L"/umount", L"E"}, L"\"E\" is not a drive (a letter and a colon, as in E:)"},
        RefuseCase{"drive_two_letters",
                   {L"/mount", L"1", L"x.iso", L"/cd", L"EF:"},
                   L"\"EF:\" is not a drive (a letter and a colon, as in E:)"},
        RefuseCase{"drive_digit", {L"/umount", L"1:"}, L"\"1:\" is not a drive (a letter and a colon, as in E:)"},
        RefuseCase{"drive_not_ascii_letter",
                   {L"/umount", L"\u00c4:"},
                   L"\"\u00c4:\" is not a drive (a letter and a colon, as in E:)"},
        RefuseCase{"umount_without_drive", {L"/umount"}, L"missing drive after /umount"},
        RefuseCase{"umount_empty_drive", {L"/umount", L""}, L"missing drive after /umount"},
        // The unmount names the drive alone: no device number, no image.
        RefuseCase{
            "umount_with_device", {L"/umount", L"1", L"E:"}, L"\"1\" is not a drive (a letter and a colon, as in E:)"},
        RefuseCase{"umount_extra_argument", {L"/umount", L"E:", L"x.iso"}, L"unexpected argument \"x.iso\""}),
    CaseName<RefuseCase>);

}  // namespace
