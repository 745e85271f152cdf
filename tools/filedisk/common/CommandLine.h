#pragma once
// The control tool's command line, checked and taken apart. Portable.
#include <string>
#include <vector>

namespace filedisk {

enum class CommandKind { Mount, Umount, List, Help };

struct Command {
    CommandKind kind = CommandKind::Help;
    int device = 0;      // /mount only; always 1
    std::wstring image;  // /mount only, as given
    std::wstring drive;  // a letter and a colon, upper case ("E:")
};

struct ParseResult {
    bool ok = false;
    Command command;
    std::wstring error;  // one line, set when ok is false
};

// args: the arguments after the program name.
ParseResult ParseCommandLine(const std::vector<std::wstring>& args);

// The one-line reminder of both command forms.
extern const wchar_t* const UsageLine;

}  // namespace filedisk
