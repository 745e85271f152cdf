/*
 * Writes the tree of a disc image into a Linux folder, or lists it, and reports what did not
 * arrive whole. Run loads the tree, marks the wanted nodes with Select and hands them to a Job:
 * the calling thread walks the tree and makes the folders, a pool of writers takes files from a
 * bounded queue, and an optional thread shows progress. Links follow once the writers have ended,
 * then the folders' modes and times, and after that the boot images. Failures gather in Job's
 * items, from which Run makes its report and exit code.
 */
#include "NativeJob.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "ElTorito.h"
#include "Extract.h"
#include "ImageTree.h"

namespace nativejob {

namespace {

using isofs::ImageTree;
using isofs::Node;
using Clock = std::chrono::steady_clock;

// The report names this many items unless all are asked for: with 13 failures, ten are named and
// the last line counts 3 more.
constexpr std::size_t kItemsShown = 10;
constexpr std::size_t kChunk = 16u << 20;  // a step of an in-kernel copy, between looks at a stop
// A step of a copy through memory: small enough to stay in the processor's
// cache between the read and the write, which is what makes it fast.
constexpr std::size_t kBuffer = 128u << 10;
// A full queue makes the folder walk wait in Enqueue, which also limits how many folder handles
// the waiting files keep open.
constexpr std::size_t kQueued = 512;  // files waiting for a writer
// With O_NOFOLLOW, a link standing at the last name of a path makes the open fail instead of
// leading somewhere else.
constexpr int kOpenFlags = O_NOFOLLOW | O_CLOEXEC;

std::string Error(int code) { return std::strerror(code); }

// Control characters of a name from the image do not reach the terminal.
std::string Shown(const std::string& path) {
    std::string shown = path;
    // The cast keeps bytes from 0x80 up, which are negative where char is signed, from passing as
    // control characters, so UTF-8 names stay intact.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

// Changes ASCII letters only, so the sort order in Report does not depend on the locale and the
// bytes of other UTF-8 characters stay as they are.
std::string Folded(const std::string& text) {
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

// A folder below the destination, held open while its files are written.
struct Dir {
    // Takes over the descriptor. A negative one, as from a failed dup, is kept but never closed.
    explicit Dir(int f) : fd(f) {}
    ~Dir() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor twice, perhaps after its number had gone to another
    // file.
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    int fd;
};

// One thing that did not arrive whole, with its path below the image's root. An empty cause prints
// the path alone, as for the boot images, where path holds the whole wording.
struct Item {
    std::string path;
    std::string cause;
    int error = 0;  // the system's code when the destination refused
};

// Writes the boot images into the destination, each under a temporary name
// until it is whole.
class BootFolder : public eltorito::OutputFolder {
public:
    // Borrows the folder's descriptor, which has to stay open as long as this object lives,
    // because the destructor may still remove the temporary file through it.
    BootFolder(int dir, std::uint32_t umask) : dir_(dir), umask_(umask) {}
    ~BootFolder() override { Discard(); }
    void Create(const std::string& name) override {
        name_ = name;
        temporary_ = eltorito::TemporaryName(name);
        // A leftover under the temporary name would make O_EXCL fail in the next step. Usually
        // there is none, so the result is not looked at.
        unlinkat(dir_, temporary_.c_str(), 0);
        fd_ = openat(dir_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600);
        if (fd_ < 0) throw eltorito::Error(temporary_ + " cannot be made: " + Error(errno));
    }
    void Write(const std::uint8_t* data, std::size_t size) override {
        // write may take only part of the data, so the loop moves on by what was taken and tries
        // again after a signal.
        while (size > 0) {
            ssize_t done = write(fd_, data, size);
            if (done < 0 && errno == EINTR) continue;
            // A count of zero sets no errno, so it is reported as a full drive.
            if (done <= 0) throw eltorito::Error(name_ + " cannot be written: " + Error(done < 0 ? errno : ENOSPC));
            data += done;
            size -= static_cast<std::size_t>(done);
        }
    }
    void Commit() override {
        // The file was made with 0600, and fchmod does not apply the process's umask, so the mask
        // is worked in by hand: a umask of 022 gives 0644.
        fchmod(fd_, 0666 & ~umask_);
        int closed = close(fd_);
        // Cleared before anything can throw, so Discard in the destructor does not close the same
        // number again.
        fd_ = -1;
        if (closed != 0 || renameat(dir_, temporary_.c_str(), dir_, name_.c_str()) != 0) {
            // Saved first, because unlinkat may overwrite errno.
            int code = errno;
            unlinkat(dir_, temporary_.c_str(), 0);
            throw eltorito::Error(name_ + " cannot be written: " + Error(code));
        }
        // Counts the images that reached their final name; Run uses it to tell whether the
        // destination received anything.
        ++written;
    }
    void Discard() noexcept override {
        // Without an open file there is nothing to do, so the destructor may call this before any
        // Create and after a Commit alike.
        if (fd_ < 0) return;
        close(fd_);
        fd_ = -1;
        unlinkat(dir_, temporary_.c_str(), 0);
    }
    int written = 0;

private:
    int dir_;
    std::uint32_t umask_;
    int fd_ = -1;
    std::string name_, temporary_;
};

// Gives the boot image reader whole sectors of the image. pread takes explicit offsets, so the
// shared descriptor's file position is neither used nor moved.
class ImageSectors : public eltorito::SectorSource {
public:
    ImageSectors(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    void Read(std::uint32_t lba, std::uint32_t count, std::uint8_t* out) override {
        // Widened before the multiplication, so the byte offset does not wrap for sectors past 4
        // GiB.
        std::uint64_t at = std::uint64_t{lba} * eltorito::kSectorSize;
        std::size_t want = std::size_t{count} * eltorito::kSectorSize;
        std::size_t done = 0;
        while (done < want) {
            ssize_t got = pread(fd_, out + done, want - done, static_cast<off_t>(at + done));
            if (got < 0 && errno == EINTR) continue;
            // Zero means that the image ended before the request was filled. The message names the
            // first sector that was not read whole, since the division counts the complete ones
            // already in the buffer.
            if (got <= 0)
                throw eltorito::Error("sector " + std::to_string(lba + done / eltorito::kSectorSize) +
                                      " cannot be read" + (got < 0 ? ": " + Error(errno) : ": past the image's end"));
            done += static_cast<std::size_t>(got);
        }
    }
    std::uint32_t SectorCount() override {
        // An incomplete sector at the end does not count, and a count beyond 32 bits is capped
        // instead of wrapped.
        std::uint64_t sectors = size_ / eltorito::kSectorSize;
        return sectors > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sectors);
    }

private:
    int fd_;
    std::uint64_t size_;
};

// The tree of an image, read for a Linux folder; libudfread's own words on
// standard error about what it does not find are not the user's business.
std::unique_ptr<ImageTree> LoadTree(const std::string& image, std::string& failure) {
    // Text already buffered for the real standard error has to leave before the descriptor is
    // pointed at /dev/null.
    std::fflush(stderr);
    // Descriptor 2 belongs to the whole process, so the switch would silence other threads too.
    // Run and List both load the tree before any thread of a Job exists.
    int saved = dup(STDERR_FILENO);
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    std::unique_ptr<ImageTree> tree;
    // Exceptions are caught here so that standard error is restored on either outcome; the caller
    // sees a null tree and the reason in failure.
    try {
        tree = ImageTree::Load(std::make_shared<isofs::DiskImage>(image), isofs::TreeOptions::Linux());
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    if (quiet >= 0) close(quiet);
    return tree;
}

// Drops the leading slash: "/docs/a.txt" becomes "docs/a.txt".
std::string Relative(const ImageTree& tree, std::uint32_t index) { return tree.Path(index).substr(1); }

// Which nodes an --only list asks for: 2 the node and all below it, 1 a
// folder on the way to one.
bool Select(const ImageTree& tree, const std::vector<std::string>& only, std::vector<std::uint8_t>& wanted,
            std::string& missing) {
    // An empty list asks for everything, so all nodes start at 2. Otherwise they start at 0, which
    // the walk and the listing pass over.
    wanted.assign(tree.NodeCount(), only.empty() ? 2 : 0);
    if (only.empty()) return true;
    // Works on a copy of each path to bring spellings to one form: "docs/" and "docs" both look up
    // "/docs", and an empty path means the root.
    for (std::string path : only) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path.empty() || path[0] != '/') path.insert(0, "/");
        std::int64_t found = tree.Find(path);
        // One unknown path refuses the whole request; both callers select before they write or
        // list anything.
        if (found < 0) {
            missing = path;
            return false;
        }
        std::uint32_t index = static_cast<std::uint32_t>(found);
        // Folders on the way get 1, so the walk passes through them without taking their other
        // children. The maximum keeps a 2 from an earlier path: after "/a", asking for "/a/b"
        // leaves /a at 2.
        for (std::uint32_t up = tree.Parent(index); up != ImageTree::kRoot; up = tree.Parent(up))
            wanted[up] = std::max<std::uint8_t>(wanted[up], 1);
        wanted[ImageTree::kRoot] = std::max<std::uint8_t>(wanted[ImageTree::kRoot], 1);
        // Every node below comes after it in the tree's order.
        std::vector<std::uint32_t> stack{index};
        while (!stack.empty()) {
            std::uint32_t at = stack.back();
            stack.pop_back();
            wanted[at] = 2;
            for (std::uint32_t child : tree.At(at).children) stack.push_back(child);
        }
    }
    return true;
}

// Whether a file system can share blocks between files or copy on its
// server: Btrfs, XFS, bcachefs, NFS, SMB/CIFS (and OCFS2).
bool SharesBlocks(int fd) {
    struct statfs fs;
    // A file system that cannot be asked counts as one that shares nothing, which leads to the
    // copy through memory.
    if (fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x9123683EUL:  // Btrfs
        case 0x58465342UL:  // XFS
        case 0xCA451A4EUL:  // bcachefs
        case 0x6969UL:      // NFS
        case 0xFE534D42UL:  // SMB2
        case 0xFF534D42UL:  // CIFS
        case 0x7461636fUL:  // OCFS2
            return true;
        default:
            return false;
    }
}

// One run of writing the tree. Options, tree, stream and both descriptors are borrowed and must
// outlive it. The thread that calls Write alone touches folders_ and links_, so these need no
// lock. While writers run, items, the queue and the output are guarded by a mutex each, and the
// counters are atomic.
class Job {
public:
    Job(const Options& options, const ImageTree& tree, int image, int root, std::ostream& out)
        : options_(options), tree_(tree), image_(image), root_(root), out_(out) {
        // Modes are taken from the image only for a Rock Ridge tree; other kinds get fixed ones
        // less the umask, see FileMode.
        useModes_ = tree.Kind() == isofs::TreeKind::RockRidge;
        // The kernel's copy pays where the file system shares the image's
        // blocks (a reflink) or copies on its server; elsewhere (ext4, tmpfs)
        // it moves the bytes a page at a time, slower than through memory.
        copyRange_ = options.copyRange && (options.alwaysCopyRange || (SharesBlocks(root) && SharesBlocks(image)));
    }

    // Runs the phases in a fixed order: count, start the threads, walk, close the queue, join,
    // links, folder records. It serves one call per Job, since closed_ and writing_ are not set
    // back.
    void Write(const std::vector<std::uint8_t>& wanted) {
        wanted_ = &wanted;
        for (std::uint32_t i = 0; i < tree_.NodeCount(); ++i) {
            const Node& node = tree_.At(i);
            // The totals take in the undamaged files marked 2. They are complete before any thread
            // starts, so Progress can read them without a lock.
            if (wanted[i] != 2 || node.directory || node.link || node.damaged) continue;
            ++filesTotal_;
            bytesTotal_ += node.size;
        }
        // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1.
        // Without a number in the options, at most 8 writers are started.
        unsigned threads = options_.threads > 0 ? static_cast<unsigned>(options_.threads)
                                                : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        std::vector<std::thread> writers;
        for (unsigned t = 0; t < threads; ++t) writers.emplace_back([this] { Writer(); });
        std::thread progress;
        if (options_.progress) progress = std::thread([this] { Progress(); });

        // A duplicate, because Dir closes its descriptor, while root_ is still needed by Reach and
        // by Run.
        auto root = std::make_shared<Dir>(dup(root_));
        Folder(ImageTree::kRoot, root);
        // Gives up the walk's own hold, so the handle closes once the last queued file of the root
        // folder is done.
        root.reset();
        {
            // Changed under the lock, so a writer cannot find closed_ false, miss the notification
            // and then sleep for good.
            std::lock_guard<std::mutex> lock(queueLock_);
            closed_ = true;
        }
        queued_.notify_all();
        // Links come after the join, so none of the image's links has been put into the
        // destination while files are still being written there.
        for (std::thread& writer : writers) writer.join();
        for (std::uint32_t link : links_) {
            if (Stopped()) break;
            MakeLink(link);
        }
        // Innermost first: a folder's time is set after everything in it was made.
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) SetFolder(*folder);
        {
            // The flag changes under the lock Progress waits with, so the notification ends its
            // wait at once and the join does not take up to another 250 ms.
            std::lock_guard<std::mutex> lock(progressLock_);
            writing_ = false;
        }
        progressWake_.notify_all();
        if (progress.joinable()) progress.join();
    }

    // Kept apart from Write because the boot images still go into the root folder and would renew
    // its modification time.
    void GiveRootItsRecord() { SetTimesAndMode(root_, tree_.At(ImageTree::kRoot)); }

    // A null stop means that the run cannot be stopped. Any value but 0 stops it, and Run adds
    // that value to 128 for the exit code.
    bool Stopped() const { return options_.stop && options_.stop->load() != 0; }

    // Public because Run adds a failure of the boot images after Write has returned and no writer
    // is left.
    std::vector<Item> items;
    std::uint64_t filesTotal_ = 0, bytesTotal_ = 0;
    std::atomic<std::uint64_t> filesDone{0}, bytesDone{0};
    std::atomic<std::uint64_t> made{0};  // entries made in the destination
    // Shared by the verbose names and the progress line, so their output does not mix.
    std::mutex outLock;

private:
    // A file to write, with a share in its folder's handle: the folder stays open until the last
    // of its files is done, even when the walk has long moved on.
    struct Task {
        std::uint32_t node;
        std::shared_ptr<Dir> dir;
    };

    // Called by the walk and by the writers, so the list is in no fixed order; Report sorts it.
    void Fail(std::uint32_t index, std::string cause, int error = 0) {
        std::lock_guard<std::mutex> lock(itemsLock_);
        items.push_back({Relative(tree_, index), std::move(cause), error});
    }

    void Wrote(std::uint32_t index) {
        // Counted whether or not the name is printed, because Run tests this sum against 0 to
        // decide if folders may be removed again.
        made.fetch_add(1);
        if (!options_.verbose) return;
        std::lock_guard<std::mutex> lock(outLock);
        out_ << Shown(Relative(tree_, index)) << "\n";
    }

    // The owner's bits are always added, 0700 for a folder and 0200 for a file: 0555 on a folder
    // becomes 0755, and 0444 on a file becomes 0644. The mask 0777 drops the set-id and sticky
    // bits of the image.
    std::uint32_t FileMode(const Node& node) const {
        if (node.directory) return (useModes_ ? node.mode & 0777 : 0755 & ~options_.umask) | 0700;
        return (useModes_ ? node.mode & 0777 : 0644 & ~options_.umask) | 0200;
    }

    // Returns the failure's code, 0 when both were set.
    int SetTimesAndMode(int fd, const Node& node) const {
        const timespec times[2] = {{static_cast<time_t>(node.atime), 0}, {static_cast<time_t>(node.mtime), 0}};
        if (fchmod(fd, FileMode(node)) != 0) return errno;
        // Must come after the last write to the file, since a later one would renew the
        // modification time.
        if (futimens(fd, times) != 0) return errno;
        return 0;
    }

    // The folder's handle, made when missing; whatever else has its name (a
    // link, a file) is replaced. -1 with errno set when it cannot be.
    int OpenFolder(int parent, const std::string& name, bool make) {
        // The first round may find something else under the name and remove it, the second then
        // makes the folder. With make false nothing is created or removed.
        for (int attempt = 0; attempt < 2; ++attempt) {
            bool fresh = make && mkdirat(parent, name.c_str(), 0700) == 0;
            // EEXIST is no failure here: a folder that is already there is opened and filled
            // further.
            if (!fresh && make && errno != EEXIST) return -1;
            int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | kOpenFlags);
            if (fd >= 0) {
                if (fresh) made.fetch_add(1);
                return fd;
            }
            // ELOOP and ENOTDIR are what a link or a plain file gives under O_NOFOLLOW and
            // O_DIRECTORY. Only these are removed; after any other error the entry stays.
            if (!make || (errno != ELOOP && errno != ENOTDIR) || unlinkat(parent, name.c_str(), 0) != 0) return -1;
        }
        errno = EEXIST;
        return -1;
    }

    // Handles one folder in the calling thread: subfolders are made and entered at once, files go
    // to the writers with a share in dir, and links are put aside until all files are written. A
    // stop ends the walk at the next wanted child.
    void Folder(std::uint32_t index, const std::shared_ptr<Dir>& dir) {
        for (std::uint32_t child : tree_.At(index).children) {
            if ((*wanted_)[child] == 0) continue;
            if (Stopped()) return;
            const Node& node = tree_.At(child);
            if (node.link) {
                if ((*wanted_)[child] == 2) links_.push_back(child);
                continue;
            }
            if (!node.directory) {
                if ((*wanted_)[child] != 2) continue;
                if (node.damaged) {
                    // The offset and the length of one byte serve only to get the reader's reason
                    // as text; no byte is copied.
                    Fail(child, tree_.ReadFailure(child, 1, 0));
                    continue;
                }
                Enqueue({child, dir});
                continue;
            }
            if (node.damaged) {
                Fail(child, "the folder is damaged in the image");
                continue;
            }
            int fd = OpenFolder(dir->fd, node.name, true);
            if (fd < 0) {
                // Saved at once, since building the message may change errno.
                int code = errno;
                Fail(child, Error(code), code);
                continue;
            }
            // Writable while it is filled; its own mode comes last.
            struct stat st;
            // The mask 07777 takes the file type out of st_mode and keeps the other bits, so an
            // existing folder with 0555 becomes 0755.
            if (fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) fchmod(fd, (st.st_mode & 07777) | 0700);
            // A parent goes into the list before its children, which is why Write can go through
            // it backwards to reach the innermost first.
            folders_.push_back(child);
            if (options_.verbose) Wrote(child);
            Folder(child, std::make_shared<Dir>(fd));
        }
    }

    // The folder of a node, opened again from the destination one name at a time.
    int Reach(std::uint32_t folder) {
        // Collects the nodes upwards and then opens them downwards: for /a/b the chain is b, a and
        // is walked as a, b. Each name goes through OpenFolder, so a link in a folder's place is
        // not followed.
        std::vector<std::uint32_t> chain;
        for (std::uint32_t at = folder; at != ImageTree::kRoot; at = tree_.Parent(at)) chain.push_back(at);
        // A duplicate, so each handle can be closed once the next is open and root_ stays
        // untouched. For the root itself the duplicate is the result. The caller closes what it
        // gets.
        int fd = dup(root_);
        for (auto step = chain.rbegin(); fd >= 0 && step != chain.rend(); ++step) {
            int next = OpenFolder(fd, tree_.At(*step).name, false);
            close(fd);
            fd = next;
        }
        return fd;
    }

    // The folder is opened afresh, because its handle was given up when its files were done;
    // keeping all of them open to the end would need one descriptor per folder.
    void SetFolder(std::uint32_t folder) {
        int fd = Reach(folder);
        int code = fd < 0 ? errno : SetTimesAndMode(fd, tree_.At(folder));
        if (fd >= 0) close(fd);
        if (code != 0) Fail(folder, "its mode and times cannot be set: " + Error(code), code);
    }

    void MakeLink(std::uint32_t link) {
        const Node& node = tree_.At(link);
        int dir = Reach(tree_.Parent(link));
        if (dir < 0) {
            int code = errno;
            Fail(link, Error(code), code);
            return;
        }
        int result = symlinkat(node.target.c_str(), dir, node.name.c_str());
        // symlinkat replaces nothing. A folder in the way is kept and reported, while anything
        // else is removed and the link tried once more.
        if (result != 0 && errno == EEXIST) {
            struct stat st;
            if (fstatat(dir, node.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                errno = EISDIR;
            else if (unlinkat(dir, node.name.c_str(), 0) == 0)
                result = symlinkat(node.target.c_str(), dir, node.name.c_str());
        }
        if (result != 0) {
            int code = errno;
            Fail(link, code == EISDIR ? "a folder of that name is in the way" : Error(code), code);
        } else {
            const timespec times[2] = {{static_cast<time_t>(node.atime), 0}, {static_cast<time_t>(node.mtime), 0}};
            // The flag sets the link's own times and not those of its target. The result is not
            // looked at, so a link whose times cannot be set still counts as made.
            utimensat(dir, node.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
            Wrote(link);
        }
        close(dir);
    }

    // Waits while the queue is full. It needs no check for a stop, because the writers go on
    // emptying the queue after one.
    void Enqueue(Task task) {
        std::unique_lock<std::mutex> lock(queueLock_);
        space_.wait(lock, [this] { return queue_.size() < kQueued; });
        queue_.push_back(std::move(task));
        // Released before the notification, so the woken writer does not run straight into a held
        // lock.
        lock.unlock();
        queued_.notify_one();
    }

    void Writer() {
        // One buffer per writer, used again for each of its files.
        std::vector<char> buffer;
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(queueLock_);
                queued_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                // Closing the queue does not end a writer by itself: tasks still waiting are taken
                // first.
                if (queue_.empty()) return;
                task = std::move(queue_.front());
                queue_.pop_front();
            }
            space_.notify_one();
            // After a stop the tasks are taken but dropped, which releases their folder handles
            // and lets a waiting Enqueue go on.
            if (!Stopped()) WriteFile(task, buffer);
        }
    }

    // The file's handle, made anew; a link, or anything else of its name
    // that is not a plain file of ours to write, is removed first.
    int OpenFile(int dir, const std::string& name) {
        // O_NONBLOCK keeps a FIFO without a reader from blocking the open; it fails instead, and
        // the FIFO is removed below.
        int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | kOpenFlags;
        for (int attempt = 0; attempt < 2; ++attempt) {
            int fd = openat(dir, name.c_str(), flags, 0600);
            if (fd >= 0) {
                struct stat st;
                // A device, or a FIFO that has a reader, can be opened without an error, so the
                // type is checked as well.
                if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
                close(fd);
                errno = EEXIST;
            }
            int code = errno;
            // Removing the entry would not help against these errors, so whatever has the name is
            // left in place.
            if (code == EISDIR || code == ENOSPC || code == EROFS || code == EDQUOT) return -1;
            struct stat st;
            if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
                unlinkat(dir, name.c_str(), 0) != 0) {
                // Hands back the error of the open, which tells more than a failed attempt to
                // clear the name.
                errno = code;
                return -1;
            }
            // The name has just been cleared, so the second try has to make the file itself and
            // fails if something new has taken its place.
            flags |= O_EXCL;
        }
        return -1;
    }

    // Once the file is open, a failure to copy it or to set its record removes it again, so no
    // partial file keeps the name. A stop removes it too but is not recorded as a failure.
    void WriteFile(const Task& task, std::vector<char>& buffer) {
        const Node& node = tree_.At(task.node);
        int fd = OpenFile(task.dir->fd, node.name);
        if (fd < 0) {
            int code = errno;
            Fail(task.node, code == EISDIR ? "a folder of that name is in the way" : Error(code), code);
            return;
        }
        std::string cause;
        int code = 0;
        bool stopped = false;
        if (!Copy(node, task.node, fd, buffer, cause, code, stopped)) {
            close(fd);
            unlinkat(task.dir->fd, node.name.c_str(), 0);
            if (!stopped) Fail(task.node, cause, code);
            return;
        }
        code = SetTimesAndMode(fd, node);
        // close can be the first to report a failed write, for example on NFS, so its result
        // counts. An earlier error is kept.
        if (close(fd) != 0 && code == 0) code = errno;
        if (code != 0) {
            unlinkat(task.dir->fd, node.name.c_str(), 0);
            Fail(task.node, Error(code), code);
            return;
        }
        filesDone.fetch_add(1);
        Wrote(task.node);
        if (options_.fileDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.fileDelayMs));
    }

    // Whether the file's pieces lie end to end from its start to its size.
    static bool Contiguous(const Node& node) {
        // A node with a stream goes to the reader, as do pieces with a gap, an overlap or a sum
        // other than the size. Pieces of 2,048 bytes at 0 and 952 at 2,048 fit a size of 3,000.
        if (node.stream >= 0) return false;
        std::uint64_t at = 0;
        for (const isofs::Piece& piece : node.pieces) {
            if (piece.fileOffset != at) return false;
            at += piece.length;
        }
        return at == node.size;
    }

    // Tries the kernel's copy first and continues in memory from the offset reached, so bytes
    // already copied are kept. On false, either stopped is set or cause gives the reason; code
    // stays 0 when it was the reader that failed.
    bool Copy(const Node& node, std::uint32_t index, int fd, std::vector<char>& buffer, std::string& cause, int& code,
              bool& stopped) {
        std::uint64_t at = 0;
        if (Contiguous(node)) {
            for (const isofs::Piece& piece : node.pieces) {
                if (piece.fileOffset + piece.length <= at) continue;
                if (!tree_.At(index).pieces.empty() && !HoldsPiece(piece)) break;  // the reader says why
                while (at < piece.fileOffset + piece.length) {
                    if (Stopped()) {
                        stopped = true;
                        return false;
                    }
                    std::uint64_t within = at - piece.fileOffset;
                    // A step is capped so that a stop is noticed in between: a piece of 40 MiB is
                    // asked for as 16, 16 and 8 MiB if each step is copied whole.
                    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, piece.length - within));
                    ssize_t done = KernelCopy(fd, piece.offset + within, at, want);
                    if (done == -2) break;  // neither way works here: the reader does it
                    if (done < 0) {
                        code = errno;
                        cause = Error(code);
                        return false;
                    }
                    if (done == 0) break;  // the image ends early: the reader says why
                    at += static_cast<std::uint64_t>(done);
                    bytesDone.fetch_add(static_cast<std::uint64_t>(done));
                }
                // The inner loop ended early, so the later pieces are not tried, and the reader
                // takes over from the offset reached.
                if (at < piece.fileOffset + piece.length) break;
            }
            // An empty file without pieces returns here at once, as 0 equals 0.
            if (at == node.size) return true;
        }
        // Reached when the kernel's copy did not finish the file. The size is the same each time,
        // so a writer allocates this memory once.
        buffer.resize(kBuffer);
        while (at < node.size) {
            if (Stopped()) {
                stopped = true;
                return false;
            }
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, node.size - at));
            std::int64_t got = tree_.Read(index, buffer.data(), want, at);
            if (got <= 0) {
                cause = tree_.ReadFailure(index, want, at);
                if (cause.empty()) cause = "the image cannot give its bytes from " + std::to_string(at) + " on";
                return false;
            }
            std::size_t written = 0;
            while (written < static_cast<std::size_t>(got)) {
                // The offset is passed explicitly because the kernel's copy works with offsets of
                // its own and leaves the descriptor's position at the start.
                ssize_t done = pwrite(fd, buffer.data() + written, static_cast<std::size_t>(got) - written,
                                      static_cast<off_t>(at + written));
                if (done < 0 && errno == EINTR) continue;
                if (done <= 0) {
                    code = done < 0 ? errno : ENOSPC;
                    cause = Error(code);
                    return false;
                }
                written += static_cast<std::size_t>(done);
            }
            at += written;
            bytesDone.fetch_add(written);
        }
        return true;
    }

    // Subtracts instead of adding, so large values from an image cannot overflow, and the first
    // test keeps the subtraction from wrapping. With an image of 1,000 bytes, offset 900 and
    // length 200 fail because 200 is more than 100.
    bool HoldsPiece(const isofs::Piece& piece) const {
        return piece.offset <= imageSize && piece.length <= imageSize - piece.offset;
    }

public:
    // To be set before Write. At 0, no piece with bytes in it passes HoldsPiece, and all files go
    // through the reader.
    std::uint64_t imageSize = 0;

private:
    // Bytes copied inside the kernel from the image to the file; 0 at the
    // image's end, -1 with errno for a failure of the destination, -2 when
    // this file system offers no such copy (then the caller reads).
    ssize_t KernelCopy(int fd, std::uint64_t from, std::uint64_t to, std::size_t count) {
        for (;;) {
            if (copyRange_.load()) {
                // With offsets of their own, several writers can copy from the one image
                // descriptor without moving its position for each other.
                loff_t in = static_cast<loff_t>(from), outAt = static_cast<loff_t>(to);
                ssize_t done = copy_file_range(image_, &in, fd, &outAt, count, 0);
                if (done >= 0) return done;
                if (errno == EINTR) continue;
                // These codes are taken to mean that the copy is not offered here. They switch it
                // off for all writers at once, so later files go straight to the reader; any other
                // code fails the file.
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
                    return -1;
                copyRange_ = false;
            }
            return -2;
        }
    }

    // Redraws one line on standard error about four times a second. The rates come from the
    // samples of the last five seconds, so they follow the recent speed and not the average of the
    // whole run.
    void Progress() {
        struct Sample {
            Clock::time_point when;
            std::uint64_t files, bytes;
        };
        std::deque<Sample> samples;
        bool shown = false;
        std::unique_lock<std::mutex> lock(progressLock_);
        while (writing_) {
            progressWake_.wait_for(lock, std::chrono::milliseconds(250));
            if (!writing_) break;
            Clock::time_point now = Clock::now();
            samples.push_back({now, filesDone.load(), bytesDone.load()});
            while (now - samples.front().when > std::chrono::seconds(5)) samples.pop_front();
            double span = std::chrono::duration<double>(now - samples.front().when).count();
            double filesRate = 0, bytesRate = 0;
            // The first sample gives a span of 0, and a very short span gives wild rates. With
            // both rates at 0, ProgressText leaves out the speed and the time left.
            if (span >= 0.5) {
                filesRate = static_cast<double>(samples.back().files - samples.front().files) / span;
                bytesRate = static_cast<double>(samples.back().bytes - samples.front().bytes) / span;
            }
            std::string text = ProgressText(samples.back().files, filesTotal_, samples.back().bytes, bytesTotal_,
                                            filesRate, bytesRate);
            winsize size{};
            // When standard error is no terminal or gives no width, 80 columns are assumed.
            std::size_t width = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
            // One column stays free, since a line that wraps could not be overwritten from its
            // start.
            if (text.size() > width - 1) text.resize(std::max<std::size_t>(width - 1, 10));
            // Taken while progressLock_ is held. Nothing takes the two in the opposite order, and
            // it has to stay so to rule out a deadlock.
            std::lock_guard<std::mutex> out(outLock);
            // The escape sequence clears what a longer line before this one left to the right.
            std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
            std::fflush(stderr);
            shown = true;
        }
        if (shown) {
            std::lock_guard<std::mutex> out(outLock);
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
        }
    }

    const Options& options_;
    const ImageTree& tree_;
    int image_, root_;
    std::ostream& out_;
    bool useModes_ = false;
    // Atomic because any writer may switch it off while others are reading it.
    std::atomic<bool> copyRange_{true};
    // Points at the caller's vector, which has to live until Write returns.
    const std::vector<std::uint8_t>* wanted_ = nullptr;
    std::vector<std::uint32_t> folders_, links_;
    std::mutex itemsLock_;
    std::mutex queueLock_;
    std::condition_variable queued_, space_;
    std::deque<Task> queue_;
    bool closed_ = false;
    std::mutex progressLock_;
    std::condition_variable progressWake_;
    bool writing_ = true;
};

// The folders the command made, removed again (each only when empty).
void RemoveMade(const std::string& destination, int levels) {
    // With "/a/b/c" and 2 levels this tries /a/b/c and then /a/b. rmdir refuses a folder with
    // something in it, and the first refusal ends the loop.
    std::string path = destination;
    for (int level = 0; level < levels && path.size() > 1; ++level) {
        if (rmdir(path.c_str()) != 0) return;
        std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return;
        // Keeps the slash of the root: "/a" becomes "/", whose length of 1 ends the loop.
        path.resize(slash == 0 ? 1 : slash);
    }
}

std::string Report(std::vector<Item> items, const std::string& destination, bool all, std::uint64_t freeBefore,
                   std::uint64_t bytesTotal, bool knowFree) {
    // Sorted without regard to ASCII case; items with equal paths stay in the order they were
    // recorded.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return Folded(a.path) < Folded(b.path); });
    // As kavrolt.exe's box has it: the folder on a line of its own, then a blank line.
    std::string text = WithThousands(items.size()) + (items.size() == 1 ? " item" : " items") +
                       " of the image did not arrive whole in this folder:\n" + destination + "\n\n";
    for (std::size_t n = 0; n < items.size() && (all || n < kItemsShown); ++n)
        text += Shown(items[n].path) + (items[n].cause.empty() ? "" : ": " + items[n].cause) + "\n";
    if (!all && items.size() > kItemsShown) text += "and " + WithThousands(items.size() - kItemsShown) + " more\n";
    // An unwritable destination takes precedence over a full one, and the remark on space appears
    // only when the free space could be read.
    bool unwritable = false, full = false;
    for (const Item& item : items) {
        unwritable |= item.error == EACCES || item.error == EPERM || item.error == EROFS;
        full |= item.error == ENOSPC || item.error == EDQUOT;
    }
    if (unwritable)
        text += "The destination cannot be written.\n";
    else if (full && knowFree)
        text += "The destination's drive has " + SizeText(freeBefore) + " free where the image holds " +
                SizeText(bytesTotal) + ".\n";
    return text;
}

}  // namespace

// Puts the commas in from the right, so positions further left stay valid: 1234567 becomes
// 1234,567 and then 1,234,567. Up to three digits stay as they are.
std::string WithThousands(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// Units step by 1,024 and end at GB, so 5 TiB reads "5,120.0 GB".
std::string SizeText(std::uint64_t bytes) {
    if (bytes < 1024) return WithThousands(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Rounded first: 1,048,575 bytes is "1.0 MB", not "1,024.0 KB".
    while (unit + 1 < 3 && value * 10 + 0.5 >= 1024 * 10) {
        value /= 1024;
        ++unit;
    }
    // Rounds to whole tenths and prints from integers: 1,280 bytes are 1.25 KB, which gives 13
    // tenths and "1.3 KB".
    const std::uint64_t tenths = static_cast<std::uint64_t>(value * 10 + 0.5);
    return WithThousands(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit];
}

// Rounds to whole seconds before splitting, so 59.6 gives "1:00" and not "0:60"; 3,725 gives
// "1:02:05". Negative input counts as 0.
std::string TimeText(double seconds) {
    std::uint64_t s = static_cast<std::uint64_t>(std::max(seconds, 0.0) + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s % 3600 / 60), static_cast<unsigned long long>(s % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                      static_cast<unsigned long long>(s % 60));
    return text;
}

std::string ProgressText(std::uint64_t filesDone, std::uint64_t filesTotal, std::uint64_t bytesDone,
                         std::uint64_t bytesTotal, double filesPerSecond, double bytesPerSecond) {
    std::string text = "kavrolt: " + WithThousands(filesDone) + " of " + WithThousands(filesTotal) + " files, " +
                       SizeText(bytesDone) + " of " + SizeText(bytesTotal);
    if (bytesPerSecond > 0 || filesPerSecond > 0) {
        // The time left is the longer of two estimates. If the bytes need 2 seconds but 300 files
        // at 10 a second need 30, it shows 0:30, so many small files are not underestimated.
        double left = 0;
        if (bytesTotal > bytesDone)
            left = bytesPerSecond > 0 ? static_cast<double>(bytesTotal - bytesDone) / bytesPerSecond : 1e9;
        if (filesTotal > filesDone)
            left =
                std::max(left, filesPerSecond > 0 ? static_cast<double>(filesTotal - filesDone) / filesPerSecond : 1e9);
        text += ", " + SizeText(static_cast<std::uint64_t>(bytesPerSecond)) + "/s";
        // The 1e9 above stands for work left at a rate of 0; no time is shown then.
        if (left < 1e8) text += ", " + TimeText(left) + " left";
    }
    return text;
}

// Loads the tree, checks the selection and opens both ends before anything is written; each early
// return first removes the folders made for the run. A stop takes precedence over the report of
// failed items.
int Run(const Options& options, std::ostream& out, std::ostream& err) {
    std::string failure;
    std::unique_ptr<ImageTree> tree = LoadTree(options.image, failure);
    if (!tree) {
        err << options.image << " could not be mounted: \"" << options.image << "\" cannot be read: " << failure
            << "\n";
        RemoveMade(options.destination, options.madeLevels);
        return ExitRunFailed;
    }
    std::vector<std::uint8_t> wanted;
    std::string missing;
    if (!Select(*tree, options.only, wanted, missing)) {
        err << "kavrolt: " << Shown(missing) << " is not in the image (kavrolt --list shows what it holds)\n";
        RemoveMade(options.destination, options.madeLevels);
        return ExitRefused;
    }
    int image = open(options.image.c_str(), O_RDONLY | O_CLOEXEC);
    int root = open(options.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (image < 0 || root < 0) {
        int code = errno;
        err << (image < 0 ? options.image : options.destination) << " cannot be opened: " << Error(code) << "\n";
        if (image >= 0) close(image);
        if (root >= 0) close(root);
        RemoveMade(options.destination, options.madeLevels);
        return image < 0 ? ExitRunFailed : ExitRefused;
    }
    struct stat imageStat;
    fstat(image, &imageStat);
    struct statvfs space;
    bool knowFree = fstatvfs(root, &space) == 0;
    // Read before the copy, because the report sets the space free at the start against the size
    // of the files. f_bavail counts what ordinary users may take, in units of f_frsize.
    std::uint64_t freeBefore = knowFree ? std::uint64_t{space.f_bavail} * space.f_frsize : 0;

    Job job(options, *tree, image, root, out);
    // Has to be set before Write, which checks the pieces against it.
    job.imageSize = static_cast<std::uint64_t>(imageStat.st_size);
    if (options.tree) job.Write(wanted);

    int booted = 0;
    // A run limited to certain paths writes no boot images.
    if (options.bootImages && options.only.empty() && !job.Stopped()) {
        ImageSectors sectors(image, job.imageSize);
        // Lives in this block so that its destructor, which may remove a temporary file, runs
        // while root is still open.
        BootFolder folder(root, options.umask);
        std::ostringstream written, failed;
        // A root entry of the image keeps its name; the boot image takes the next free one.
        std::vector<std::string> rootNames;
        for (std::uint32_t child : tree->At(ImageTree::kRoot).children) rootNames.push_back(tree->At(child).name);
        int result = eltorito::ExtractBootImages(sectors, folder, options.image, written, failed, rootNames);
        booted = folder.written;
        if (options.verbose) out << written.str();
        if (result != eltorito::ExitOk) {
            std::string line = failed.str();
            // Keeps the first line of the message, so the failure takes one line in the report.
            line = line.substr(0, line.find('\n'));
            if (line.empty()) line = "BootExtract ended with code " + std::to_string(result);
            job.items.push_back({"the boot images (" + line + ")", "", 0});
        }
    }
    const bool nothing = job.made.load() == 0 && booted == 0;
    // Comes after the last entry made in the root folder, as a new one would renew its
    // modification time. A destination that was there before the run is left as it was.
    if (options.madeLevels > 0 && !nothing) job.GiveRootItsRecord();
    close(root);
    close(image);
    out.flush();

    if (job.Stopped()) {
        int signum = options.stop->load();
        if (nothing) RemoveMade(options.destination, options.madeLevels);
        err << "kavrolt: stopped; ";
        if (nothing || job.filesDone.load() == 0)
            err << "nothing of the run is left\n";
        else
            err << options.destination << " holds a partial copy: " << WithThousands(job.filesDone.load())
                << " of the image's " << WithThousands(job.filesTotal_) << " files; nothing else of the run is left\n";
        // Follows the shell's convention: SIGINT, signal 2, gives 130.
        return 128 + signum;
    }
    if (job.items.empty()) return ExitOk;
    if (nothing) RemoveMade(options.destination, options.madeLevels);
    err << Report(job.items, options.destination, options.verbose, freeBefore, job.bytesTotal_, knowFree);
    return ExitIncomplete;
}

// Prints a line for each wanted node below the root in the manner of ls -l, folders before their
// contents. Damage does not end the listing; it is marked on the line and changes the exit code.
int List(const std::string& image, const std::vector<std::string>& only, std::ostream& out, std::ostream& err) {
    std::string failure;
    std::unique_ptr<ImageTree> tree = LoadTree(image, failure);
    if (!tree) {
        err << image << " could not be mounted: \"" << image << "\" cannot be read: " << failure << "\n";
        return ExitRunFailed;
    }
    std::vector<std::uint8_t> wanted;
    std::string missing;
    if (!Select(*tree, only, wanted, missing)) {
        err << "kavrolt: " << Shown(missing) << " is not in the image\n";
        return ExitRefused;
    }
    const bool modes = tree->Kind() == isofs::TreeKind::RockRidge;
    bool damaged = false;
    std::vector<std::uint32_t> stack{ImageTree::kRoot};
    while (!stack.empty()) {
        std::uint32_t index = stack.back();
        stack.pop_back();
        const Node& node = tree->At(index);
        // Pushed in reverse, so the first child is taken first and a folder's contents come before
        // its next sibling.
        for (auto child = node.children.rbegin(); child != node.children.rend(); ++child)
            if (wanted[*child]) stack.push_back(*child);
        // The root gets no line of its own, but its children are already on the stack.
        if (index == ImageTree::kRoot) continue;
        std::uint32_t mode = modes ? node.mode & 07777 : node.directory ? 0755 : 0644;
        char type = node.directory ? 'd' : node.link ? 'l' : '-';
        if (node.link) mode = 0777;
        char bits[11] = {type};
        const char* letters = "rwxrwxrwx";
        // Goes from the owner's read bit, bit 8, down to bit 0: 0644 gives "rw-r--r--". Set-id and
        // sticky bits are not shown.
        for (int b = 0; b < 9; ++b) bits[1 + b] = (mode >> (8 - b)) & 1 ? letters[b] : '-';
        bits[10] = '\0';
        // Stays empty when the time cannot be converted; otherwise it is given in the local time
        // zone.
        char when[32] = "";
        time_t mtime = static_cast<time_t>(node.mtime);
        struct tm local;
        if (localtime_r(&mtime, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
        char head[96];
        std::snprintf(head, sizeof head, "%s %12llu %s ", bits, static_cast<unsigned long long>(node.size), when);
        out << head << Shown(Relative(*tree, index));
        if (node.link) out << " -> " << Shown(node.target);
        if (node.damaged) {
            out << "  (damaged: " << (node.directory ? "the folder cannot be read" : tree->ReadFailure(index, 1, 0))
                << ")";
            damaged = true;
        }
        out << "\n";
    }
    out.flush();
    return damaged ? ExitIncomplete : ExitOk;
}

}  // namespace nativejob
