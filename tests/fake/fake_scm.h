#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/scm.h"

namespace fake {

struct FakeService {
    platform::ServiceSettings settings;
    std::uint32_t state = 1;                // SERVICE_STOPPED
    std::uint32_t configBytesNeeded = 100;  // what QueryServiceConfigA asks for
    std::uint32_t configError = 0;          // nonzero: every config query fails with it
    std::uint32_t configGrowth = 0;         // the configuration grows by this much after each short query
};

struct ScmState {
    // Every call but GetLastError, in order, e.g. "OpenSCManagerA 0x1 -> h1",
    // "OpenServiceA h1 FileDisk 0x4 -> h2", "QueryServiceStatus h2", "CloseServiceHandle h2".
    std::vector<std::wstring> log;
    std::map<std::wstring, FakeService> services;
    std::uint32_t managerOpenError = 0;             // nonzero: opening the manager fails with it
    std::map<std::wstring, std::uint32_t> failing;  // call name -> error it fails with ("StartServiceA")
    // call name -> the errors of its next calls, one call each, then it works as usual
    std::map<std::wstring, std::deque<std::uint32_t>> failingNext;
    std::vector<platform::ServiceSettings> created;  // what CreateServiceA was given

    std::uint32_t lastError = 0;
    platform::ScHandleValue nextHandle = 1;
    struct OpenHandle {
        std::wstring service;  // empty for the manager
        std::uint32_t access;
    };
    std::map<platform::ScHandleValue, OpenHandle> open;
};
ScmState& Scm();

// The service "FileDisk" in the given state.
FakeService& AddFileDisk(std::uint32_t state = 1);

}  // namespace fake
