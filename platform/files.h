#pragma once
// Writing and deleting files, and the process's current folder.
// Each raises AppError with the system's error number and description on failure.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/owned_handle.h"

namespace platform {

void RemoveFile(const std::wstring& path);

// RemoveFile, except that a file that another program uses (held open, or a
// running program or loaded driver: a sharing violation, or access denied to
// a file that is not read-only) is left in place: false then. A read-only
// file loses its read-only attribute and goes.
bool RemoveFileUnlessInUse(const std::wstring& path);

// The file's whole content, or nothing when it cannot be read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const std::wstring& path);

// True when path names an existing folder (not a file).
bool IsExistingFolder(const std::wstring& path);

// A file held open for reading, shared for reading only: while it is held, no
// program can write, replace or delete it. 0 when it cannot be opened.
using FileHoldValue = std::uintptr_t;
void ReleaseFileHold(FileHoldValue hold);
using FileHold = OwnedHandle<FileHoldValue, ReleaseFileHold>;
FileHoldValue HoldFile(const std::wstring& path);

// Creates the file if it is missing and writes the bytes at its start in a single
// write; a longer file is cut after them, so it holds exactly these bytes.
void WriteWholeFile(const std::wstring& path, const std::vector<std::uint8_t>& bytes);

void SetCurrentFolder(const std::wstring& path);
std::wstring CurrentFolder();

}  // namespace platform
