// filedisk.exe: mounts an ISO 9660 image as a CD-ROM drive and unmounts it.
//   filedisk /mount 1 "<image file>" /cd <drive>   (then prints the drives, as /list does)
//   filedisk /umount <drive>     (then prints the drives left, as /list does)
//   filedisk /list
// Exit codes: 0 done; 1 refused (bad input, or a state that forbids the
// command; nothing was changed); 2 tried and failed; 3 the image itself was
// refused (nothing was changed); 4 Windows refused a step for want of the
// administrators' rights (nothing stayed changed). Every failure is one line on standard error,
// starting with "filedisk: ".
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/systemdlls.h"
#include "tool/Attacher.h"
#include "tool/Commands.h"
#include "tool/Console.h"
#include "tool/ToolError.h"
#include "tool/Trace.h"
#include "tool/WineHost.h"
#include "tools/filedisk/common/CommandLine.h"

namespace filedisk {

bool RunningUnderWine() { return wine::Detected(); }

namespace {

int Run(const std::vector<std::wstring>& args) {
    ParseResult parsed = ParseCommandLine(args);
    if (!parsed.ok) Refuse(parsed.error + L"; " + UsageLine);
    switch (parsed.command.kind) {
        case CommandKind::Mount:
            MountImage(parsed.command);
            // The table with the new drive in it, for the caller's check of the
            // mount. The mount is done: a table that cannot be read now is no
            // failure of it, and the caller asks /list.
            try {
                ListDrives();
            } catch (const ToolError&) {
            } catch (const std::exception&) {
            }
            break;
        case CommandKind::Umount:
            UnmountDrive(parsed.command);
            // What is left in the table: the caller decides on the driver from
            // it without a /list of its own.
            ListDrives();
            break;
        case CommandKind::List:
            ListDrives();
            break;
        case CommandKind::Help:
            WriteOut(UsageLine);
            break;
    }
    return ToolOk;
}

}  // namespace

}  // namespace filedisk

int wmain(int argc, wchar_t** argv) {
    win32::LoadLibrariesFromSystemFolderOnly();
    std::vector<std::wstring> args(argv + 1, argv + argc);
    filedisk::trace::At("start");
    // At the end whichever way it ends.
    struct End {
        ~End() { filedisk::trace::At("end"); }
    } end;
    try {
        return filedisk::Run(args);
    } catch (const filedisk::ToolError& error) {
        filedisk::WriteErr(L"filedisk: " + error.message);
        return error.exitCode;
    } catch (const std::exception& error) {
        filedisk::WriteErr(L"filedisk: unexpected error: " + filedisk::wine::FromUtf8(error.what()));
        return filedisk::ToolFailed;
    }
}
