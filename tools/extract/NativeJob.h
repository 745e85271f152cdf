#pragma once
// The Linux command's own job: an image's whole tree (or parts of it) and
// its El Torito boot images written into a folder, with no Wine and no
// mount. The tree is ImageTree's, read for a Linux folder (names as the
// image has them, symbolic links with their targets); the boot images are
// BootExtract's, from the same core.
//
// Nothing is written outside the destination: every step below it is opened
// by one name at a time without following a link, a link in the way is
// replaced, and the image's links are made only once every file and folder
// is written.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace nativejob {

enum Exit : int {
    ExitOk = 0,
    ExitRefused = 1,     // the command line, or an --only path the image does not hold
    ExitRunFailed = 2,   // the image has no tree that can be read
    ExitIncomplete = 4,  // not every file, folder, link or boot image arrived whole
};

struct Options {
    std::string image;
    std::string destination;  // a folder; a link that names it is followed, once
    bool tree = true;
    bool bootImages = true;
    std::vector<std::string> only;  // paths in the image; empty: the whole tree
    // Folders the command made for this run, the destination first and then
    // each missing parent above it: the run gives the destination the root's
    // mode and times, and removes them again when nothing arrived.
    int madeLevels = 0;
    int threads = 0;               // 0: as many as suit the machine
    bool progress = false;         // a progress line on err (a terminal)
    bool verbose = false;          // each path on out as it is written
    bool copyRange = true;         // the file system's own copy from the image where it shares blocks
    bool alwaysCopyRange = false;  // that copy wherever the kernel takes it (the tests)
    std::uint32_t umask = 022;
    int fileDelayMs = 0;  // the tests' pause after each file, so that a stop meets a run under way
    // Set by a signal handler: the run stops, gives what arrived its modes
    // and times, and says what is there.
    const std::atomic<int>* stop = nullptr;
};

// The exit code; err gets what did not arrive, and why.
int Run(const Options& options, std::ostream& out, std::ostream& err);

// One line per entry, as bsdtar -tv lists an archive: type and mode, size,
// time, path (and a link's target); damaged entries marked.
int List(const std::string& image, const std::vector<std::string>& only, std::ostream& out, std::ostream& err);

// Sizes as the program writes them: "N bytes" below 1 KB, else KB, MB or GB
// of 1,024 with one decimal, thousands separated.
std::string SizeText(std::uint64_t bytes);
std::string WithThousands(std::uint64_t n);
// "m:ss", or "h:mm:ss" from an hour on.
std::string TimeText(double seconds);
// The progress line's text; the time left follows whichever of files and
// bytes has more of its way to go at its own rate.
std::string ProgressText(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t bytesDone,
                         std::uint64_t bytesTotal, double filesPerSecond, double bytesPerSecond);

}  // namespace nativejob
