// BootExtract <drive>: writes the El Torito boot images of the CD in <drive>
// into the current folder.
#include <windows.h>
#include <winioctl.h>

#include <iostream>
#include <string>
#include <vector>

#include "../../platform/win32/systemdlls.h"
#include "ElTorito.h"
#include "Extract.h"

namespace {

using eltorito::Error;

// Turns a Win32 error code into one line of text. Code 5, for example, gives "Access is denied.
// (error 5)" on an English system; a code without a system text gives "system error" and the
// number.
std::string SystemMessage(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores the address of its own buffer in text, hence the
    // cast of a char** to char*; LocalFree releases it. IGNORE_INSERTS leaves placeholders such as
    // %1 alone, since no arguments are passed for them.
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length != 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    if (message.empty()) message = "system error";
    return message + " (error " + std::to_string(code) + ")";
}

// Copies char by char without a code page, so the text must be plain ASCII.
std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Sole owner of a file or device handle. INVALID_HANDLE_VALUE is the empty state because
// CreateFileW returns it on failure. Copying is deleted, as two owners would close the same handle
// twice.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    void Close() {
        if (valid()) CloseHandle(handle_);
        // Marks the handle as gone, so that a second Close, or the destructor after it, does
        // nothing.
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

// A buffer on a page boundary: raw reads of a device need sector-aligned memory.
class AlignedBuffer {
public:
    explicit AlignedBuffer(SIZE_T size)
        : data_(static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))),
          size_(size) {
        // A constructor that throws gets no destructor call, so VirtualFree never sees this null
        // pointer.
        if (data_ == nullptr) throw Error("out of memory");
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    // MEM_RELEASE demands a size of 0 and frees the whole reservation.
    ~AlignedBuffer() { VirtualFree(data_, 0, MEM_RELEASE); }
    std::uint8_t* data() const { return data_; }
    SIZE_T size() const { return size_; }

private:
    std::uint8_t* data_;
    SIZE_T size_;
};

// Reads sectors through a drive handle that it borrows: the handle must stay open as long as this
// object is used. Data passes through the aligned buffer, so the caller's memory needs no
// alignment.
class DriveSource : public eltorito::SectorSource {
public:
    explicit DriveSource(HANDLE drive) : drive_(drive), buffer_(kBufferSectors * eltorito::kSectorSize) {}

    void Read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
        // Splits the request into pieces that fit the buffer: 70 sectors are read as 32, 32 and 6.
        // A count of 0 reads nothing.
        while (count > 0) {
            std::uint32_t now = count < kBufferSectors ? count : kBufferSectors;
            ReadAligned(lba, now);
            CopyMemory(out, buffer_.data(), std::size_t{now} * eltorito::kSectorSize);
            out += std::size_t{now} * eltorito::kSectorSize;
            lba += now;
            count -= now;
        }
    }

    // Asks the device for its length, then falls back to the file size. Returns 0 when neither is
    // known; an incomplete last sector is not counted.
    std::uint32_t SectorCount() override {
        GET_LENGTH_INFORMATION info{};
        DWORD returned = 0;
        LARGE_INTEGER length{};
        if (DeviceIoControl(drive_, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info, &returned, nullptr))
            length = info.Length;
        else if (!GetFileSizeEx(drive_, &length))
            return 0;
        long long sectors = length.QuadPart / eltorito::kSectorSize;
        // Caps the count at the largest 32-bit value, where a plain cast would wrap to a small
        // number.
        return sectors > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sectors);
    }

private:
    static constexpr std::uint32_t kBufferSectors = 32;

    // Fills the start of buffer_; count must not exceed kBufferSectors.
    void ReadAligned(std::uint32_t lba, std::uint32_t count) {
        LARGE_INTEGER offset;
        // Widened before multiplying: with 2048-byte sectors, the offset of sector 2097152 is 4
        // GiB and no longer fits 32 bits.
        offset.QuadPart = static_cast<LONGLONG>(lba) * eltorito::kSectorSize;
        DWORD wanted = count * eltorito::kSectorSize;
        DWORD got = 0;
        if (!SetFilePointerEx(drive_, offset, nullptr, FILE_BEGIN) ||
            !ReadFile(drive_, buffer_.data(), wanted, &got, nullptr)) {
            // Taken before the message is built, because calls made meanwhile can replace the
            // thread's last error.
            DWORD code = GetLastError();
            throw Error("cannot read sector " + std::to_string(lba) + ": " + SystemMessage(code));
        }
        // ReadFile also succeeds with fewer bytes at the end of the data. If 20480 bytes arrive
        // from sector 100 on, ten sectors were read and the message names sector 110.
        if (got != wanted)
            throw Error("cannot read sector " + std::to_string(lba + got / eltorito::kSectorSize) +
                        ": the medium ends there");
    }

    HANDLE drive_;
    AlignedBuffer buffer_;
};

// Writes one file at a time: Create, then Write as often as needed, then Commit. The data stays
// under a temporary name until Commit, so an older file of the final name survives a failure. A
// non-empty temporary_ means there is an unfinished file to delete.
class CurrentFolder : public eltorito::OutputFolder {
public:
    ~CurrentFolder() override { Discard(); }

    void Create(const std::string& name) override {
        name_ = Widen(name);
        temporary_ = Widen(eltorito::TemporaryName(name));
        // CREATE_ALWAYS empties a temporary file left from an earlier run; share mode 0 keeps
        // other programs out while it is written.
        file_.Reset(
            CreateFileW(temporary_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_.valid()) {
            DWORD code = GetLastError();
            // Nothing was created, so Discard must not delete whatever holds that name.
            temporary_.clear();
            throw Error("cannot create " + eltorito::TemporaryName(name) + ": " + SystemMessage(code));
        }
    }

    void Write(const std::uint8_t* data, std::size_t size) override {
        DWORD written = 0;
        if (!WriteFile(file_.get(), data, static_cast<DWORD>(size), &written, nullptr) || written != size) {
            DWORD code = GetLastError();
            throw Error("cannot write the file: " + SystemMessage(code));
        }
    }

    void Commit() override {
        // The file was opened without sharing, so it has to be closed before it can be renamed.
        file_.Close();
        // If the move fails, temporary_ stays set and Discard still removes the file.
        if (!MoveFileExW(temporary_.c_str(), name_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            DWORD code = GetLastError();
            throw Error("cannot put the file in place: " + SystemMessage(code));
        }
        temporary_.clear();
    }

    void Discard() noexcept override {
        file_.Close();
        if (!temporary_.empty()) DeleteFileW(temporary_.c_str());
        temporary_.clear();
    }

private:
    Handle file_;
    std::wstring name_;
    std::wstring temporary_;
};

// Each UTF-16 unit outside ASCII becomes '?'. Windows file names cannot contain that character, so
// a replaced name never equals a real one.
std::string Narrow(const wchar_t* text) {
    std::string narrow;
    for (; *text != 0; ++text) narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
    return narrow;
}

// The names in the drive's root: the copy of the tree brings them next to the images.
std::vector<std::string> RootNames(const std::string& drive) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    // The backslash matters: "E:\*" lists the root, while "E:*" would list the current folder of
    // that drive. A root that cannot be listed counts as having no names.
    HANDLE find = FindFirstFileW((Widen(drive) + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(Narrow(entry.cFileName));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

int Run(int argc, wchar_t** argv) {
    std::string drive = argc == 2 ? eltorito::ParseDrive(Narrow(argv[1])) : std::string();
    if (drive.empty()) {
        std::cerr << eltorito::kUsage << "\n";
        return eltorito::ExitUsage;
    }
    // The form \\.\E: opens the volume itself, for reading raw sectors, and not a folder on it.
    std::wstring device = L"\\\\.\\" + Widen(drive);
    Handle handle(CreateFileW(device.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid()) {
        std::string reason = SystemMessage(GetLastError());
        std::cerr << "BootExtract: " << drive << " cannot open the drive: " << reason << "\n";
        return eltorito::ExitFailed;
    }
    // Declared after handle and so destroyed before it, which keeps the borrowed handle open for
    // the whole life of medium.
    DriveSource medium(handle.get());
    CurrentFolder folder;
    return eltorito::ExtractBootImages(medium, folder, drive, std::cout, std::cerr, RootNames(drive));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    win32::LoadLibrariesFromSystemFolderOnly();
    // A drive without a medium must fail the read, not ask the user for a disc.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "BootExtract: " << e.what() << "\n";
        return eltorito::ExitFailed;
    }
}
