/*
 * Keeps the reset callbacks in a function-local static, so the list exists even when another
 * file's static Resetter registers first.
 */
#include "tests/fake/fake.h"

#include <vector>

namespace fake {

namespace {
std::vector<std::function<void()>>& Resets() {
    static std::vector<std::function<void()>> resets;
    return resets;
}
}  // namespace

void RegisterReset(std::function<void()> reset) { Resets().push_back(std::move(reset)); }

void ResetAll() {
    for (auto& reset : Resets()) reset();
}

}  // namespace fake
