// kavrolt-isofs: serves the tree of one CD/DVD image read-only through FUSE.
//
//   kavrolt-isofs [--fsname NAME] [--label-file FILE] [--foreground] IMAGE MOUNT-POINT
//
// The tree is read whole before the mount; an image that cannot be served
// ends the program with one line on standard error, before it mounts. The
// mount point is made when missing and removed when the server ends. The
// label file receives the image's volume label before the mount appears.
#define FUSE_USE_VERSION 35
#include <fuse.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ImageTree.h"

namespace {

const isofs::ImageTree* tree = nullptr;
const isofs::DiskImage* image = nullptr;

// The image's own bytes, never listed, under a name no served entry can have
// (a device name always gets a leading '_'). Wine's drive device points here,
// so that its mount manager reads the volume's label from the image.
constexpr char kRawImagePath[] = "/kavrolt:image";

bool IsRawImage(const char* path) { return path && std::strcmp(path, kRawImagePath) == 0; }

constexpr double kForever = 365.0 * 24 * 3600;  // the image does not change while it is served

void Fill(std::uint32_t index, struct stat* st) {
    const isofs::Node& node = tree->At(index);
    std::memset(st, 0, sizeof *st);
    st->st_ino = index + 1;
    st->st_mode = node.directory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st->st_nlink = node.directory ? 2 : 1;
    st->st_size = static_cast<off_t>(node.size);
    st->st_blksize = isofs::kBlockSize;
    st->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtim.tv_sec = node.mtime;
    st->st_atim.tv_sec = node.atime;
    st->st_ctim.tv_sec = node.ctime;
}

// The node of an open file (its handle) or of a path. A handle is ours only
// where open() or opendir() made it: getattr() may see the kernel's own.
std::int64_t NodeOf(const char* path, const fuse_file_info* fi) {
    if (fi && fi->fh != 0 && fi->fh <= tree->NodeCount()) return static_cast<std::int64_t>(fi->fh - 1);
    return path ? tree->Find(path) : -1;
}

constexpr unsigned kMaxRead = 1u << 20;

// Whether the kernel opens files by itself when open() says ENOSYS: one
// message less per file, and no release either.
bool kernelOpens = false;

void* Init(fuse_conn_info* connection, fuse_config* config) {
    connection->max_read = kMaxRead;
    kernelOpens = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
    config->kernel_cache = 1;
    config->entry_timeout = kForever;
    config->attr_timeout = kForever;
    config->negative_timeout = kForever;
    config->use_ino = 1;
    return nullptr;
}

void FillRawImage(struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_ino = tree->NodeCount() + 1;
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(image->Size());
    st->st_blksize = isofs::kBlockSize;
    st->st_blocks = static_cast<blkcnt_t>((image->Size() + 511) / 512);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = image->ModifiedTime();
}

int ReadRawImage(char* buffer, size_t size, off_t offset) {
    if (offset < 0) return -EINVAL;
    std::uint64_t at = static_cast<std::uint64_t>(offset);
    if (at >= image->Size()) return 0;
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, image->Size() - at));
    return image->ReadAt(at, buffer, count) ? static_cast<int>(count) : -EIO;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    if (IsRawImage(path)) {
        FillRawImage(st);
        return 0;
    }
    std::int64_t node = path ? tree->Find(path) : -1;
    if (node < 0) return -ENOENT;
    Fill(static_cast<std::uint32_t>(node), st);
    return 0;
}

int OpenDir(const char* path, fuse_file_info* fi) {
    std::int64_t node = tree->Find(path);
    if (node < 0) return -ENOENT;
    const isofs::Node& dir = tree->At(static_cast<std::uint32_t>(node));
    if (!dir.directory) return -ENOTDIR;
    if (dir.damaged) return -EIO;
    fi->fh = static_cast<std::uint64_t>(node) + 1;
    fi->keep_cache = 1;
    fi->cache_readdir = 1;
    return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags flags) {
    std::uint32_t index = static_cast<std::uint32_t>(fi->fh - 1);
    const isofs::Node& dir = tree->At(index);
    if (dir.damaged) return -EIO;
    auto plus = static_cast<fuse_fill_dir_flags>(flags & FUSE_READDIR_PLUS ? FUSE_FILL_DIR_PLUS : 0);
    struct stat st;
    Fill(index, &st);
    fill(buffer, ".", &st, 0, plus);
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (std::uint32_t child : dir.children) {
        Fill(child, &st);
        if (fill(buffer, tree->At(child).name.c_str(), &st, 0, plus) != 0) return -ENOMEM;
    }
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    if (IsRawImage(path)) {
        if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
        return kernelOpens ? -ENOSYS : 0;
    }
    std::int64_t node = tree->Find(path);
    if (node < 0) return -ENOENT;
    const isofs::Node& file = tree->At(static_cast<std::uint32_t>(node));
    if (file.directory) return -EISDIR;
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    if (file.damaged) return -EIO;
    if (kernelOpens) return -ENOSYS;
    fi->fh = static_cast<std::uint64_t>(node) + 1;
    fi->keep_cache = 1;
    return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (IsRawImage(path)) return ReadRawImage(buffer, size, offset);
    std::int64_t node = NodeOf(path, fi);
    if (node < 0) return -ENOENT;
    if (offset < 0) return -EINVAL;
    std::int64_t got = tree->Read(static_cast<std::uint32_t>(node), buffer, size, static_cast<std::uint64_t>(offset));
    return got < 0 ? -EIO : static_cast<int>(got);
}

int StatFs(const char*, struct statvfs* st) {
    std::memset(st, 0, sizeof *st);
    st->f_bsize = isofs::kBlockSize;
    st->f_frsize = isofs::kBlockSize;
    st->f_blocks = image->Size() / isofs::kBlockSize;
    st->f_files = tree->NodeCount();
    st->f_namemax = 255;
    st->f_flag = ST_RDONLY;
    return 0;
}

struct Arguments {
    std::string fsName = "kavrolt-isofs";
    std::string labelFile;
    bool foreground = false;
    std::string image, mountPoint;
};

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "kavrolt-isofs: %s\n", message.c_str());
    std::exit(1);
}

// The server runs from / once it is in the background.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    std::vector<char> cwd(4096);
    if (!getcwd(cwd.data(), cwd.size())) Die(std::string("cannot find the current folder: ") + std::strerror(errno));
    return std::string(cwd.data()) + "/" + path;
}

Arguments Parse(int argc, char** argv) {
    Arguments args;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--fsname" || arg == "--label-file") && i + 1 < argc) {
            (arg == "--fsname" ? args.fsName : args.labelFile) = argv[++i];
        } else if (arg == "--foreground") {
            args.foreground = true;
        } else if (!arg.empty() && arg[0] == '-') {
            Die("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        Die("usage: kavrolt-isofs [--fsname NAME] [--label-file FILE] [--foreground] IMAGE MOUNT-POINT");
    // Mount options are split at commas; a name with one would smuggle in an option.
    if (args.fsName.find_first_of(",\\") != std::string::npos) Die("the file-system name may hold no comma");
    args.image = Absolute(positional[0]);
    args.mountPoint = Absolute(positional[1]);
    if (!args.labelFile.empty()) args.labelFile = Absolute(args.labelFile);
    return args;
}

bool IsEmptyFolder(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (!dir) return false;
    bool empty = true;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    closedir(dir);
    return empty;
}

// Some damaged trees keep libisofs reading for minutes; the control tool
// gives up on a mount after 10 s, so the server gives up first, with a reason.
constexpr unsigned kLoadSeconds = 8;
int loadReasonFd = STDERR_FILENO;
std::string loadTimeoutLine;

extern "C" void LoadTookTooLong(int) {
    ssize_t written = write(loadReasonFd, loadTimeoutLine.data(), loadTimeoutLine.size());
    _exit(written >= 0 ? 1 : 2);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args = Parse(argc, argv);
    std::shared_ptr<isofs::DiskImage> disk;
    std::unique_ptr<isofs::ImageTree> loaded;
    try {
        disk = std::make_shared<isofs::DiskImage>(args.image);
        // libudfread tells its own error output what it does not find; the
        // first line there is ours, the reason for a mount that fails.
        int savedError = dup(STDERR_FILENO);
        int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        loadReasonFd = savedError >= 0 ? savedError : STDERR_FILENO;
        loadTimeoutLine = "kavrolt-isofs: " + args.image + ": its tree could not be read within " +
                          std::to_string(kLoadSeconds) + " seconds\n";
        signal(SIGALRM, LoadTookTooLong);
        alarm(kLoadSeconds);
        try {
            loaded = isofs::ImageTree::Load(disk);
        } catch (...) {
            alarm(0);
            if (savedError >= 0) dup2(savedError, STDERR_FILENO);
            throw;
        }
        alarm(0);
        signal(SIGALRM, SIG_DFL);
        if (savedError >= 0) {
            dup2(savedError, STDERR_FILENO);
            close(savedError);
        }
        if (quiet >= 0) close(quiet);
    } catch (const std::exception& e) {
        Die(args.image + ": " + e.what());
    }
    tree = loaded.get();
    image = disk.get();

    if (mkdir(args.mountPoint.c_str(), 0700) != 0 && errno != EEXIST)
        Die("cannot make the mount point " + args.mountPoint + ": " + std::strerror(errno));
    // Files under the mount point would be hidden while it is mounted, and look lost.
    if (!IsEmptyFolder(args.mountPoint)) Die("the mount point " + args.mountPoint + " is not an empty folder");
    if (!args.labelFile.empty()) {
        std::ofstream label(args.labelFile, std::ios::binary | std::ios::trunc);
        label << tree->Label();
        if (!label) {
            rmdir(args.mountPoint.c_str());
            Die("cannot write the label file " + args.labelFile);
        }
    }

    fuse_operations operations{};
    operations.init = Init;
    operations.getattr = GetAttr;
    operations.opendir = OpenDir;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.read = Read;
    operations.statfs = StatFs;

    std::string options = "ro,default_permissions,fsname=" + args.fsName + ",subtype=kavrolt-isofs,max_read=" +
                          std::to_string(kMaxRead) + ",max_threads=16";
    std::vector<std::string> fuseArgs{argv[0], args.mountPoint, "-o", options};
    if (args.foreground) fuseArgs.push_back("-f");
    std::vector<char*> fuseArgv;
    for (std::string& arg : fuseArgs) fuseArgv.push_back(arg.data());
    int result = fuse_main(static_cast<int>(fuseArgv.size()), fuseArgv.data(), &operations, nullptr);

    // Gone with the server: the mount point and the label.
    rmdir(args.mountPoint.c_str());
    if (!args.labelFile.empty()) unlink(args.labelFile.c_str());
    return result;
}
