#pragma once
#include <functional>
#include <string>
#include <vector>

namespace fake {

struct WmiState {
    std::vector<std::wstring> logicalDisks = {L"C:"};
    bool unavailable = false;  // the query raises, as when WMI cannot be reached
    int queries = 0;
    std::function<void()> onQuery;  // runs at each query
};
WmiState& Wmi();

// An error number as WMI reports a failed connection (WBEM_E_FAILED).
constexpr int WmiFailedNumber = -2147217407;

}  // namespace fake
