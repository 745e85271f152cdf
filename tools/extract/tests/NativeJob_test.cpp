// The native job against xorriso's extraction of the same images, and what
// an image or a destination may do to reach outside the destination.
#include "NativeJob.h"

#include "ImageTree.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nativejob::Options;

bool Have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    return bytes;
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Shell(const std::string& line) { ASSERT_EQ(std::system((line + " >/dev/null 2>&1").c_str()), 0) << line; }

// What a folder holds: path -> "d <mode> <mtime>", "l <target>" or "f <mode> <mtime> <size> <hash>".
std::map<std::string, std::string> Listing(const fs::path& root) {
    std::map<std::string, std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st;
        lstat(it->path().c_str(), &st);
        std::string rel = fs::relative(it->path(), root).string();
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
        if (S_ISLNK(st.st_mode))
            found[rel] = "l " + fs::read_symlink(it->path()).string();
        else if (S_ISDIR(st.st_mode))
            found[rel] = std::string("d ") + mode + " " + std::to_string(st.st_mtime);
        else
            found[rel] = std::string("f ") + mode + " " + std::to_string(st.st_mtime) + " " +
                         std::to_string(st.st_size) + " " + std::to_string(std::hash<std::string>()(Read(it->path())));
    }
    return found;
}

// xorriso's extraction, as the job gives modes: files writable and folders
// usable by their owner, no set-ID or sticky bits.
std::map<std::string, std::string> AsTheJobGivesModes(std::map<std::string, std::string> listing) {
    for (auto& [path, entry] : listing) {
        if (entry[0] == 'l') continue;
        std::size_t end = entry.find(' ', 2);
        unsigned mode = static_cast<unsigned>(std::stoul(entry.substr(2, end - 2), nullptr, 8)) & 0777;
        mode |= entry[0] == 'd' ? 0700 : 0200;
        char text[8];
        std::snprintf(text, sizeof text, "%o", mode);
        entry = entry.substr(0, 2) + text + entry.substr(end);
    }
    return listing;
}

struct Work {
    fs::path root;
    Work() {
        char pattern[] = "/tmp/extract-test-XXXXXX";
        root = mkdtemp(pattern);
    }
    ~Work() {
        std::system(("chmod -R u+rwx '" + root.string() + "' 2>/dev/null").c_str());
        fs::remove_all(root);
    }
};

struct Outcome {
    int code;
    std::string out, err;
};

Outcome Extract(const fs::path& image, const fs::path& destination, Options options = {}) {
    options.image = image.string();
    options.destination = destination.string();
    options.umask = 022;
    std::ostringstream out, err;
    int code = nativejob::Run(options, out, err);
    return {code, out.str(), err.str()};
}

// A tree with what Linux holds and Windows does not: names, case twins, a
// long path, links of every kind, modes and times.
fs::path NamesSource(const fs::path& work) {
    fs::path source = work / "names";
    for (const char* name : {"a:b.txt", "what?.txt", "aux", "trailing.", "ReadMe", "readme", " blank", "back\\slash"})
        Write(source / name, std::string(name) + "\n");
    std::string deep;
    while (deep.size() < 300) deep += "/a folder of some length";
    Write(source / (deep.substr(1) + "/leaf.bin"), Bytes(70000, 1));
    Write(source / "sub/data.bin", Bytes(300000, 2));
    fs::create_symlink("/etc/passwd", source / "absolute");
    fs::create_symlink("../ReadMe", source / "sub/relative");
    fs::create_symlink("nowhere/at all", source / "dangling");
    fs::create_symlink("sub", source / "folder link");
    chmod((source / "sub").c_str(), 0750);
    chmod((source / "ReadMe").c_str(), 0600);
    chmod((source / "aux").c_str(), 04755);
    for (const char* path : {"sub/data.bin", "sub", "ReadMe", ""}) {
        struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
        utimensat(AT_FDCWD, (source / path).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    return source;
}

class Images : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Have("xorriso")) GTEST_SKIP() << "xorriso is needed";
    }
    Work work;
};

struct Way {
    const char* name;
    bool copyRange;  // wherever the kernel takes it
    int threads;
};

class Ways : public Images, public ::testing::WithParamInterface<Way> {};

// File for file as xorriso extracts it: names, bytes, links, modes, times;
// by the kernel's copy and by the reader alike.
TEST_P(Ways, TheTreeIsXorrisosExtraction) {
    fs::path source = NamesSource(work.root);
    fs::path image = work.root / "names.iso";
    Shell("xorriso -as mkisofs -R -J -joliet-long -o '" + image.string() + "' '" + source.string() + "'");
    fs::path oracle = work.root / "xorriso";
    Shell("xorriso -osirrox on -indev '" + image.string() + "' -extract / '" + oracle.string() + "'");
    fs::create_directory(work.root / "out");
    Options options;
    options.alwaysCopyRange = GetParam().copyRange;
    options.threads = GetParam().threads;
    options.madeLevels = 1;  // the root gets its record too
    Outcome outcome = Extract(image, work.root / "out", options);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(Listing(work.root / "out"), AsTheJobGivesModes(Listing(oracle)));
    struct stat root;
    stat((work.root / "out").c_str(), &root);
    EXPECT_EQ(root.st_mtime, 1100000000);
}

INSTANTIATE_TEST_SUITE_P(Table, Ways,
                         ::testing::Values(Way{"copy_file_range", true, 0}, Way{"reader", false, 0},
                                           Way{"one_thread", true, 1}),
                         [](const ::testing::TestParamInfo<Way>& way) { return std::string(way.param.name); });

// The destination already holds links where the image has a folder and a
// file: they are replaced, and nothing is written where they led.
TEST_F(Images, LinksInTheDestinationAreReplacedNotFollowed) {
    fs::path source = work.root / "source";
    Write(source / "sub/inside.txt", "inside\n");
    Write(source / "top.txt", "top\n");
    fs::path image = work.root / "plain.iso";
    Shell("xorriso -as mkisofs -R -o '" + image.string() + "' '" + source.string() + "'");
    fs::path outside = work.root / "outside";
    Write(outside / "top.txt", "mine\n");
    fs::path out = work.root / "out";
    fs::create_directories(out);
    fs::create_symlink(outside, out / "sub");
    fs::create_symlink(outside / "top.txt", out / "top.txt");
    Outcome outcome = Extract(image, out);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(Listing(outside).size(), 1u);
    EXPECT_EQ(Read(outside / "top.txt"), "mine\n");
    EXPECT_FALSE(fs::is_symlink(out / "sub"));
    EXPECT_EQ(Read(out / "sub/inside.txt"), "inside\n");
    EXPECT_EQ(Read(out / "top.txt"), "top\n");
}

// An image whose folder and link have one name, the link pointing out: the
// folder's files land in the folder, and the link takes another name.
TEST_F(Images, AnImagesLinkAndFolderOfOneNameWriteNothingOutside) {
    fs::path source = work.root / "source";
    Write(source / "evim/payload.txt", "payload\n");
    fs::path outside = work.root / "outside";
    fs::create_directories(outside);
    fs::create_symlink("../../outside", source / "evil");
    fs::path image = work.root / "escape.iso";
    Shell("xorriso -as mkisofs -R -o '" + image.string() + "' '" + source.string() + "'");
    std::string bytes = Read(image);
    for (auto [from, to] : {std::pair{"evim", "evil"}, std::pair{"EVIM", "EVIL"}})
        for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1))
            bytes.replace(at, 4, to);
    Write(image, bytes);
    fs::path out = work.root / "deep/out";
    fs::create_directories(out);
    Outcome outcome = Extract(image, out);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_TRUE(fs::is_empty(outside));
    std::map<std::string, std::string> listing = Listing(out);
    ASSERT_EQ(listing.size(), 3u) << outcome.err;
    EXPECT_EQ(Read(out / "evil/payload.txt"), "payload\n");
    EXPECT_EQ(listing.at("evil").substr(0, 2), "d ");
    int links = 0;
    for (auto& [path, entry] : listing) links += path != "evil" && entry == "l ../../outside";
    EXPECT_EQ(links, 1);
}

TEST_F(Images, DamageIsNamedWithItsCauseAndTheRestArrives) {
    fs::path source = work.root / "source";
    Write(source / "keep.txt", "keep\n");
    Write(source / "zz_last.bin", Bytes(100000, 3));
    fs::path image = work.root / "cut.iso";
    Shell("xorriso -as mkisofs -R -o '" + image.string() + "' '" + source.string() + "'");
    // The image is cut in the middle of the file.
    auto tree = isofs::ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()));
    const isofs::Node& last = tree->At(static_cast<std::uint32_t>(tree->Find("/zz_last.bin")));
    ASSERT_EQ(last.pieces.size(), 1u);
    fs::resize_file(image, last.pieces[0].offset + 50000);
    fs::path out = work.root / "out";
    fs::create_directory(out);
    Outcome outcome = Extract(image, out);
    EXPECT_EQ(outcome.code, nativejob::ExitIncomplete);
    EXPECT_EQ(Read(out / "keep.txt"), "keep\n");
    EXPECT_FALSE(fs::exists(out / "zz_last.bin"));
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find("\n\n") + 2),
              "1 item of the image did not arrive whole in this folder:\n" + out.string() + "\n\n");
    EXPECT_NE(outcome.err.find("\nzz_last.bin: its extent of 100000 bytes at byte "), std::string::npos) << outcome.err;
}

TEST_F(Images, OnlyTheNamedPartsArriveWithTheFoldersOnTheirWay) {
    fs::path source = work.root / "source";
    Write(source / "a/b/one.txt", "1");
    Write(source / "a/b/two.txt", "2");
    Write(source / "a/other.txt", "o");
    Write(source / "c/three.txt", "3");
    fs::path image = work.root / "only.iso";
    Shell("xorriso -as mkisofs -R -o '" + image.string() + "' '" + source.string() + "'");
    fs::path out = work.root / "out";
    fs::create_directory(out);
    Options options;
    options.only = {"/a/b/one.txt", "c/"};
    Outcome outcome = Extract(image, out, options);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    std::map<std::string, std::string> listing = Listing(out);
    std::vector<std::string> paths;
    for (auto& [path, entry] : listing) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"a", "a/b", "a/b/one.txt", "c", "c/three.txt"}));

    options.only = {"/a/missing"};
    outcome = Extract(image, out, options);
    EXPECT_EQ(outcome.code, nativejob::ExitRefused);
    EXPECT_EQ(outcome.err, "kavrolt: /a/missing is not in the image (kavrolt --list shows what it holds)\n");
}

// A run stopped at once leaves nothing, not even the folders made for it;
// one that fails on the image removes them too.
TEST_F(Images, AStoppedOrRefusedRunRemovesTheFoldersMadeForIt) {
    fs::path source = work.root / "source";
    Write(source / "f.txt", "f");
    fs::path image = work.root / "tiny.iso";
    Shell("xorriso -as mkisofs -R -o '" + image.string() + "' '" + source.string() + "'");
    fs::path out = work.root / "made/two/levels";
    fs::create_directories(out);
    std::atomic<int> stop{SIGINT};
    Options options;
    options.madeLevels = 2;
    options.stop = &stop;
    Outcome outcome = Extract(image, out, options);
    EXPECT_EQ(outcome.code, 130);
    EXPECT_EQ(outcome.err, "kavrolt: stopped; nothing of the run is left\n");
    EXPECT_FALSE(fs::exists(work.root / "made/two"));
    EXPECT_TRUE(fs::exists(work.root / "made"));

    fs::create_directories(out);
    Write(work.root / "noise.iso", Bytes(40000, 4));
    options.stop = nullptr;
    outcome = Extract(work.root / "noise.iso", out, options);
    EXPECT_EQ(outcome.code, nativejob::ExitRunFailed);
    EXPECT_FALSE(fs::exists(work.root / "made/two"));
}

TEST_F(Images, TheBootImagesArriveBesideTheTree) {
    fs::path source = work.root / "source";
    Write(source / "boot/loader.bin", Bytes(4096, 5));
    fs::path image = work.root / "boot.iso";
    Shell("xorriso -as mkisofs -R -b boot/loader.bin -no-emul-boot -boot-load-size 4 -o '" + image.string() + "' '" +
          source.string() + "'");
    fs::path out = work.root / "out";
    fs::create_directory(out);
    Options options;
    options.verbose = true;
    Outcome outcome = Extract(image, out, options);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(Read(out / "eltorito_img1_bios.img"), Read(source / "boot/loader.bin"));
    EXPECT_NE(outcome.out.find("boot/loader.bin\n"), std::string::npos) << outcome.out;
    EXPECT_FALSE(fs::exists(out / "eltorito_img1_bios.img.part"));

    // A root file of the boot image's name keeps it; the boot image takes the next.
    Write(source / "eltorito_img1_bios.img", "mine");
    Shell("xorriso -as mkisofs -R -b boot/loader.bin -no-emul-boot -boot-load-size 4 -o '" + image.string() + "' '" +
          source.string() + "'");
    fs::remove_all(out);
    fs::create_directory(out);
    outcome = Extract(image, out);
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(Read(out / "eltorito_img1_bios.img"), "mine");
    EXPECT_EQ(Read(out / "eltorito_img1_bios (2).img"), Read(source / "boot/loader.bin"));
}

TEST(Texts, SizesTimesAndTheProgressLine) {
    using nativejob::ProgressText;
    using nativejob::SizeText;
    const std::pair<std::uint64_t, const char*> sizes[] = {
#include "tests/data/size_texts.inc"
    };
    for (auto [bytes, text] : sizes) EXPECT_EQ(SizeText(bytes), text) << bytes;
    EXPECT_EQ(nativejob::TimeText(59.4), "0:59");
    EXPECT_EQ(nativejob::TimeText(3725), "1:02:05");
    EXPECT_EQ(ProgressText(0, 6000, 0, 1024 * 1024, 0, 0), "kavrolt: 0 of 6,000 files, 0 bytes of 1.0 MB");
    // Many small files to go: the files' rate, not the bytes', says how long.
    EXPECT_EQ(ProgressText(1000, 6000, 500 << 20, 510u << 20, 100, 50 << 20),
              "kavrolt: 1,000 of 6,000 files, 500.0 MB of 510.0 MB, 50.0 MB/s, 0:50 left");
    EXPECT_EQ(ProgressText(1, 2, 100 << 20, 1100u << 20, 1, 100 << 20),
              "kavrolt: 1 of 2 files, 100.0 MB of 1.1 GB, 100.0 MB/s, 0:10 left");
}

}  // namespace
