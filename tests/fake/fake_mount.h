#pragma once
// The FileDisk control tool and BootExtract as the fake file system sees them,
// run through the fake processes: a mount puts a drive holding the image's tree
// on the fake file system, an unmount takes it away, BootExtract writes a boot
// image into the current folder. A tool whose file is not in ProgramFolder
// cannot be started.
#include <string>
#include <vector>

namespace fake {

struct ToolsState {
    bool mountFails = false;                               // the control tool refuses every mount
    std::vector<std::wstring> imageTree{L"README.TXT", L"DOCS\\A.TXT"};  // what a mount shows
    std::vector<std::wstring> commands;                    // every command line started, in order
};
ToolsState& Tools();

// Installs the simulation on the fake processes; call after fake::ResetAll().
void SimulateTools();

}  // namespace fake
