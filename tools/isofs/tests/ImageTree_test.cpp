// The tree and the reads of images that xorriso and genisoimage make, whole
// and with the kinds of damage that images carry.
#include "ImageTree.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using isofs::ImageTree;
using isofs::TreeKind;

// The generator is seeded and so gives the same bytes on each call, which lets SourceFiles() be
// called once to write the files and again to work out what they should read as. Of each 32-bit
// draw the low byte is kept.
Bytes Pattern(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Makes the parent folders first, so a name such as "sub/deeper/leaf.bin" can be written straight
// away. An existing file is replaced whole, which the tests that rewrite one image several times
// rely on.
void Write(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so a missing image shows up later as one that will
// not load.
Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The shell's "command -v" ends with status 0 when it finds the program; its output is dropped, so
// the status is the whole answer.
bool Have(const char* program) {
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The source of every image: what trips up a reader of CD file systems.
std::map<std::string, Bytes> SourceFiles() {
    // The sizes sit around the 2048-byte block: 4097 is two blocks and one byte, 100001 is 48
    // blocks and 1697 bytes, and one file has no bytes at all. The three readme names differ only
    // in case and hold one different byte each, so serving one in place of another shows in the
    // digest.
    return {
        {"README", Bytes{'1'}},
        {"ReadMe", Bytes{'2'}},
        {"readme", Bytes{'3'}},
        {"con.txt", Bytes{'c'}},
        {"A Rather Long File Name That Plain ISO 9660 Cannot Hold.bin", Pattern(5000, 1)},
        {"sub/data.bin", Pattern(100001, 2)},
        {"sub/deeper/leaf.bin", Pattern(4097, 3)},
        {"sub/empty.dat", Bytes{}},
        {"zeros/compressible.txt", Bytes(300000, 'z')},
    };
}

// Uppercase 8.3-ish names of plain ISO 9660, as xorriso writes them.
struct Fixture {
    // Holds the source folder and every image made from it, so removing this one folder clears up
    // after the whole suite.
    fs::path work;
    fs::path source;

    Fixture() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/isofs-test-XXXXXX";
        work = mkdtemp(pattern);
        source = work / "source";
        for (auto& [name, bytes] : SourceFiles()) Write(source / name, bytes);
        fs::create_directories(source / "Empty Folder");
        // Four kinds of link: an absolute target, one that climbs out by "..", a folder that leads
        // to itself, and a plain file beside it. The default tree leaves out all four, the
        // harmless one too; the Linux tree keeps them with these exact targets.
        fs::create_symlink("/etc/hostname", source / "outside");
        fs::create_symlink("../../../../usr/share/common-licenses", source / "up");
        fs::create_symlink(".", source / "d");
        fs::create_symlink("README", source / "inside");
    }
    // remove_all deletes a link itself and does not follow it, so the links that lead out of the
    // folder cost nothing outside it.
    ~Fixture() { fs::remove_all(work); }

    // The command must be one that accepts "-o image source" at its end, as genisoimage and
    // "xorriso -as mkisofs" do. A failed run is recorded with its command line, but the path is
    // returned all the same, so the test goes on and may fail again when it loads the image.
    fs::path Make(const std::string& name, const std::string& command) {
        fs::path image = work / name;
        std::string line = command + " -o '" + image.string() + "' '" + source.string() + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return image;
    }
};

// Takes the bytes by value: a caller that passes a named buffer keeps its own copy and can damage
// it afterwards without touching the loaded tree.
std::unique_ptr<ImageTree> LoadBytes(Bytes bytes) {
    return ImageTree::Load(std::make_shared<isofs::MemoryImage>(std::move(bytes)));
}

// A file's content, short enough for a failure message.
std::string Digest(const std::string& content) {
    // std::hash need only agree with itself within one run of the program, so digests are compared
    // with each other and not with stored values.
    return std::to_string(content.size()) + " bytes, hash " + std::to_string(std::hash<std::string>()(content));
}

// path -> content of every file the tree serves ("/" for folders: "<dir>").
std::map<std::string, std::string> Served(const ImageTree& tree) {
    std::map<std::string, std::string> served;
    // A std::function, because the lambda has to call itself by name for subfolders.
    std::function<void(std::uint32_t, const std::string&)> walk = [&](std::uint32_t index, const std::string& path) {
        const isofs::Node& node = tree.At(index);
        for (std::uint32_t place = 0; place < node.children.size(); ++place) {
            const std::uint32_t child = node.children[place];
            const isofs::Node& c = tree.At(child);
            std::string childPath = path + "/" + c.name;
            // While it collects contents, the walk also checks that the ways to reach a node
            // agree: by full path, by name in its folder, by parent and place, and back from index
            // to path. Each test that calls Served() therefore tests the lookups too, on damaged
            // images as well.
            EXPECT_EQ(tree.Find(childPath), static_cast<std::int64_t>(child)) << childPath;
            EXPECT_EQ(tree.Child(index, c.name), static_cast<std::int64_t>(child)) << childPath;
            EXPECT_EQ(tree.Parent(child), index) << childPath;
            EXPECT_EQ(tree.Place(child), place) << childPath;
            EXPECT_EQ(tree.Path(child), childPath);
            // A damaged folder is still walked after it is marked, so if it had kept children they
            // would turn up as extra paths and fail the comparison.
            if (c.directory) {
                served[childPath] = c.damaged ? "<damaged dir>" : "<dir>";
                walk(child, childPath);
                continue;
            }
            // The buffer has the size the node claims and is read in one call. A short read counts
            // as "<EIO>" just like a failed one, while an empty file reads 0 of 0 bytes and gets
            // the digest of the empty string.
            std::string content(c.size, '\0');
            std::int64_t got = tree.Read(child, content.data(), content.size(), 0);
            served[childPath] = got == static_cast<std::int64_t>(c.size) ? Digest(content) : "<EIO>";
        }
    };
    walk(ImageTree::kRoot, "");
    return served;
}

std::string Text(const Bytes& bytes) { return Digest(std::string(bytes.begin(), bytes.end())); }

// What a tree with long names serves of the source: links left out, names made fit.
std::map<std::string, std::string> ExpectedLongNames() {
    // A local copy, because looking up with [] needs a map that is not const. The numbers follow
    // directory order, where uppercase sorts first: README keeps its name, ReadMe gets " (2)" and
    // readme " (3)". The file con.txt is a device name with an extension and so gets the
    // underscore.
    auto files = SourceFiles();
    return {
        {"/README", Text(files["README"])},
        {"/ReadMe (2)", Text(files["ReadMe"])},
        {"/readme (3)", Text(files["readme"])},
        {"/_con.txt", Text(files["con.txt"])},
        {"/A Rather Long File Name That Plain ISO 9660 Cannot Hold.bin",
         Text(files["A Rather Long File Name That Plain ISO 9660 Cannot Hold.bin"])},
        {"/Empty Folder", "<dir>"},
        {"/sub", "<dir>"},
        {"/sub/data.bin", Text(files["sub/data.bin"])},
        {"/sub/deeper", "<dir>"},
        {"/sub/deeper/leaf.bin", Text(files["sub/deeper/leaf.bin"])},
        {"/sub/empty.dat", Digest("")},
        {"/zeros", "<dir>"},
        {"/zeros/compressible.txt", Text(files["zeros/compressible.txt"])},
    };
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "udf bridge"
// becomes "udf_bridge". It is a template because the tree cases and the damage cases both use it;
// either type needs just a name member.
template <typename Info>
std::string CaseName(const Info& param) {
    std::string name = param.param.name;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
}

// Shares one source folder among the tests of a suite, since writing it anew for each test would
// be wasted work. The tests add images beside the source and must leave the source itself as it
// is, because the expected contents are worked out from SourceFiles() and not from the disk.
class Images : public ::testing::Test {
protected:
    // Runs once before the first test of each suite built on this class. Without both programs the
    // pointer stays null, which SetUp() takes as the sign to skip.
    static void SetUpTestSuite() {
        if (!Have("xorriso") || !Have("genisoimage")) return;
        fixture_ = new Fixture();
    }
    static void TearDownTestSuite() {
        // The pointer is shared by all suites that derive from this class, so it is cleared after
        // the delete; the next suite then starts from null and makes a folder of its own.
        delete fixture_;
        fixture_ = nullptr;
    }
    void SetUp() override {
        // A skip in SetUp() keeps the test body from running, so the bodies can use fixture_
        // without asking whether it is null.
        if (!fixture_) GTEST_SKIP() << "xorriso and genisoimage are needed";
    }
    static Fixture* fixture_;
};

Fixture* Images::fixture_ = nullptr;

// One way to make an image, with the tree that must be chosen from it and the volume label that
// must be read back.
struct TreeCase {
    const char* name;
    const char* command;
    TreeKind kind;
    const char* label;
};

// GoogleTest finds this by the argument's type and prints the case by its name; otherwise a
// failure would show the raw bytes of the struct.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

// Images brings the shared folder and the skip, WithParamInterface brings GetParam().
class Trees : public Images, public ::testing::WithParamInterface<TreeCase> {};

// Loads through DiskImage, so the reads go to a real file, while most damage tests use an image in
// memory.
TEST_P(Trees, ServeEveryFileWholeAndNoLink) {
    const TreeCase& c = GetParam();
    fs::path image = fixture_->Make(std::string(c.name) + ".iso", c.command);
    auto tree = ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()));
    EXPECT_EQ(tree->Kind(), c.kind);
    EXPECT_EQ(tree->Label(), c.label);
    auto served = Served(*tree);
    if (c.kind == TreeKind::Iso9660) {
        // Short uppercase names without ";1"; the links are empty files there.
        EXPECT_EQ(served.at("/SUB/DATA.BIN"), Text(SourceFiles()["sub/data.bin"]));
        // README, ReadMe and readme fall together in uppercase. The map can count a path at most
        // once, so this asks that one of them is served under the plain name.
        EXPECT_EQ(served.count("/README"), 1u);
        for (auto& [path, content] : served) EXPECT_EQ(path.find(';'), std::string::npos) << path;
    } else {
        // The whole maps are compared, so a path too many, such as a link, fails the test just as
        // a missing file or a wrong byte does.
        EXPECT_EQ(served, ExpectedLongNames());
    }
}

TEST_F(Images, FindsServedNamesOnly) {
    fs::path image = fixture_->Make("find.iso", "xorriso -as mkisofs -R -J");
    auto tree = ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()));
    EXPECT_EQ(tree->Find("/"), static_cast<std::int64_t>(ImageTree::kRoot));
    // At least 1 rules out both the -1 of a name that is not found and index 0.
    EXPECT_GE(tree->Find("/sub/data.bin"), 1);
    EXPECT_GE(tree->Find("/_con.txt"), 1);
    // Each entry misses for a reason of its own: a name that is nowhere, the name from before it
    // was made fit, a link that was left out, a slash at the end, no slash at the start, an empty
    // path, an empty step between slashes, and a step below a file.
    for (const char* missing :
         {"/desktop.ini", "/con.txt", "/outside", "/sub/", "sub", "", "//", "/sub//data.bin", "/sub/data.bin/x"})
        EXPECT_EQ(tree->Find(missing), -1) << missing;
}

// What the server looks up: a child by its name exactly as served, so that
// names that differ in case stay apart and a name made fit is found only so.
TEST_F(Images, LooksUpAChildByItsServedNameExactly) {
    fs::path image = fixture_->Make("lookup.iso", "xorriso -as mkisofs -R -J");
    auto tree = ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()));
    const std::uint32_t root = ImageTree::kRoot;
    // The root is its own parent, so a climb towards the root has to stop at kRoot and not wait
    // for a missing parent.
    EXPECT_EQ(tree->Parent(root), root);
    EXPECT_EQ(tree->Path(root), "/");
    // Collects the three indexes; a size of 3 at the end shows that names differing in case lead
    // to three separate nodes and not to one found three times.
    std::set<std::int64_t> readmes;
    for (const char* name : {"README", "ReadMe (2)", "readme (3)"}) {
        const std::int64_t found = tree->Child(root, name);
        EXPECT_GT(found, 0) << name;
        EXPECT_EQ(tree->At(static_cast<std::uint32_t>(found)).name, name);
        readmes.insert(found);
    }
    EXPECT_EQ(readmes.size(), 3u);
    // "ReadMe" and "readme" are in the source but are served with a number, so the bare names must
    // miss. "SUB" shows that case is not folded, "sub/data.bin" that a path is not a name, and "."
    // and ".." that they have no special meaning here.
    for (const char* missing : {"ReadMe", "readme", "con.txt", "outside", "desktop.ini", "", ".", "..", "sub/data.bin",
                                "SUB", "Empty Folder/"})
        EXPECT_EQ(tree->Child(root, missing), -1) << missing;
    const std::int64_t file = tree->Find("/sub/data.bin");
    // ASSERT and not EXPECT, because the index is cast to unsigned next and -1 would turn into a
    // huge number.
    ASSERT_GT(file, 0);
    EXPECT_EQ(tree->Child(static_cast<std::uint32_t>(file), "data.bin"), -1);  // a file holds nothing
    const std::int64_t sub = tree->Child(root, "sub");
    EXPECT_EQ(tree->Child(static_cast<std::uint32_t>(sub), "data.bin"), file);
    EXPECT_EQ(tree->Parent(static_cast<std::uint32_t>(file)), sub);
    // NodeCount() is the first index that does not exist; asking below it must miss like any
    // unknown name.
    EXPECT_EQ(tree->Child(static_cast<std::uint32_t>(tree->NodeCount()), "README"), -1);
}

// The images show the order of choice. The first also has a Joliet tree, yet Rock Ridge must win;
// the second has Joliet beside plain ISO 9660; the third has only plain names; the bridge holds
// all of them, and there UDF must win.
INSTANTIATE_TEST_SUITE_P(
    Table, Trees,
    ::testing::Values(TreeCase{"rockridge", "xorriso -as mkisofs -R -J -V ROCK", TreeKind::RockRidge, "ROCK"},
                      TreeCase{"joliet", "genisoimage -J -joliet-long -V JOLIET", TreeKind::Joliet, "JOLIET"},
                      TreeCase{"plain", "genisoimage -V PLAIN", TreeKind::Iso9660, "PLAIN"},
                      TreeCase{"udf bridge", "genisoimage -udf -R -J -V UDFBRIDGE", TreeKind::Udf, "UDFBRIDGE"}),
    CaseName<::testing::TestParamInfo<TreeCase>>);

// The tree for a Linux folder: every name as the image has it, links with
// their targets, Rock Ridge before UDF on a bridge image.
TEST_F(Images, ForALinuxFolderNamesStayAndLinksAreKept) {
    // The first image has no UDF and the second has, yet both must load as Rock Ridge here, so the
    // loop ends in the same checks for both.
    for (const char* command : {"xorriso -as mkisofs -R -J", "genisoimage -udf -R -J"}) {
        SCOPED_TRACE(command);
        fs::path image = fixture_->Make("linux.iso", command);
        auto tree = ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()), isofs::TreeOptions::Linux());
        EXPECT_EQ(tree->Kind(), TreeKind::RockRidge);
        std::map<std::string, std::string> links;
        std::set<std::string> names;
        for (std::uint32_t child : tree->At(ImageTree::kRoot).children) {
            const isofs::Node& node = tree->At(child);
            names.insert(node.name);
            if (node.link) links[node.name] = node.target;
        }
        // Compares the complete set of links, so a lost link, a target that was resolved or
        // shortened, or a plain file taken for a link would each fail.
        EXPECT_EQ(links, (std::map<std::string, std::string>{{"outside", "/etc/hostname"},
                                                             {"up", "../../../../usr/share/common-licenses"},
                                                             {"d", "."},
                                                             {"inside", "README"}}));
        for (const char* name : {"README", "ReadMe", "readme", "con.txt", "sub"}) EXPECT_EQ(names.count(name), 1u);
        EXPECT_EQ(tree->At(static_cast<std::uint32_t>(tree->Find("/sub/data.bin"))).size, 100001u);
    }
    // The server's tree of the same image is as before.
    fs::path image = fixture_->Make("server.iso", "genisoimage -udf -R -J");
    // The same kind of bridge image without the Linux options: the choice of UDF belongs to the
    // options and not to the image.
    EXPECT_EQ(ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()))->Kind(), TreeKind::Udf);
}

TEST(LinuxNames, OnlySlashAndTheDotNamesChangeAndRepeatsAreNumbered) {
    using isofs::LinuxFolderNames;
    // The names of one folder in directory order, and what they must become, place by place.
    struct Case {
        std::vector<std::string> names, expected;
    };
    // In the case of the three "x.txt", the first keeps its name. The second would be "x (2).txt",
    // but a later entry holds that name as it stands, so it becomes "x (3).txt" and the third "x
    // (4).txt". In ".profile" the leading dot starts no extension, so the number goes at the end.
    const Case cases[] = {
        {{"a:b.txt", "what?.txt", "aux", "trailing.", "ReadMe", "readme", "\xff\xfe"},
         {"a:b.txt", "what?.txt", "aux", "trailing.", "ReadMe", "readme", "\xff\xfe"}},
        {{"a/b", "", ".", ".."}, {"a_b", "_", "_.", "_.."}},
        // A name as it stands goes before one that was changed into it.
        {{"a/b", "a_b"}, {"a_b (2)", "a_b"}},
        {{"x.txt", "x.txt", "x.txt", "x (2).txt"}, {"x.txt", "x (3).txt", "x (4).txt", "x (2).txt"}},
        {{".profile", ".profile"}, {".profile", ".profile (2)"}},
    };
    for (const Case& c : cases) EXPECT_EQ(LinuxFolderNames(c.names), c.expected);
}

TEST_F(Images, ZisofsFilesAreServedDecompressed) {
    // Built with xorriso's own commands instead of Make(), because the zisofs filter is set on the
    // files after they are mapped and before the commit writes the image.
    fs::path image = fixture_->work / "zisofs.iso";
    std::string line = "xorriso -outdev '" + image.string() + "' -map '" + fixture_->source.string() +
                       "' / -set_filter_r --zisofs / -- -commit >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0);
    auto tree = ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()));
    std::int64_t file = tree->Find("/zeros/compressible.txt");
    ASSERT_GE(file, 0);
    const isofs::Node& node = tree->At(static_cast<std::uint32_t>(file));
    // The size a node reports is that of the decompressed content, which is what a reader of the
    // file asks by.
    ASSERT_EQ(node.size, 300000u);
    EXPECT_GE(node.stream, 0);  // compressed in the image
    // Read out of order: the stream starts again where it must.
    std::string tail(1000, '\0'), head(1000, '\0');
    // 299000 + 1000 is exactly the file's end, so a full count is due. Reading the tail first
    // moves the stream to its end, and the next read at 0 then has to go backwards.
    EXPECT_EQ(tree->Read(static_cast<std::uint32_t>(file), tail.data(), tail.size(), 299000), 1000);
    EXPECT_EQ(tree->Read(static_cast<std::uint32_t>(file), head.data(), head.size(), 0), 1000);
    EXPECT_EQ(tail, std::string(1000, 'z'));
    EXPECT_EQ(head, std::string(1000, 'z'));
    // The filter was set on the whole source, so each file must come back as it was written,
    // whether or not it ended up compressed.
    EXPECT_EQ(Served(*tree), ExpectedLongNames());
}

// A zisofs block table that runs backwards or past the recorded bytes is
// damage: the file fails, and libisofs never decodes by it.
TEST_F(Images, ZisofsWithABrokenBlockTableFails) {
    fs::path image = fixture_->work / "zisofs-broken.iso";
    std::string line = "xorriso -outdev '" + image.string() + "' -map '" + fixture_->source.string() +
                       "' / -set_filter_r --zisofs / -- -commit >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0);
    // Kept untouched: each breakage starts again from these bytes, so the damages do not add up.
    const Bytes whole = ReadAll(image);
    // The last four bytes are the uncompressed size, low byte first: 0x000493E0 is 300000. That
    // ties the match to this one file, as no other in the source has that size.
    const Bytes header = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07, 0xE0, 0x93, 0x04, 0x00};  // 300000 bytes
    auto at = std::search(whole.begin(), whole.end(), header.begin(), header.end());
    ASSERT_NE(at, whole.end());
    // The block pointers follow the 16-byte zisofs header, four bytes each with the low byte
    // first, so pointer n lies at table + 4 * n.
    const std::size_t table = static_cast<std::size_t>(at - whole.begin()) + 16;
    struct Breakage {
        const char* name;
        std::size_t entry;
        std::uint32_t value;
    };
    // The pointers say where each compressed block starts, and so have to begin after the table,
    // rise, and stay within the recorded bytes. Each case breaks one of these rules.
    for (Breakage breakage :
         {Breakage{"a pointer far past the end", 1, 0xFFFFFE34u}, Breakage{"a pointer before the previous one", 2, 0},
          Breakage{"a first pointer inside the table", 0, 0}}) {
        Bytes bytes = whole;
        // Writes the value low byte first: 0xFFFFFE34 becomes 34 FE FF FF.
        for (int i = 0; i < 4; ++i)
            bytes[table + breakage.entry * 4 + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(breakage.value >> (8 * i));
        Write(image, bytes);
        auto tree = ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()));
        std::int64_t file = tree->Find("/zeros/compressible.txt");
        ASSERT_GE(file, 0) << breakage.name;
        std::string buffer(1000, '\0');
        EXPECT_EQ(tree->Read(static_cast<std::uint32_t>(file), buffer.data(), buffer.size(), 0), -1) << breakage.name;
        EXPECT_EQ(tree->ReadFailure(static_cast<std::uint32_t>(file), buffer.size(), 0),
                  "the file is damaged in the image")
            << breakage.name;
        // The neighbour must still be readable: one bad table may cost its own file and nothing
        // else.
        std::int64_t other = tree->Find("/sub/data.bin");
        ASSERT_GE(other, 0) << breakage.name;
        EXPECT_GT(tree->Read(static_cast<std::uint32_t>(other), buffer.data(), buffer.size(), 0), 0) << breakage.name;
    }
}

// ---- damage

// The reason a read fails, for the server's log: a file cut off by the
// image's end fails past the cut, and only there.
TEST_F(Images, AReadFailureSaysWhy) {
    fs::path image = fixture_->Make("cut.iso", "xorriso -as mkisofs -R -J");
    Bytes bytes = ReadAll(image);
    // Loaded from a copy before the cut, so that it can still tell where each file lies.
    auto whole = LoadBytes(bytes);
    // The file whose bytes lie last in the image, cut 4096 bytes into them.
    std::uint32_t last = 0;
    // Index 0 stands for "none chosen yet". Files without pieces, such as empty ones, have no
    // place in the image and are passed over.
    for (std::uint32_t i = 0; i < whole->NodeCount(); ++i)
        if (!whole->At(i).pieces.empty() &&
            (last == 0 || whole->At(i).pieces[0].offset > whole->At(last).pieces[0].offset))
            last = i;
    ASSERT_GT(last, 0u);
    const isofs::Piece extent = whole->At(last).pieces[0];
    // The cases below read up to byte 8192 of this file. It has to be longer than that, or a read
    // might stop at the file's own end, which is no failure.
    ASSERT_GT(extent.length, 8192u);
    bytes.resize(static_cast<std::size_t>(extent.offset) + 4096);
    auto tree = LoadBytes(bytes);
    // Looked up by path in the cut image's own tree, since an index from one tree need not mean
    // the same node in another.
    const std::int64_t cut = tree->Find(whole->Path(last));
    ASSERT_GE(cut, 0);
    const std::int64_t sub = tree->Find("/sub"), leaf = tree->Find("/sub/deeper/leaf.bin");
    ASSERT_GE(sub, 0);
    ASSERT_GE(leaf, 0);
    struct Case {
        const char* name;
        std::int64_t file;
        std::size_t count;
        std::uint64_t offset;
        std::string why;
    };
    // The new image ends at extent.offset + 4096, and the text must name the extent's full
    // recorded length, not the part that is left.
    const std::string pastTheEnd = "its extent of " + std::to_string(extent.length) + " bytes at byte " +
                                   std::to_string(extent.offset) + " of the image runs past the image's end at " +
                                   std::to_string(bytes.size());
    // The first 4096 bytes of the cut file end exactly at the cut and are read without failure;
    // 8192 bytes from the start cross it, and offset 5000 lies beyond it. The leaf has 4097 bytes,
    // so offset 5000 is past its end: nothing to read there, but no failure either.
    for (const Case& c :
         {Case{"a whole file", leaf, 4097, 0, ""}, Case{"past a file's end", leaf, 100, 5000, ""},
          Case{"a folder", sub, 100, 0, "it is a folder"}, Case{"the cut file before the cut", cut, 4096, 0, ""},
          Case{"the cut file across the cut", cut, 8192, 0, pastTheEnd},
          Case{"the cut file past the cut", cut, 100, 5000, pastTheEnd}}) {
        std::vector<char> buffer(c.count);
        const std::uint32_t file = static_cast<std::uint32_t>(c.file);
        // The two calls have to agree: a read fails exactly when there is a reason to give.
        EXPECT_EQ(tree->Read(file, buffer.data(), c.count, c.offset) < 0, !c.why.empty()) << c.name;
        EXPECT_EQ(tree->ReadFailure(file, c.count, c.offset), c.why) << c.name;
    }
}

// Reads a 32-bit number stored low byte first. The top byte is made unsigned before the shift,
// because as a plain int a value of 128 or more would be shifted into the sign bit. The caller
// must see to it that four bytes are there.
std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// ISO 9660 stores such numbers twice, low byte first and then high byte first, in eight bytes: 20
// becomes 14 00 00 00 00 00 00 14. Both halves are written so that a reader gets the same damage
// from either.
void PutBoth32(Bytes& b, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        b[at + 7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The offsets of every directory record, in every tree, whose name starts
// with prefix (ISO 9660 bytes, or Joliet UCS-2 of an ASCII prefix).
std::vector<std::size_t> RecordsNamed(const Bytes& image, const std::string& prefix, std::uint32_t* rootLba = nullptr) {
    std::vector<std::size_t> found;
    // The volume descriptors start at block 16, one to a block, and type 255 ends the set. Types 1
    // and 2 each have a root folder of their own, so the search below runs once for each.
    for (std::uint32_t d = 16; d < 32; ++d) {
        std::size_t vd = d * 2048u;
        if (image[vd] == 255) break;
        if (image[vd] != 1 && image[vd] != 2) continue;
        bool joliet = image[vd] == 2;
        // The root's directory record lies at byte 156 of the descriptor. Within a record the
        // first block is at offset 2 and the length in bytes at 10, hence 158 and 166.
        if (rootLba && image[vd] == 1) *rootLba = Le32(image, vd + 156 + 2);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pending{{Le32(image, vd + 158), Le32(image, vd + 166)}};
        // Blocks already listed. A test may have pointed a folder back at the root, and PointAt()
        // searches again after its first change, so without this the walk would go round for ever.
        std::set<std::uint32_t> seen;
        while (!pending.empty()) {
            auto [lba, size] = pending.back();
            pending.pop_back();
            if (!seen.insert(lba).second) continue;
            for (std::size_t at = lba * 2048u; at < lba * 2048u + size;) {
                std::size_t length = image[at];
                // A record does not cross a block boundary; the rest of the block is filled with
                // zeros. A zero length therefore means "go on at the next block", not "end of the
                // folder": from byte 34900 it goes to 36864.
                if (length == 0) {
                    at = (at / 2048 + 1) * 2048;
                    continue;
                }
                std::string name(reinterpret_cast<const char*>(&image[at + 33]), image[at + 32]);
                // Joliet names have two bytes for each character, the high one first, so for ASCII
                // the odd places spell the name. The one-byte names of "." and ".." come out empty
                // and match only an empty prefix.
                if (joliet) {
                    std::string ascii;
                    for (std::size_t i = 1; i < name.size(); i += 2) ascii += name[i];
                    name = ascii;
                }
                // Compares a prefix because plain names carry a version: "DATA.BIN" has to match
                // "DATA.BIN;1". An empty prefix matches each record, folders and dot entries
                // included.
                if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(at);
                // Bit 2 of the flags marks a folder. Byte 32 is the length of the name, and
                // one-byte names are not followed, which keeps "." and ".." out.
                if ((image[at + 25] & 2) && image[at + 32] != 1)
                    pending.push_back({Le32(image, at + 2), Le32(image, at + 10)});
                at += length;
            }
        }
    }
    return found;
}

// The path a file of the whole tree is served under, by the block its data starts at.
std::string PathAtBlock(const ImageTree& tree, std::uint32_t lba) {
    for (std::uint32_t i = 0; i < tree.NodeCount(); ++i) {
        const isofs::Node& node = tree.At(i);
        // Widened to 64 bits before the multiplication, as a block number times 2048 may not fit
        // in 32.
        if (!node.pieces.empty() && node.pieces[0].offset == std::uint64_t{lba} * 2048) {
            for (std::uint32_t p = 0; p < tree.NodeCount(); ++p)
                if (tree.Find("/") >= 0 && tree.At(p).directory)
                    for (std::uint32_t child : tree.At(p).children)
                        if (child == i) {
                            // The path is put together from the bottom: the file's name, then the
                            // name of its folder if some other folder lists that one. For a file
                            // in the root no such folder turns up and the path stays "/name".
                            std::string path = "/" + node.name;
                            // Two levels are enough for the fixture.
                            for (std::uint32_t q = 0; q < tree.NodeCount(); ++q)
                                for (std::uint32_t c : tree.At(q).children)
                                    if (c == p) path = "/" + tree.At(p).name + path;
                            // The assembled path counts only if the tree finds it, so a file lying
                            // deeper than two levels gives "" and not a wrong path.
                            return tree.Find(path) >= 0 ? path : "";
                        }
        }
    }
    return "";
}

// One kind of damage together with its whole expected effect. The function changes the bytes in
// place and may ask the undamaged tree where things are.
struct DamageCase {
    const char* name;
    // Damages the image; returns how the served tree differs from the whole
    // one ("" for a path that is no longer served).
    std::function<std::map<std::string, std::string>(Bytes&, const ImageTree& whole)> damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class Damage : public Images, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(Damage, IsAnErrorForTheDamagedPartsOnly) {
    // Made once for both tables (each has a fixture folder of its own).
    static const Bytes pristine = ReadAll(fixture_->Make("damage.iso", "xorriso -as mkisofs -R -J -V DAMAGE"));
    // Each case damages a copy of its own, and the whole tree is loaded before that copy is
    // changed.
    Bytes bytes = pristine;
    auto whole = LoadBytes(bytes);
    auto changes = GetParam().damage(bytes, *whole);
    auto tree = LoadBytes(bytes);
    auto expected = ExpectedLongNames();
    // The changes are laid over the full listing: an empty text removes a path, any other text
    // replaces or adds one. Whatever a case does not mention must be served exactly as from the
    // whole image.
    for (auto& [path, content] : changes) {
        if (content.empty())
            expected.erase(path);
        else
            expected[path] = content;
    }
    EXPECT_EQ(Served(*tree), expected);
}

// Moves the data of a file or folder to another block, in the ISO 9660 tree by its short name and
// in the Joliet tree by its long one, so neither tree still leads to the intact place. The
// recorded size stays as it was.
void PointAt(Bytes& image, const char* isoName, const char* longName, std::uint32_t lba) {
    for (const char* name : {isoName, longName})
        for (std::size_t at : RecordsNamed(image, name)) PutBoth32(image, at + 2, lba);
}

// The block of the ISO 9660 record named so (the Rock Ridge tree's).
std::uint32_t BlockOf(const Bytes& image, const char* isoName) {
    // The primary descriptor is searched before the Joliet one, so the first match is the record
    // in the ISO 9660 tree, the one that carries the Rock Ridge entries. Without a match the test
    // is marked failed and 0 returned.
    std::vector<std::size_t> records = RecordsNamed(image, isoName);
    EXPECT_FALSE(records.empty()) << isoName;
    return records.empty() ? 0 : Le32(image, records[0] + 2);
}

// A directory's own "." record says it is this long.
void PutDotSize(Bytes& image, std::uint32_t lba, std::uint32_t size) {
    // The "." record is the first in a folder's listing, and its length field is at byte 10. The
    // record in the parent folder keeps the true size, so the two disagree.
    PutBoth32(image, std::size_t{lba} * 2048 + 10, size);
}

// What a folder's listing holding a record libisofs misreads serves: the folder, as damaged.
std::map<std::string, std::string> SubDamaged() {
    // The folder stays visible and all below it goes, including the files whose own records are
    // intact.
    return {{"/sub", "<damaged dir>"},
            {"/sub/data.bin", ""},
            {"/sub/deeper", ""},
            {"/sub/deeper/leaf.bin", ""},
            {"/sub/empty.dat", ""}};
}

// Turns the ISO 9660 record named so into a Rock Ridge child link to lba:
// its TF entry gives way to a CL entry and padding.
void PutChildLink(Bytes& image, const char* isoName, std::uint32_t lba) {
    std::vector<std::size_t> records = RecordsNamed(image, isoName);
    ASSERT_FALSE(records.empty()) << isoName;
    std::size_t record = records[0];
    std::size_t nameLength = image[record + 32];
    std::size_t end = record + image[record];
    // The System Use entries start after the 33 fixed bytes and the name, at an even offset: a
    // name of 9 bytes ends at 42, while one of 8 ends at 41 and is followed by a pad byte. The
    // third byte of each entry is its length, which leads to the next one.
    for (std::size_t at = record + 33 + nameLength + (nameLength % 2 == 0); at + 4 <= end; at += image[at + 2]) {
        // An entry has at least four bytes of header; a smaller length marks the end of the
        // entries, and a length of 0 would keep the loop in place.
        if (image[at + 2] < 4) break;
        if (image[at] != 'T' || image[at + 1] != 'F') continue;
        std::size_t length = image[at + 2];
        // The link takes 12 bytes and the header of the padding 4, so a shorter entry has no room
        // for both.
        ASSERT_GE(length, 16u);
        const std::uint8_t link[4] = {'C', 'L', 12, 1}, pad[4] = {'P', 'D', 0, 1};
        std::copy(link, link + 4, image.begin() + static_cast<std::ptrdiff_t>(at));
        PutBoth32(image, at + 4, lba);
        std::copy(pad, pad + 4, image.begin() + static_cast<std::ptrdiff_t>(at + 12));
        // The padding takes up what is left, so the entries that follow stay where they were: a TF
        // entry of 26 bytes becomes 12 of link and 14 of padding.
        image[at + 14] = static_cast<std::uint8_t>(length - 12);
        return;
    }
    ADD_FAILURE() << "no TF entry in " << isoName;
}

// The offset of a System Use entry of the ISO 9660 record named so (its Rock Ridge one).
std::size_t EntryOf(const Bytes& image, const char* isoName, const char* signature) {
    // Looks at all records that match, since the Joliet ones carry no such entries, and returns
    // the first hit. It reads only the entries inside the record itself and does not follow a
    // continuation area.
    for (std::size_t record : RecordsNamed(image, isoName)) {
        std::size_t nameLength = image[record + 32];
        std::size_t end = record + image[record];
        for (std::size_t at = record + 33 + nameLength + (nameLength % 2 == 0); at + 4 <= end && image[at + 2] >= 4;
             at += image[at + 2])
            if (image[at] == signature[0] && image[at + 1] == signature[1]) return at;
    }
    ADD_FAILURE() << "no " << signature << " entry in " << isoName;
    return 0;
}

// The PX entry of the ISO 9660 record named so gives way to a continuation
// area at lba, offset and length, and padding.
void PutContinuation(Bytes& image, const char* isoName, std::uint32_t lba, std::uint32_t offset, std::uint32_t length) {
    std::size_t at = EntryOf(image, isoName, "PX");
    std::size_t entry = image[at + 2];
    // A continuation entry is 28 bytes, four of header and three doubled numbers of eight each,
    // and the padding needs at least 4 more.
    ASSERT_GE(entry, 32u);
    const std::uint8_t continued[4] = {'C', 'E', 28, 1}, pad[4] = {'P', 'D', 0, 1};
    std::copy(continued, continued + 4, image.begin() + static_cast<std::ptrdiff_t>(at));
    PutBoth32(image, at + 4, lba);
    PutBoth32(image, at + 12, offset);
    PutBoth32(image, at + 20, length);
    std::copy(pad, pad + 4, image.begin() + static_cast<std::ptrdiff_t>(at + 28));
    // Keeps the total length as it was, so a PX entry of 36 bytes leaves 8 for the padding.
    image[at + 30] = static_cast<std::uint8_t>(entry - 28);
}

// A folder's listing starts with something else than its "." record, whose
// size would make libisofs list the blocks that follow as the folder's.
void CutDotRecord(Bytes& image, const char* isoName, const char* longName) {
    for (const char* name : {isoName, longName})
        for (std::size_t at : RecordsNamed(image, name)) {
            // The record in the parent gives the block where the folder's listing begins; the
            // damage goes there and not into the parent's record.
            std::size_t listing = std::size_t{Le32(image, at + 2)} * 2048;
            // A zero as the first length byte makes the block look as if it held no record from
            // its start on. The size field behind it is then set to 64 blocks, or 131072 bytes,
            // far more than such a small folder needs.
            image[listing] = 0;
            PutBoth32(image, listing + 10, 64 * 2048);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Damage,
    ::testing::Values(DamageCase{"extent past the end",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     // Block 0x00FFFFFF would lie some 34 GB into the image, far
                                     // past its end. The file stays listed, because its record is
                                     // sound, and fails when it is read.
                                     PointAt(b, "DATA.BIN", "data.bin", 0x00FFFFFF);
                                     return {{"/sub/data.bin", "<EIO>"}};
                                 }},
                      DamageCase{"truncated in the middle of the last file",
                                 [](Bytes& b, const ImageTree& whole) -> std::map<std::string, std::string> {
                                     std::uint32_t last = 0, size = 0;
                                     // An empty prefix brings in all records of both trees.
                                     // Folders and files of at most one block are passed over, and
                                     // of the rest the one that starts last is kept.
                                     for (std::size_t at : RecordsNamed(b, ""))
                                         if (!(b[at + 25] & 2) && Le32(b, at + 10) > 2048 && Le32(b, at + 2) > last) {
                                             last = Le32(b, at + 2);
                                             size = Le32(b, at + 10);
                                         }
                                     // Cuts half way through that file's data, so all files before
                                     // it keep their bytes. What lies behind it in the image is
                                     // lost too, and the listing must not suffer by it.
                                     b.resize(std::size_t{last} * 2048 + size / 2);
                                     return {{PathAtBlock(whole, last), "<EIO>"}};
                                 }},
                      DamageCase{"directory inside itself",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     std::uint32_t root = 0;
                                     // Called for the root's block alone; the list of records it
                                     // returns is not used.
                                     RecordsNamed(b, "", &root);
                                     PointAt(b, "DEEPER", "deeper", root);
                                     return {{"/sub/deeper", "<damaged dir>"}, {"/sub/deeper/leaf.bin", ""}};
                                 }},
                      DamageCase{"directory past the end",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     PointAt(b, "DEEPER", "deeper", 0x00FFFFFF);
                                     return {{"/sub/deeper", "<damaged dir>"}, {"/sub/deeper/leaf.bin", ""}};
                                 }},
                      // libisofs lists a folder by its "." record's size: one that reaches
                      // into the next folder's blocks would list that one's ".." as a child.
                      DamageCase{"root dot record reaching into a subfolder",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     std::uint32_t root = 0;
                                     RecordsNamed(b, "", &root);
                                     std::uint32_t sub = BlockOf(b, "SUB");
                                     // The numbers are unsigned, so the size worked out next makes
                                     // sense only if the subfolder lies behind the root.
                                     EXPECT_GT(sub, root);
                                     // Counts the blocks from the root's first to the subfolder's
                                     // first, both included: with the root at 30 and the folder at
                                     // 31 that is 2 blocks, or 4096 bytes. No change is expected
                                     // in what is served.
                                     PutDotSize(b, root, (sub - root + 1) * 2048);
                                     return {};
                                 }},
                      DamageCase{"folder dot record reaching into its subfolder",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     std::uint32_t sub = BlockOf(b, "SUB"), deeper = BlockOf(b, "DEEPER");
                                     EXPECT_GT(deeper, sub);
                                     // The same overlap one level down, where it is a subfolder
                                     // and not the root that claims its child's first block.
                                     PutDotSize(b, sub, (deeper - sub + 1) * 2048);
                                     return {};
                                 }},
                      // Records libisofs takes otherwise than their bytes say.
                      DamageCase{"second parent entry among the children",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     std::uint32_t root = 0;
                                     RecordsNamed(b, "", &root);
                                     for (std::size_t at : RecordsNamed(b, "DEEPER")) {
                                         // A name of length 1 whose byte is 1 is how ISO 9660
                                         // writes "..", so the folder's record turns into a second
                                         // parent entry in the middle of the listing.
                                         b[at + 32] = 1;
                                         b[at + 33] = 1;
                                         PutBoth32(b, at + 2, root);
                                     }
                                     return SubDamaged();
                                 }},
                      DamageCase{"record shorter than a record",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     // The fixed part of a record alone is 33 bytes, so a length
                                     // of 20 cannot hold even that, and the next record would be
                                     // looked for inside this one.
                                     for (std::size_t at : RecordsNamed(b, "DATA.BIN")) b[at] = 20;
                                     return SubDamaged();
                                 }},
                      DamageCase{"name running past its record",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     // 33 + 250 is 283, more than the 255 that the one-byte record
                                     // length can express, so the name runs out of its record
                                     // whatever that length is.
                                     for (std::size_t at : RecordsNamed(b, "DEEPER")) b[at + 32] = 250;
                                     return SubDamaged();
                                 }},
                      // A Rock Ridge child link must lead to a folder relocated there.
                      DamageCase{"child link to the root",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     std::uint32_t root = 0;
                                     RecordsNamed(b, "", &root);
                                     // The link turns a plain file into a folder as far as Rock
                                     // Ridge goes, so the entry is expected as a damaged folder
                                     // under the file's served name.
                                     PutChildLink(b, "CON.TXT", root);
                                     return {{"/_con.txt", "<damaged dir>"}};
                                 }},
                      DamageCase{"child link to a listed folder",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     // The target is a real folder, but one that already has its
                                     // place in the tree, so following the link would serve it
                                     // twice.
                                     PutChildLink(b, "CON.TXT", BlockOf(b, "SUB"));
                                     return {{"/_con.txt", "<damaged dir>"}};
                                 }},
                      DamageCase{"child link past the end",
                                 [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                                     PutChildLink(b, "CON.TXT", 0x00FFFFFF);
                                     return {{"/_con.txt", "<damaged dir>"}};
                                 }}),
    CaseName<::testing::TestParamInfo<DamageCase>>);

// A listing without its "." record, and Rock Ridge entries that run past where they are.
INSTANTIATE_TEST_SUITE_P(
    Entries, Damage,
    ::testing::Values(
        DamageCase{"folder without its dot record",
                   [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                       CutDotRecord(b, "SUB", "sub");
                       return SubDamaged();
                   }},
        DamageCase{"Rock Ridge name of a file running past its record",
                   [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                       // With its Rock Ridge name unusable the file appears under its ISO 9660
                       // name, without the version, and its content is refused.
                       b[EntryOf(b, "DATA.BIN", "NM") + 2] = 200;
                       return {{"/sub/data.bin", ""}, {"/sub/DATA.BIN", "<EIO>"}};
                   }},
        DamageCase{"Rock Ridge name of a folder running past its record",
                   [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                       b[EntryOf(b, "DEEPER", "NM") + 2] = 200;
                       return {{"/sub/deeper", ""}, {"/sub/deeper/leaf.bin", ""}, {"/sub/DEEPER", "<damaged dir>"}};
                   }},
        DamageCase{"continuation area past its block",
                   [](Bytes& b, const ImageTree&) -> std::map<std::string, std::string> {
                       // 2000 + 100 is 2100, which is past the 2048 bytes of the block. Having
                       // lost a usable set of entries, the file falls back to its ISO 9660 name
                       // and cannot be read.
                       PutContinuation(b, "DATA.BIN", 20, 2000, 100);
                       return {{"/sub/data.bin", ""}, {"/sub/DATA.BIN", "<EIO>"}};
                   }}),
    CaseName<::testing::TestParamInfo<DamageCase>>);

// ---- the boot record

// The block of the El Torito boot record in the descriptor set, or 0.
std::size_t BootRecordAt(const Bytes& image) {
    static const char kSystemId[] = "EL TORITO SPECIFICATION";
    // Starts at the first descriptor and stops at the terminator or where no whole block is left.
    // A descriptor lies at byte 32768 at the earliest, so 0 is free to mean "none".
    for (std::size_t vd = 16 * 2048u; vd + 2048 <= image.size() && image[vd] != 255; vd += 2048)
        if (image[vd] == 0 && std::memcmp(&image[vd + 7], kSystemId, sizeof kSystemId - 1) == 0) return vd;
    return 0;
}

// libisofs reads the boot catalog before the tree and fails the whole import
// when it cannot read it; the tree does not depend on it.
TEST_F(Images, ADamagedBootCatalogCostsNoFileOfTheTree) {
    // The catalog is hidden from the folders, so the image serves exactly the same files as one
    // without a boot record and ExpectedLongNames() still holds.
    fs::path image = fixture_->Make("boot.iso",
                                    "xorriso -as mkisofs -R -J -V BOOT -b sub/data.bin -no-emul-boot -boot-load-size 4 "
                                    "-c boot.cat --boot-catalog-hide");
    const Bytes whole = ReadAll(image);
    const std::size_t record = BootRecordAt(whole);
    ASSERT_NE(record, 0u);
    // The boot record keeps the catalog's block number at byte 0x47.
    const std::size_t catalog = std::size_t{Le32(whole, record + 0x47)} * 2048;
    // Checks the undamaged image first, so that a failure further down can be put down to the
    // damage.
    ASSERT_EQ(Served(*LoadBytes(whole)), ExpectedLongNames());
    // El Torito stores these numbers once, low byte first, so PutBoth32() would overwrite the four
    // bytes behind them.
    auto put32 = [](Bytes& b, std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // The catalog begins with a 32-byte validation entry, followed by the default entry, whose
    // block number is at its byte 8. The first case loses the whole catalog, the second only what
    // the catalog points to.
    const Case cases[] = {
        {"catalog past the end", [&](Bytes& b) { put32(b, record + 0x47, 0x00FFFFFF); }},
        {"default entry past the end", [&](Bytes& b) { put32(b, catalog + 32 + 8, 0x00FFFFFF); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = whole;
        c.damage(bytes);
        std::unique_ptr<ImageTree> tree;
        EXPECT_NO_THROW(tree = LoadBytes(bytes));
        // A throw has been recorded as a failure by now and leaves the pointer null; the loop goes
        // on so that the other case is tried too.
        if (!tree) continue;
        EXPECT_EQ(tree->Kind(), TreeKind::RockRidge);
        EXPECT_EQ(tree->Label(), "BOOT");
        EXPECT_EQ(Served(*tree), ExpectedLongNames());
    }
}

// ---- UDF directory loops

std::uint16_t UdfCrc(const std::uint8_t* data, std::size_t length) {
    // The CRC that UDF tags use: polynomial 0x1021, start value 0, high bit first. The casts cut
    // each step back to 16 bits, since the shifts are done in int.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    return crc;
}

// The offset of the UDF file identifier descriptor that names name (8-bit names).
std::size_t UdfEntryNamed(const Bytes& image, const std::string& name) {
    // File identifier descriptors are padded to a multiple of four bytes, so it is enough to try
    // every fourth offset of the whole image; no UDF structure has to be followed to get here.
    for (std::size_t at = 0; at + 38 + name.size() < image.size(); at += 4) {
        if (image[at] != 1 || image[at + 1] != 1) continue;  // tag 257
        std::uint8_t sum = 0;
        // A tag's checksum is the sum of its 16 bytes without byte 4, where the sum itself is
        // kept. Checking it weeds out data that merely happens to start with two ones.
        for (int i = 0; i < 16; ++i)
            if (i != 4) sum = static_cast<std::uint8_t>(sum + image[at + i]);
        if (sum != image[at + 4]) continue;
        std::size_t nameLength = image[at + 19];
        std::size_t implUse = image[at + 36] | (image[at + 37] << 8);
        std::size_t id = at + 38 + implUse;
        // The name follows the 38 fixed bytes and the implementation use area. Its first byte, 8,
        // says one byte to a character and counts towards the length, so "inner" is recorded with
        // length 6.
        if (nameLength == name.size() + 1 && image[id] == 8 &&
            std::equal(name.begin(), name.end(), image.begin() + static_cast<std::ptrdiff_t>(id) + 1))
            return at;
    }
    ADD_FAILURE() << "no UDF entry " << name;
    return 0;
}

// Points the entry of name at the file entry that another entry names, and
// seals its tag again, as a writer would have.
void PointUdfEntryAt(Bytes& image, const std::string& name, const std::string& target) {
    std::size_t at = UdfEntryNamed(image, name), from = UdfEntryNamed(image, target);
    // Bytes 20 to 35 hold the address of the file entry that the name leads to. Copying them makes
    // the one name open the other folder, while the name itself stays.
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(from) + 20, 16,
                image.begin() + static_cast<std::ptrdiff_t>(at) + 20);
    std::size_t crcLength = image[at + 10] | (image[at + 11] << 8);
    // The CRC covers the bytes after the 16-byte tag, over the length the tag gives, and the
    // address just copied lies among them. It has to be stored before the checksum is summed,
    // because the sum takes in the two CRC bytes.
    std::uint16_t crc = UdfCrc(&image[at + 16], crcLength);
    image[at + 8] = static_cast<std::uint8_t>(crc);
    image[at + 9] = static_cast<std::uint8_t>(crc >> 8);
    std::uint8_t sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = static_cast<std::uint8_t>(sum + image[at + i]);
    image[at + 4] = sum;
}

// A UDF folder that lists itself or an ancestor is damaged, also when it
// holds no file that would tell it apart: nothing of the loop is served.
TEST(UdfLoops, AFolderInsideItselfIsDamaged) {
    // Needs genisoimage alone and a source of its own for each loop, so it does not use the shared
    // folder.
    if (!Have("genisoimage")) GTEST_SKIP() << "genisoimage not installed";
    char pattern[] = "/tmp/isofs-udf-XXXXXX";
    fs::path work = mkdtemp(pattern);
    // A source to build, the one entry to redirect, and all that may be served afterwards.
    struct Loop {
        const char* name;
        std::vector<std::string> folders;
        std::map<std::string, Bytes> files;
        std::string entry, target;  // entry's file entry becomes target's
        std::map<std::string, std::string> served;
    };
    // Pointing "inner" at "top" makes the folder contain itself. It must be served as damaged and
    // empty, so in the second case note.txt appears once, under /top, and not again under
    // /top/inner.
    const Loop loops[] = {
        {"folders only", {"top/inner"}, {}, "inner", "top", {{"/top", "<dir>"}, {"/top/inner", "<damaged dir>"}}},
        {"with a file",
         {"top/inner"},
         {{"top/note.txt", Bytes{'n'}}},
         "inner",
         "top",
         {{"/top", "<dir>"}, {"/top/inner", "<damaged dir>"}, {"/top/note.txt", Text(Bytes{'n'})}}},
    };
    for (const Loop& loop : loops) {
        SCOPED_TRACE(loop.name);
        fs::path source = work / loop.name;
        for (const std::string& folder : loop.folders) fs::create_directories(source / folder);
        for (const auto& [name, bytes] : loop.files) Write(source / name, bytes);
        fs::path image = work / (std::string(loop.name) + ".iso");
        std::string line = "genisoimage -quiet -udf -o '" + image.string() + "' '" + source.string() +
                           "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0);
        Bytes bytes = ReadAll(image);
        // The entries are searched by name through the whole image, so the names of the two
        // folders must not occur for anything else in it.
        PointUdfEntryAt(bytes, loop.entry, loop.target);
        auto tree = LoadBytes(bytes);
        EXPECT_EQ(tree->Kind(), TreeKind::Udf);
        EXPECT_EQ(Served(*tree), loop.served);
    }
    fs::remove_all(work);
}

// Folders deeper than eight levels are relocated by genisoimage and linked
// back by Rock Ridge: served at their place, once.
TEST_F(Images, RelocatedFoldersAreServedInPlace) {
    fs::path source = fixture_->work / "deep";
    std::string path;
    // Builds "/a/b/c" and so on up to "k", eleven folders deep.
    for (char level = 'a'; level <= 'k'; ++level) path += std::string("/") + level;
    // The leading slash is dropped because joining with an absolute path would throw the source
    // folder away and write to the root of the disk.
    Write(source / path.substr(1) / "leaf.txt", Bytes{'x'});
    Write(source / "a/b/c/d/e/f/g/h/i/mid.txt", Bytes{'y'});
    fs::path image = fixture_->work / "deep.iso";
    std::string line = "genisoimage -R -o '" + image.string() + "' '" + source.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0);
    // Makes sure that the image really holds relocated folders; otherwise the test would pass
    // without having tried any.
    ASSERT_FALSE(RecordsNamed(ReadAll(image), "RR_MOVED").empty());
    auto tree = ImageTree::Load(std::make_shared<isofs::DiskImage>(image.string()));
    EXPECT_EQ(tree->Kind(), TreeKind::RockRidge);
    auto served = Served(*tree);
    EXPECT_EQ(served.at(path + "/leaf.txt"), Digest("x"));
    EXPECT_EQ(served.at("/a/b/c/d/e/f/g/h/i/mid.txt"), Digest("y"));
    // A relocated folder is reached through a child link, the same kind of entry that the damage
    // cases forge, so this shows that the real ones are not taken for damage.
    for (auto& [at, content] : served) EXPECT_NE(content, "<damaged dir>") << at;
}

// Turns the outcome into a text that can be compared: the reason of the refusal, or "loaded".
// Exceptions of other types pass through and fail the test.
std::string RefusalOf(Bytes bytes) {
    try {
        LoadBytes(std::move(bytes));
    } catch (const isofs::LoadError& e) {
        return e.what();
    }
    return "loaded";
}

TEST(NotAnImage, IsRefusedWithItsReason) {
    // No bytes at all, 64 blocks of zeros, and 300 blocks of noise: too short for any descriptor,
    // long enough but blank, and long enough but meaningless. The size tells them apart in a
    // failure message.
    for (Bytes bytes : {Bytes{}, Bytes(64 * 2048, 0), Pattern(300 * 2048, 9)})
        EXPECT_EQ(RefusalOf(bytes), "the image has no ISO 9660 or UDF file system that can be read") << bytes.size();
}

// An image that has an ISO 9660 file system is never said to have none.
TEST_F(Images, AnIso9660TreeThatCannotBeReadIsNamedSo) {
    Bytes bytes = ReadAll(fixture_->Make("rootless.iso", "xorriso -as mkisofs -R -J"));
    // Sends the root folder of both the ISO 9660 and the Joliet tree past the end and leaves the
    // descriptors otherwise intact, so the file system can be recognised although no tree of it
    // can be read.
    for (std::size_t vd = 16 * 2048u; bytes[vd] != 255; vd += 2048)
        if (bytes[vd] == 1 || bytes[vd] == 2) PutBoth32(bytes, vd + 156 + 2, 0x00FFFFFF);
    EXPECT_EQ(RefusalOf(bytes), "the image's ISO 9660 file system is damaged");
}

}  // namespace
