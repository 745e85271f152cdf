// kavrolt-isofs: serves the tree of one CD/DVD image read-only through FUSE.
//
//   kavrolt-isofs [--fsname NAME] [--label-file FILE] [--foreground] [--debug] IMAGE MOUNT-POINT
//
// --debug says on standard error why each error EIO was given (damage, and
// where in the image); it keeps the server in the foreground, as the
// background has no error output.
// The tree is read whole before the mount; an image that cannot be served
// ends the program with one line on standard error, before it mounts. The
// mount point is made when missing and removed when the server ends. The
// label file receives the image's volume label before the mount appears.
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>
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
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <string>
#include <unordered_map>
#include <vector>

#include "ImageTree.h"
#include "PagePusher.h"

namespace {

// The image's own bytes, never listed, under a name no served entry can have
// (the name rule turns ':' into '_'). Wine's drive device points here, so
// that its mount manager reads the volume's label from the image.
constexpr char kRawImageName[] = "kavrolt:image";

constexpr double kForever = 365.0 * 24 * 3600;  // the image does not change while it is served
constexpr unsigned kMaxRead = 1u << 20;
// What readers take as the best size of a read (cp sizes its buffer by it):
// large files in large pieces, fewer calls; small ones as a sector, since a
// large buffer for each small file costs more than it saves.
blksize_t PreferredIo(std::uint64_t size) { return size >= kMaxRead ? kMaxRead : isofs::kBlockSize; }
// Files of 8 MiB or more are followed 64 MiB ahead of their reader, with a
// mark of one page every 8 MiB (one short round trip for the reader there),
// in stores of 1 MiB. One thread pushes about 1.6 GB/s, four about 3.5 GB/s;
// more add nothing, as the pages of one file go in under one lock.
constexpr isofs::PushShape kFollowShape{8u << 20, 64u << 20, 8u << 20, 4096, 1u << 20, 4};
constexpr isofs::PushShape kAheadShape{8u << 20, 32u << 20, 16u << 20, 4096, 1u << 20, 1};
// A reader that starts on a file of a folder gets the files after it pushed
// too, up to these bounds; it asks again at the first file past them.
constexpr std::size_t kAheadFiles = 64;
constexpr std::uint64_t kAheadBytes = 32u << 20;
constexpr std::uint64_t kAheadOfEachFile = 4u << 20;

// Inode numbers: a node's index + 1 (the root is 1, as FUSE wants); the raw
// image comes after the last node.
fuse_ino_t InodeOf(std::uint32_t index) { return static_cast<fuse_ino_t>(index) + 1; }
std::uint32_t IndexOf(fuse_ino_t ino) { return static_cast<std::uint32_t>(ino - 1); }

// What the handlers share, handed to them through the session's user data.
struct Server {
    Server(const isofs::ImageTree& servedTree, const isofs::DiskImage& servedImage)
        : tree(servedTree), image(servedImage) {}

    fuse_ino_t RawImageInode() const { return static_cast<fuse_ino_t>(tree.NodeCount()) + 1; }
    bool IsNode(fuse_ino_t ino) const { return ino >= 1 && ino <= tree.NodeCount(); }

    const isofs::ImageTree& tree;
    const isofs::DiskImage& image;
    fuse_session* session = nullptr;
    // Whether the kernel opens files by itself when open() says ENOSYS: one
    // message less per file, and no release either.
    bool kernelOpens = false;
    // The files after the one being read, in one thread: many small pushes in
    // parallel only meet the reader's own reads. Large files, followed from
    // their first read on, in several.
    std::unique_ptr<isofs::PagePusher> aheadPusher, followPusher;
    std::mutex aheadLock;
    std::unordered_map<std::uint32_t, std::size_t> pushedUpTo;  // of a folder: the first place not pushed
    bool debug = false;
};

Server& ServerOf(fuse_req_t req) { return *static_cast<Server*>(fuse_req_userdata(req)); }

void FillFile(fuse_ino_t ino, bool directory, std::uint64_t size, std::int64_t mtime, std::int64_t atime,
              std::int64_t ctime, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_ino = ino;
    st->st_mode = directory ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st->st_nlink = directory ? 2 : 1;
    st->st_size = static_cast<off_t>(size);
    st->st_blksize = PreferredIo(size);
    st->st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
    st->st_uid = getuid();
    st->st_gid = getgid();
    st->st_mtim.tv_sec = mtime;
    st->st_atim.tv_sec = atime;
    st->st_ctim.tv_sec = ctime;
}

fuse_entry_param Entry(const Server& server, fuse_ino_t ino) {
    fuse_entry_param entry{};
    entry.ino = ino;
    entry.attr_timeout = kForever;
    entry.entry_timeout = kForever;
    if (ino == server.RawImageInode()) {
        const std::int64_t time = server.image.ModifiedTime();
        FillFile(ino, false, server.image.Size(), time, time, time, &entry.attr);
    } else {
        const isofs::Node& node = server.tree.At(IndexOf(ino));
        FillFile(ino, node.directory, node.size, node.mtime, node.atime, node.ctime, &entry.attr);
    }
    return entry;
}

// With --debug: one line on why a request got EIO.
void LogEio(const Server& server, fuse_ino_t ino, const std::string& what, const std::string& why) {
    if (!server.debug) return;
    const std::string path = server.IsNode(ino) ? server.tree.Path(IndexOf(ino)) : kRawImageName;
    std::fprintf(stderr, "kavrolt-isofs: EIO for %s%s: %s\n", path.c_str(), what.c_str(), why.c_str());
}

// What a handler asks of the node behind an inode.
enum class Want { Any, Folder, File };

// The node behind an inode, fit for what the handler wants; nullptr once the
// request has its error. The raw image is no node: the handlers that serve
// it take it first; to the others it is a file.
const isofs::Node* NodeOrReply(fuse_req_t req, fuse_ino_t ino, Want want) {
    const Server& server = ServerOf(req);
    const isofs::Node* node = server.IsNode(ino) ? &server.tree.At(IndexOf(ino)) : nullptr;
    int error = 0;
    if (!node)
        error = want == Want::Folder && ino == server.RawImageInode() ? ENOTDIR : ENOENT;
    else if (want == Want::Folder && !node->directory)
        error = ENOTDIR;
    else if (want == Want::File && node->directory)
        error = EISDIR;
    else if (want != Want::Any && node->damaged)
        error = EIO;
    if (error == 0) return node;
    if (error == EIO)
        LogEio(server, ino, "",
               node->directory ? "the folder is damaged in the image" : "the file is damaged in the image");
    fuse_reply_err(req, error);
    return nullptr;
}

void Init(void* userdata, fuse_conn_info* connection) {
    connection->max_read = kMaxRead;
    static_cast<Server*>(userdata)->kernelOpens = (connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0;
    // The image does not change while it is served: the pages stay valid.
    connection->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
    const Server& server = ServerOf(req);
    if (parent == FUSE_ROOT_ID && std::strcmp(name, kRawImageName) == 0) {
        const fuse_entry_param entry = Entry(server, server.RawImageInode());
        fuse_reply_entry(req, &entry);
        return;
    }
    const std::int64_t found = server.IsNode(parent) ? server.tree.Child(IndexOf(parent), name) : -1;
    if (found < 0) {
        // A name that is missing stays missing: the kernel need not ask again.
        fuse_entry_param none{};
        none.entry_timeout = kForever;
        fuse_reply_entry(req, &none);
        return;
    }
    const fuse_entry_param entry = Entry(server, InodeOf(static_cast<std::uint32_t>(found)));
    fuse_reply_entry(req, &entry);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
    const Server& server = ServerOf(req);
    if (ino != server.RawImageInode() && !NodeOrReply(req, ino, Want::Any)) return;
    const fuse_entry_param entry = Entry(server, ino);
    fuse_reply_attr(req, &entry.attr, kForever);
}

void OpenDir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if (!NodeOrReply(req, ino, Want::Folder)) return;
    fi->keep_cache = 1;
    fi->cache_readdir = 1;
    fuse_reply_open(req, fi);
}

// A listing is ".", ".." and the children in directory order; an entry's
// offset is its place + 1, where the next call goes on.
void List(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, bool plus) {
    const isofs::Node* dir = NodeOrReply(req, ino, Want::Folder);
    if (!dir) return;
    const Server& server = ServerOf(req);
    const std::uint32_t index = IndexOf(ino);
    std::vector<char> buffer(size);
    size_t used = 0;
    const std::size_t count = dir->children.size() + 2;
    for (std::size_t place = offset < 0 ? 0 : static_cast<std::size_t>(offset); place < count; ++place) {
        const std::uint32_t node = place == 0   ? index
                                   : place == 1 ? server.tree.Parent(index)
                                                : dir->children[place - 2];
        const char* name = place == 0 ? "." : place == 1 ? ".." : server.tree.At(node).name.c_str();
        const fuse_entry_param entry = Entry(server, InodeOf(node));
        const off_t next = static_cast<off_t>(place + 1);
        const size_t needed = plus ? fuse_add_direntry_plus(req, buffer.data() + used, size - used, name, &entry, next)
                                   : fuse_add_direntry(req, buffer.data() + used, size - used, name, &entry.attr, next);
        if (needed > size - used) break;
        used += needed;
    }
    fuse_reply_buf(req, buffer.data(), used);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    List(req, ino, size, offset, false);
}

void ReadDirPlus(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    List(req, ino, size, offset, true);
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(req, EROFS);
        return;
    }
    const Server& server = ServerOf(req);
    if (ino != server.RawImageInode() && !NodeOrReply(req, ino, Want::File)) return;
    if (server.kernelOpens) {
        fuse_reply_err(req, ENOSYS);
        return;
    }
    fi->keep_cache = 1;
    fuse_reply_open(req, fi);
}

std::int64_t ReadRawImage(const isofs::DiskImage& image, char* buffer, size_t size, std::uint64_t at) {
    if (at >= image.Size()) return 0;
    std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, image.Size() - at));
    return image.ReadAt(at, buffer, count) ? static_cast<std::int64_t>(count) : -1;
}

// A copy reads a folder's files in its order: while the reader is on one,
// the next are pushed. A file read inside the span pushed last adds nothing.
void PushFilesAfter(Server& server, std::uint32_t file) {
    const isofs::ImageTree& tree = server.tree;
    const std::uint32_t folder = tree.Parent(file);
    const std::vector<std::uint32_t>& children = tree.At(folder).children;
    const std::size_t from = std::size_t{tree.Place(file)} + 1;
    std::size_t end = from;
    {
        std::lock_guard<std::mutex> guard(server.aheadLock);
        std::size_t& upTo = server.pushedUpTo[folder];
        if (from <= upTo) return;
        std::uint64_t bytes = 0;
        for (; end < children.size() && end - from < kAheadFiles && bytes < kAheadBytes; ++end)
            if (!tree.At(children[end]).directory) bytes += std::min(tree.At(children[end]).size, kAheadOfEachFile);
        upTo = end;
    }
    for (std::size_t place = from; place < end; ++place) {
        const isofs::Node& next = tree.At(children[place]);
        if (!next.directory && !next.damaged)
            server.aheadPusher->Push(children[place], 0, std::min(next.size, kAheadOfEachFile));
    }
}

void Read(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
    if (offset < 0) {
        fuse_reply_err(req, EINVAL);
        return;
    }
    Server& server = ServerOf(req);
    const std::uint64_t at = static_cast<std::uint64_t>(offset);
    thread_local std::vector<char> buffer;
    buffer.resize(std::max<size_t>(size, 1));
    std::int64_t got = -1;
    if (ino == server.RawImageInode()) {
        got = ReadRawImage(server.image, buffer.data(), size, at);
    } else {
        const isofs::Node* node = NodeOrReply(req, ino, Want::File);
        if (!node) return;
        const std::uint32_t file = IndexOf(ino);
        got = server.tree.Read(file, buffer.data(), size, at);
        if (got > 0 && server.followPusher) {
            // A file that libisofs decodes is read in order, under one lock: one thread.
            isofs::PagePusher& follow = node->stream < 0 ? *server.followPusher : *server.aheadPusher;
            follow.ReaderReached(file, node->size, at + static_cast<std::uint64_t>(got));
            if (at == 0) PushFilesAfter(server, file);
        }
    }
    if (got < 0) {
        if (server.debug) {
            const std::string what = ", " + std::to_string(size) + " bytes at " + std::to_string(at);
            LogEio(server, ino, what,
                   ino == server.RawImageInode() ? "the image file cannot be read there (it shrank, or its disk failed)"
                                                 : server.tree.ReadFailure(IndexOf(ino), size, at));
        }
        fuse_reply_err(req, EIO);
        return;
    }
    fuse_reply_buf(req, buffer.data(), static_cast<size_t>(got));
}

void StatFs(fuse_req_t req, fuse_ino_t) {
    const Server& server = ServerOf(req);
    struct statvfs st;
    std::memset(&st, 0, sizeof st);
    st.f_bsize = isofs::kBlockSize;
    st.f_frsize = isofs::kBlockSize;
    st.f_blocks = server.image.Size() / isofs::kBlockSize;
    st.f_files = server.tree.NodeCount();
    st.f_namemax = 255;
    st.f_flag = ST_RDONLY;
    fuse_reply_statfs(req, &st);
}

struct Arguments {
    std::string fsName = "kavrolt-isofs";
    std::string labelFile;
    bool foreground = false;
    bool debug = false;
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
        } else if (arg == "--debug") {
            args.debug = args.foreground = true;
        } else if (!arg.empty() && arg[0] == '-') {
            Die("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        Die("usage: kavrolt-isofs [--fsname NAME] [--label-file FILE] [--foreground] [--debug] IMAGE MOUNT-POINT");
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

// A push can wait for pages that a read in flight holds, and only the running
// loop answers that read. So a signal that ends the server stops the pushes
// first and the loop after them; the signals go to one thread for that.
constexpr int kLoopEnded = SIGUSR2;
constexpr int kWakeLoop = SIGUSR1;

extern "C" void Woken(int) {}

sigset_t EndingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGHUP, SIGINT, SIGTERM, kLoopEnded}) sigaddset(&signals, signal);
    return signals;
}

void EndOnSignal(Server& server, pthread_t loopThread) {
    const sigset_t signals = EndingSignals();
    int signal = 0;
    if (sigwait(&signals, &signal) != 0 || signal == kLoopEnded) return;
    server.aheadPusher->Stop();
    server.followPusher->Stop();
    fuse_session_exit(server.session);
    pthread_kill(loopThread, kWakeLoop);
}

int RunLoop(Server& server) {
    const sigset_t signals = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread made from here on
    struct sigaction wake {};
    wake.sa_handler = Woken;  // no SA_RESTART: the loop's wait ends
    sigaction(kWakeLoop, &wake, nullptr);

    auto read = [&server](std::uint32_t file, char* out, std::size_t count, std::uint64_t offset) {
        return server.tree.Read(file, out, count, offset);
    };
    auto store = [&server](std::uint32_t file, std::uint64_t offset, const char* data, std::size_t size) {
        fuse_bufvec pages = FUSE_BUFVEC_INIT(size);
        pages.buf[0].mem = const_cast<char*>(data);
        return fuse_lowlevel_notify_store(server.session, InodeOf(file), static_cast<off_t>(offset), &pages,
                                          static_cast<fuse_buf_copy_flags>(0)) == 0;
    };
    server.aheadPusher = std::make_unique<isofs::PagePusher>(read, store, kAheadShape);
    server.followPusher = std::make_unique<isofs::PagePusher>(read, store, kFollowShape);
    std::thread watcher(EndOnSignal, std::ref(server), pthread_self());
    fuse_loop_config* loop = fuse_loop_cfg_create();
    fuse_loop_cfg_set_max_threads(loop, 16);
    fuse_loop_cfg_set_idle_threads(loop, 16);
    const int result = fuse_session_loop_mt(server.session, loop) == 0 ? 0 : 1;
    fuse_loop_cfg_destroy(loop);
    pthread_kill(watcher.native_handle(), kLoopEnded);
    watcher.join();
    // The loop has ended with the unmount, or after the pushes stopped.
    server.aheadPusher->Stop();
    server.followPusher->Stop();
    return result;
}

int Serve(Server& server, const Arguments& args, const char* program) {
    fuse_lowlevel_ops operations{};
    operations.init = Init;
    operations.lookup = Lookup;
    operations.getattr = GetAttr;
    operations.opendir = OpenDir;
    operations.readdir = ReadDir;
    operations.readdirplus = ReadDirPlus;
    operations.open = Open;
    operations.read = Read;
    operations.statfs = StatFs;

    const std::string options = "ro,default_permissions,fsname=" + args.fsName +
                                ",subtype=kavrolt-isofs,max_read=" + std::to_string(kMaxRead);
    std::vector<std::string> fuseArgs{program, "-o", options};
    std::vector<char*> fuseArgv;
    for (std::string& arg : fuseArgs) fuseArgv.push_back(arg.data());
    fuse_args parsed = FUSE_ARGS_INIT(static_cast<int>(fuseArgv.size()), fuseArgv.data());
    fuse_session* session = fuse_session_new(&parsed, &operations, sizeof operations, &server);
    if (!session) return 1;
    server.session = session;
    int result = 1;
    if (fuse_session_mount(session, args.mountPoint.c_str()) == 0) {
        // The mount is there before the starter goes on; the server then
        // runs on in the background.
        fuse_daemonize(args.foreground ? 1 : 0);
        if (fuse_set_signal_handlers(session) == 0) {
            result = RunLoop(server);
            fuse_remove_signal_handlers(session);
        }
        fuse_session_unmount(session);
    }
    server.session = nullptr;
    fuse_session_destroy(session);
    return result;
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
    if (mkdir(args.mountPoint.c_str(), 0700) != 0 && errno != EEXIST)
        Die("cannot make the mount point " + args.mountPoint + ": " + std::strerror(errno));
    // Files under the mount point would be hidden while it is mounted, and look lost.
    if (!IsEmptyFolder(args.mountPoint)) Die("the mount point " + args.mountPoint + " is not an empty folder");
    if (!args.labelFile.empty()) {
        std::ofstream label(args.labelFile, std::ios::binary | std::ios::trunc);
        label << loaded->Label();
        if (!label) {
            rmdir(args.mountPoint.c_str());
            Die("cannot write the label file " + args.labelFile);
        }
    }

    Server server(*loaded, *disk);
    server.debug = args.debug;
    int result = Serve(server, args, argv[0]);
    // Gone with the server: the mount point and the label.
    rmdir(args.mountPoint.c_str());
    if (!args.labelFile.empty()) unlink(args.labelFile.c_str());
    return result;
}
