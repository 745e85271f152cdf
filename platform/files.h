#pragma once
// Writing and deleting files, and the process's current folder.
// Each raises AppError with the system's error number and description on failure.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

void RemoveFile(const std::wstring& path);

// Creates the file if it is missing and writes the bytes at its start in a single
// write; a longer file is cut after them, so it holds exactly these bytes.
void WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes);

void SetCurrentFolder(const std::wstring& path);
std::wstring CurrentFolder();

}  // namespace platform
