/*
 * Turns the arguments, without the program's own name, into a checked Command or a single error
 * message. ParseCommandLine picks the way by the first argument. ParseMount and ParseUmount read
 * fixed positions from left to right and both end in TakeDrive, which builds their successful
 * result. The first problem found ends the parsing, so the order of the checks decides which
 * message the user sees.
 */
#include "CommandLine.h"

#include <cwctype>

namespace filedisk {

const wchar_t* const UsageLine =
    L"usage: filedisk /mount 1 \"<image file>\" /cd <drive>  or  filedisk /umount <drive>  or  filedisk /list";

namespace {

bool IsSwitch(const std::wstring& arg) { return !arg.empty() && arg[0] == L'/'; }

// name must be given in lower case, since only arg is converted: /MOUNT matches "/mount".
bool SameSwitch(const std::wstring& arg, const wchar_t* name) {
    std::wstring lower;
    for (wchar_t c : arg) lower += static_cast<wchar_t>(std::towlower(c));
    return lower == name;
}

bool IsKnownSwitch(const std::wstring& arg) {
    return SameSwitch(arg, L"/mount") || SameSwitch(arg, L"/umount") || SameSwitch(arg, L"/list") ||
           SameSwitch(arg, L"/cd") || SameSwitch(arg, L"/?");
}

std::wstring Quoted(const std::wstring& arg) { return L"\"" + arg + L"\""; }

ParseResult Fail(const std::wstring& error) {
    ParseResult result;
    result.error = error;
    return result;
}

// An argument in a place where only a value fits: a switch there means the
// value is missing, unless the switch is not one of ours at all.
ParseResult MissingOrUnknown(const std::vector<std::wstring>& args, size_t at, const std::wstring& missing) {
    // at may lie past the last argument, which counts as plainly missing.
    if (at < args.size() && IsSwitch(args[at]) && !IsKnownSwitch(args[at]))
        return Fail(L"unknown switch " + Quoted(args[at]));
    return Fail(missing);
}

// A switch of ours in the wrong place, such as a second /cd, is an unexpected argument; only a
// foreign one is called unknown.
ParseResult Unexpected(const std::wstring& arg) {
    if (IsSwitch(arg) && !IsKnownSwitch(arg)) return Fail(L"unknown switch " + Quoted(arg));
    return Fail(L"unexpected argument " + Quoted(arg));
}

// An empty argument counts as missing, and so does one that starts with a slash, so an image path
// cannot begin with one.
bool HasValue(const std::vector<std::wstring>& args, size_t at) {
    return at < args.size() && !args[at].empty() && !IsSwitch(args[at]);
}

// Exactly two characters with an ASCII letter first, so "E:\" is refused.
bool IsDrive(const std::wstring& arg) {
    return arg.size() == 2 && arg[1] == L':' &&
           ((arg[0] >= L'A' && arg[0] <= L'Z') || (arg[0] >= L'a' && arg[0] <= L'z'));
}

// The drive at args[at] ends the command line; anything after it is refused.
ParseResult TakeDrive(const std::vector<std::wstring>& args, size_t at, const std::wstring& after, Command command) {
    if (!HasValue(args, at)) return MissingOrUnknown(args, at, L"missing drive after " + after);
    if (!IsDrive(args[at])) return Fail(Quoted(args[at]) + L" is not a drive (a letter and a colon, as in E:)");
    if (at + 1 < args.size()) return Unexpected(args[at + 1]);
    // e: and E: both give E:.
    command.drive = std::wstring(1, static_cast<wchar_t>(std::towupper(args[at][0]))) + L":";
    ParseResult result;
    result.ok = true;
    result.command = std::move(command);
    return result;
}

ParseResult ParseMount(const std::vector<std::wstring>& args) {
    Command command;
    command.kind = CommandKind::Mount;
    if (!HasValue(args, 1)) return MissingOrUnknown(args, 1, L"missing device number after /mount");
    // Compared as text, so 01 is refused too.
    if (args[1] != L"1") return Fail(L"device number must be 1, not " + Quoted(args[1]));
    command.device = 1;
    if (!HasValue(args, 2)) return MissingOrUnknown(args, 2, L"missing image file after the device number");
    command.image = args[2];
    // Has to come before args[3] is read.
    if (args.size() <= 3) return Fail(L"missing switch /cd after the image file");
    // A plain value or another known switch here is reported as a missing /cd, while a foreign
    // switch is named as unknown.
    if (!SameSwitch(args[3], L"/cd")) return MissingOrUnknown(args, 3, L"missing switch /cd after the image file");
    return TakeDrive(args, 4, L"/cd", std::move(command));
}

ParseResult ParseUmount(const std::vector<std::wstring>& args) {
    Command command;
    command.kind = CommandKind::Umount;
    return TakeDrive(args, 1, L"/umount", std::move(command));
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::wstring>& args) {
    if (args.empty()) return Fail(L"no command given");
    const std::wstring& first = args[0];
    if (SameSwitch(first, L"/mount")) return ParseMount(args);
    if (SameSwitch(first, L"/umount")) return ParseUmount(args);
    const bool list = SameSwitch(first, L"/list");
    if (list || SameSwitch(first, L"/?")) {
        if (args.size() > 1) return Unexpected(args[1]);
        ParseResult result;
        result.ok = true;
        result.command.kind = list ? CommandKind::List : CommandKind::Help;
        return result;
    }
    // A known switch that is no command, such as /cd in first place, goes on to the last message.
    if (IsSwitch(first) && !IsKnownSwitch(first)) return Fail(L"unknown switch " + Quoted(first));
    return Fail(L"expected /mount, /umount or /list, not " + Quoted(first));
}

}  // namespace filedisk
