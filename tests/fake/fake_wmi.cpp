/*
 * Answers the query for logical disks from the test's list; onQuery runs before the list and the
 * unavailable flag are read, so it can change its own query's outcome.
 */
#include "tests/fake/fake_wmi.h"

#include "platform/error.h"
#include "platform/wmi.h"
#include "tests/fake/fake.h"

namespace fake {
WmiState& Wmi() {
    static WmiState state;
    return state;
}
static Resetter resetWmi([] { Wmi() = WmiState{}; });
}  // namespace fake

namespace platform {
std::vector<std::wstring> LogicalDiskIds() {
    auto& wmi = fake::Wmi();
    ++wmi.queries;
    if (wmi.onQuery) wmi.onQuery();
    if (wmi.unavailable) RaiseError(fake::WmiFailedNumber, L"Automation error");
    return wmi.logicalDisks;
}
}  // namespace platform
