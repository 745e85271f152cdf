#pragma once
// The extractor's run, from the drive argument to the written files, over an
// abstract medium and output folder so that it runs the same on any platform.
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "ElTorito.h"

namespace eltorito {

enum ExitCode : int {
    ExitOk = 0,     // every boot image written whole; also a medium with no boot record
    ExitUsage = 1,  // the command line is not one drive
    // The medium could not be read, or an entry was skipped or could not be
    // written whole; every other image still is.
    ExitFailed = 2,
};

extern const char kUsage[];

// The drive of "E:" or "e:" as "E:"; empty for anything else.
std::string ParseDrive(const std::string& argument);

// Where the images go. A file is written under a temporary name and only put
// in place once it is whole.
class OutputFolder {
public:
    virtual ~OutputFolder() = default;
    virtual void Create(const std::string& name) = 0;
    virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
    // Renames the finished file to its name, replacing an older file of that name.
    virtual void Commit() = 0;
    // Removes the unfinished file.
    virtual void Discard() noexcept = 0;
};

// The name a file has while it is being written.
std::string TemporaryName(const std::string& name);

// The name a boot image is written under, next to the copy of the medium's
// tree: its own name, unless an entry of the medium's root (rootNames) takes
// it; then the first of "<name> (2).img", "<name> (3).img", ... that none
// takes. Names are compared without regard to ASCII case, as Windows does.
std::string FreeBootImageName(const std::string& name, const std::vector<std::string>& rootNames);

// Writes every boot image of the medium into the folder, each under its free
// name among rootNames (the names of the medium's root). Each written file
// is reported on out, each failure on err, one line each starting with
// "BootExtract: " and the drive; a catalog that could not be read to its end
// gets one more line on err after the images.
int ExtractBootImages(SectorSource& medium, OutputFolder& folder, const std::string& drive, std::ostream& out,
                      std::ostream& err, const std::vector<std::string>& rootNames = {});

}  // namespace eltorito
