#pragma once
// Copying a whole tree through the shell's own file operation.
#include <functional>
#include <string>

#include "platform/window.h"
#include "src/modVerify.h"

namespace modCopy {

// Copies everything that source matches (each folder with all below it) into
// destination, with the shell's progress dialog and messages owned by owner.
// Returns when the shell has finished, with the shell's result (0, or the code
// of what failed), which modVerify::AfterCopy names as the cause.
std::int32_t CopyTree(platform::WindowHandle owner, const std::wstring& source, const std::wstring& destination);

// Takes the check's look at the mounted drive and the destination
// (modVerify::BeforeCopy) and copies the drive's tree (CopyTree of drive\*.*)
// off the window's thread, so the windows go on answering; returns the check
// for modVerify::AfterCopy. An empty root is not handed to the shell, whose
// copy of nothing may say so in a box. Where the shell shows no progress of its own and windows
// can be seen, a progress window owned by owner shows the files and
// bytes arrived of the tree's total, the rate and the time left. Its Cancel,
// or StopCopy, runs stop, which makes the copy end early (the caller unmounts
// the drive).
modVerify::CopyCheck CopyDriveShowingProgress(platform::WindowHandle owner, const std::wstring& drive,
                                              const std::wstring& destination, const std::function<void()>& stop);

// While CopyDriveShowingProgress runs: whether it does, and asking it to stop.
bool CopyRunning();
void StopCopy();
// Whether the last copy was stopped (its drive unmounted) before it ended.
bool CopyStopped();

// The progress window's line of figures, as "1,234 of 6,060 files, 45.3 MB of
// 124.4 MB, 12.3 MB/s, 0:07 left"; the rate and the time left only when the
// rate (bytes a second) is known.
std::wstring ProgressFigures(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t bytesDone,
                             std::uint64_t bytesTotal, double rate);

}  // namespace modCopy
