// kavrolt-imageinfo: what the Linux kavrolt command learns of an image
// around kavrolt.exe's run, from the same code as the control tool's image
// check and the image server's tree.
//
//   kavrolt-imageinfo check IMAGE   why the image cannot be mounted, one line
//                                   ("is not a CD/DVD image ..."); nothing when it can
//   kavrolt-imageinfo list IMAGE    the served tree, one record per folder and
//                                   file, each ended by a NUL:
//                                   <d|f> <mode octal|-> <size> <mtime> <atime> <path>
//                                   paths of served names, relative, "." the root
//
// Exit codes: 0 done, 1 the image cannot be read (one line on standard error),
// 2 bad use.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ImageTree.h"
#include "tools/filedisk/common/IsoImage.h"

namespace {

int Fail(const std::string& line) {
    std::fprintf(stderr, "kavrolt-imageinfo: %s\n", line.c_str());
    return 1;
}

int Check(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(std::string(path) + ": " + std::strerror(errno));
    off_t size = lseek(fd, 0, SEEK_END);
    auto readSector = [fd](std::uint32_t sector, unsigned char* buffer) {
        off_t at = static_cast<off_t>(sector) * filedisk::SectorSize;
        return pread(fd, buffer, filedisk::SectorSize, at) == static_cast<ssize_t>(filedisk::SectorSize);
    };
    std::wstring problem = filedisk::ImageProblem(size > 0 ? static_cast<std::uint64_t>(size) : 0, readSector);
    close(fd);
    // The reasons are plain ASCII.
    std::string line(problem.begin(), problem.end());
    if (!line.empty()) std::printf("%s\n", line.c_str());
    return 0;
}

void ListBelow(const isofs::ImageTree& tree, std::uint32_t index, const std::string& path, bool withModes,
               std::string& out) {
    const isofs::Node& node = tree.At(index);
    if (node.damaged) return;  // never served, so never copied
    char mode[16] = "-";
    // 0: a record the Rock Ridge tree does not hold (a UDF file outside it).
    if (withModes && node.mode != 0) std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(node.mode));
    out += node.directory ? "d " : "f ";
    out += mode;
    out += " " + std::to_string(node.size) + " " + std::to_string(node.mtime) + " " + std::to_string(node.atime) + " " +
           path;
    out += '\0';
    if (!node.directory) return;
    for (std::uint32_t child : node.children)
        ListBelow(tree, child, path == "." ? tree.At(child).name : path + "/" + tree.At(child).name, withModes, out);
}

int List(const char* path) {
    std::unique_ptr<isofs::ImageTree> tree;
    try {
        // libudfread talks on standard error about what it does not find.
        int saved = dup(STDERR_FILENO);
        int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        try {
            tree = isofs::ImageTree::Load(std::make_shared<isofs::DiskImage>(path));
        } catch (...) {
            if (saved >= 0) dup2(saved, STDERR_FILENO);
            throw;
        }
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
        }
        if (quiet >= 0) close(quiet);
    } catch (const std::exception& e) {
        return Fail(std::string(path) + ": " + e.what());
    }
    const bool withModes = tree->Kind() == isofs::TreeKind::RockRidge ||
                           (tree->Kind() == isofs::TreeKind::Udf && tree->At(isofs::ImageTree::kRoot).mode != 0);
    std::string out;
    ListBelow(*tree, isofs::ImageTree::kRoot, ".", withModes, out);
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "check") == 0) return Check(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "list") == 0) return List(argv[2]);
    std::fprintf(stderr, "usage: kavrolt-imageinfo check|list IMAGE\n");
    return 2;
}
