/*
 * Plans the boot images of a medium, copies each sound one into the output folder and turns the
 * outcome into an exit code. ExtractBootImages drives it: the plan comes first, then each image
 * gets a name that is free in the medium's root and goes through Create, Write and Commit, or
 * Discard on failure. An Error in one image is reported and the loop goes on, while one during
 * planning ends the run at once.
 */
#include "Extract.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <vector>

namespace eltorito {

const char kUsage[] = "usage: BootExtract <drive>  (a drive letter and a colon, such as E:)";

namespace {

// 64 KiB per read, which bounds the buffer however large the image is.
constexpr std::uint32_t kChunkSectors = 32;

// Create stays outside the try, so Discard is not called when it throws. After that, any
// exception, one from Commit included, discards the file and goes on to the caller.
void WriteImage(SectorSource& medium, OutputFolder& folder, const BootImage& image) {
    folder.Create(image.fileName);
    try {
        std::vector<std::uint8_t> buffer(kChunkSectors * kSectorSize);
        std::uint64_t sectors = image.size / kSectorSize;
        std::uint32_t lba = image.entry.lba;
        while (sectors > 0) {
            // An image of 70 sectors is copied as 32, 32 and 6.
            std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, kChunkSectors));
            medium.Read(lba, count, buffer.data());
            folder.Write(buffer.data(), std::size_t{count} * kSectorSize);
            lba += count;
            sectors -= count;
        }
        folder.Commit();
    } catch (...) {
        folder.Discard();
        throw;
    }
}

}  // namespace

std::string ParseDrive(const std::string& argument) {
    if (argument.size() != 2 || argument[1] != ':') return "";
    unsigned char letter = static_cast<unsigned char>(argument[0]);
    // The range check keeps out letters that a locale may add above ASCII.
    if (letter > 0x7F || !std::isalpha(letter)) return "";
    return std::string(1, static_cast<char>(std::toupper(letter))) + ":";
}

std::string TemporaryName(const std::string& name) { return name + ".part"; }

namespace {

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string FreeBootImageName(const std::string& name, const std::vector<std::string>& rootNames) {
    auto taken = [&rootNames](const std::string& candidate) {
        return std::any_of(rootNames.begin(), rootNames.end(),
                           [&candidate](const std::string& root) { return SameName(root, candidate); });
    };
    if (!taken(name)) return name;
    const std::size_t dot = name.rfind('.');
    // Without a dot, rfind gives npos, so the stem is the whole name. If "a.img" is taken, the
    // first candidate is "a (2).img".
    const std::string stem = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot);
    for (std::size_t n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!taken(candidate)) return candidate;
    }
}

int ExtractBootImages(SectorSource& medium, OutputFolder& folder, const std::string& drive, std::ostream& out,
                      std::ostream& err, const std::vector<std::string>& rootNames) {
    const std::string prefix = "BootExtract: " + drive + " ";
    BootPlan plan;
    try {
        plan = PlanBootImages(medium);
    } catch (const Error& e) {
        err << prefix << e.what() << "\n";
        return ExitFailed;
    }
    if (!plan.hasBootRecord) {
        // Not bootable is no failure: there is simply nothing to write.
        err << prefix << "the medium has no El Torito boot record\n";
        return ExitOk;
    }
    int result = ExitOk;
    for (BootImage& image : plan.images) {
        // Renamed before the problem is looked at, so a failure line shows the same name a success
        // would.
        image.fileName = FreeBootImageName(image.fileName, rootNames);
        std::string problem = image.problem;
        if (problem.empty()) {
            try {
                // Only Error is held to this image; any other exception ends the run.
                WriteImage(medium, folder, image);
            } catch (const Error& e) {
                problem = e.what();
            }
        }
        if (problem.empty()) {
            out << image.fileName << ": " << image.size << " bytes from sector " << image.entry.lba << "\n";
        } else {
            err << prefix << image.fileName << " not written: " << problem << "\n";
            result = ExitFailed;
        }
    }
    if (!plan.catalogFault.empty()) {
        err << prefix << plan.catalogFault << "; the rest of the catalog is skipped\n";
        result = ExitFailed;
    }
    return result;
}

}  // namespace eltorito
