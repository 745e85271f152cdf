#pragma once
// Test doubles of the platform functions. Each concern keeps its scripted
// state in its own fake_*.h and registers a reset, so every test starts clean.
#include <functional>

namespace fake {

void RegisterReset(std::function<void()> reset);
void ResetAll();

// Static helper for fake files: `static fake::Resetter r([] { ... });`
struct Resetter {
    explicit Resetter(std::function<void()> reset) { RegisterReset(std::move(reset)); }
};

}  // namespace fake
