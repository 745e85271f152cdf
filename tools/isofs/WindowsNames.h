#pragma once
// Names that Windows can create, unique in their folder. Portable.
//
// A name that Windows can hold is never changed. Otherwise:
//  - the characters < > : " / \ | ? * and control characters become _
//    (so do bytes that are not UTF-8);
//  - a trailing dot or blank becomes _;
//  - a device name (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, any case, with
//    or without an extension) gets a leading _.
// Of names that then differ only in case, the first in directory order stays
// (a name that fits as it stands before one that was made fit) and the
// others get " (2)", " (3)", ... before the extension.
#include <string>
#include <vector>

namespace isofs {

// One name (UTF-8), made fit for Windows.
std::string WindowsName(const std::string& name);

// The names of one folder, in directory order, made fit and unique.
std::vector<std::string> WindowsFolderNames(const std::vector<std::string>& names);

// The key under which Windows finds a name: its case folded.
std::string CaseKey(const std::string& name);

}  // namespace isofs
