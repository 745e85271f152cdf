// Drives the tree walk and the file reads over arbitrary image bytes: every
// input must load or be refused, and every read must give bytes or fail.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ImageTree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = std::make_shared<isofs::MemoryImage>(std::vector<std::uint8_t>(data, data + size));
    std::unique_ptr<isofs::ImageTree> tree;
    try {
        tree = isofs::ImageTree::Load(image);
    } catch (const isofs::LoadError&) {
        return 0;
    }
    std::vector<char> buffer(65536);
    // Bounded work per input: the first bytes of each file, and one read at its end.
    std::size_t budget = 4u << 20;
    for (std::uint32_t i = 0; i < tree->NodeCount() && budget > 0; ++i) {
        const isofs::Node& node = tree->At(i);
        // The server's lookup: every listed child is found under its name, in
        // its folder, at its place; a name no served entry can have is not.
        for (std::uint32_t place = 0; place < node.children.size(); ++place) {
            const std::uint32_t child = node.children[place];
            if (child >= tree->NodeCount() || tree->Child(i, tree->At(child).name) != child) __builtin_trap();
            if (tree->Parent(child) != i || tree->Place(child) != place) __builtin_trap();
            if (tree->Find(tree->Path(child)) != child) __builtin_trap();
        }
        if (tree->Child(i, "\x01missing") != -1) __builtin_trap();
        std::int64_t found = tree->Find("/" + node.name);
        if (found >= static_cast<std::int64_t>(tree->NodeCount())) __builtin_trap();
        if (tree->Find("/" + node.name + "/\x01missing") != -1) __builtin_trap();
        if (node.directory) continue;
        std::int64_t got = tree->Read(i, buffer.data(), buffer.size(), 0);
        if (got > static_cast<std::int64_t>(buffer.size())) __builtin_trap();
        // The server's log of a failed read: a reason exactly when it fails.
        if (node.stream < 0 && tree->ReadFailure(i, buffer.size(), 0).empty() != (got >= 0)) __builtin_trap();
        if (node.size > buffer.size()) tree->Read(i, buffer.data(), 100, node.size - 50);
        budget -= std::min<std::size_t>(budget, buffer.size());
    }
    return 0;
}
