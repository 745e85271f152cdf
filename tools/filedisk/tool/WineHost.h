#pragma once
// The few things of the unix host that a Windows program under Wine can
// reach: its file names, its files and its programs.
#include <string>
#include <vector>

namespace filedisk::wine {

bool Detected();

// The unix name (UTF-8) of a Windows path; fails when Wine has none for it.
std::string UnixName(const std::wstring& windowsPath);
// The Windows name of a unix path, for the Windows file functions.
std::wstring DosName(const std::string& unixPath);

std::wstring FromUtf8(const std::string& text);

bool UnixPathExists(const std::string& unixPath);
// The whole of a unix file, read as Windows reads files; "" when unreadable.
std::string ReadUnixFile(const std::string& unixPath);

// The first of the usual program folders that holds name; "" when none does.
std::string FindUnixProgram(const std::string& name);

// Starts a unix program with no input and its output thrown away; its error
// output goes to the unix file errorLog, or away too when that is "". Wine
// gives no handle for the program, so only its effects tell when it has done
// its work.
void StartUnixProgram(const std::vector<std::string>& argv, const std::string& errorLog = {});

// The first line of a unix file, "" when there is none.
std::string FirstLine(const std::string& unixPath);
void DeleteUnixFile(const std::string& unixPath);

}  // namespace filedisk::wine
