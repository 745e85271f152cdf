#pragma once
// The FileDisk control tool and BootExtract as the fake file system sees them,
// run through the fake processes: a mount puts a drive holding the image's tree
// on the fake file system, an unmount takes it away, BootExtract writes a boot
// image into the current folder. A tool whose file is not in ProgramFolder
// cannot be started.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fake {

struct ToolsState {
    bool mountFails = false;   // the control tool refuses every mount
    bool mountDenied = false;  // Windows refuses the tool's mount for want of rights (exit code 4)
    bool umountFails = false;  // every unmount ends with code 2, printing nothing
    // The control tool refuses the image itself, with exit code 3 and this line.
    std::wstring imageRefusal;
    std::vector<std::wstring> imageTree{L"README.TXT", L"DOCS\\A.TXT"};  // what a mount shows
    std::vector<std::wstring> commands;                                  // every command line started, in order, but:
    int listings = 0;                                                    // the "/list" queries of the driver's table
    std::vector<std::wstring> otherMounts;                               // other runs' drives in the driver's table
    std::vector<std::wstring> mounted;                                   // the drives our mounts added to the table
    std::map<std::wstring, std::wstring> images;                         // the image our mount put on each of them
    std::uint32_t bootExtractExit = 0;                                   // BootExtract's exit code
    std::wstring bootExtractError;                                       // and its line on standard error
    // The driver's table is reachable only while the service runs, as with the real tool.
    bool listNeedsRunningService = true;
    // A mount that prints no table after it, as when its look at the table failed.
    bool mountPrintsNoTable = false;
};
ToolsState& Tools();

// What the tool prints of the driver's table, after a /mount or /umount and for
// /list; on 64-bit Windows, of the images that Windows has attached behind letters.
std::wstring TableLines();

// Installs the simulation on the fake processes; call after fake::ResetAll().
void SimulateTools();

}  // namespace fake
