/*
 * Serves embedded resources from a map that starts out, and is reset, with three default tools.
 */
#include "tests/fake/fake_resources.h"

#include "platform/error.h"
#include "platform/resources.h"
#include "tests/fake/fake.h"

namespace fake {

std::vector<std::uint8_t> DefaultToolBytes(std::int32_t id) {
    // For id 101 this gives 101 bytes: the four fixed ones, then 0x65, then 0x5A to the end. The
    // zero and 0xFF show up code that treats the data as text.
    std::vector<std::uint8_t> bytes{'M', 'Z', 0, 0xFF, static_cast<std::uint8_t>(id)};
    bytes.resize(static_cast<size_t>(id), 0x5A);  // lengths differ too
    return bytes;
}

namespace {
ResourceState Defaults() {
    ResourceState state;
    for (std::int32_t id : {101, 102, 103}) state.resources[{L"CUSTOM", id}] = DefaultToolBytes(id);
    return state;
}
}  // namespace

ResourceState& Resources() {
    static ResourceState state = Defaults();
    return state;
}
static Resetter resetResources([] { Resources() = Defaults(); });

}  // namespace fake

namespace platform {
std::vector<std::uint8_t> LoadResourceBytes(const std::wstring& typeName, std::int32_t id) {
    auto found = fake::Resources().resources.find({typeName, id});
    // Type name and id must both match, otherwise the not-found error is raised.
    if (found == fake::Resources().resources.end())
        RaiseError(fake::ResourceNotFoundNumber, fake::ResourceNotFoundText);
    return found->second;
}
}  // namespace platform
