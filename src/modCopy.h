#pragma once
// Copying a whole tree through the shell's own file operation.
#include <string>

namespace modCopy {

// Copies everything that source matches (each folder with all below it) into
// destination, with the shell's progress dialog owned by the main window.
// Returns when the shell has finished; its outcome shows only in the shell's own messages.
void CopyTree(const std::wstring& source, const std::wstring& destination);

}  // namespace modCopy
