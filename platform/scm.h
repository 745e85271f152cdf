#pragma once
// Thin wrappers of the Service Control Manager's ANSI calls.
#include <cstdint>
#include <string>

#include "platform/owned_handle.h"

namespace platform {

using ScHandleValue = std::uintptr_t;  // 0 = none

void ScmCloseHandle(ScHandleValue handle);  // CloseServiceHandle
using ScHandle = OwnedHandle<ScHandleValue, ScmCloseHandle>;

struct ServiceSettings {
    std::wstring name;
    std::wstring displayName;
    std::uint32_t access = 0;
    std::uint32_t serviceType = 0;
    std::uint32_t startType = 0;
    std::uint32_t errorControl = 0;
    std::wstring binaryPath;
    // load-order group, tag, dependencies, account and password are always null
};

// Each returns 0 / false on failure; ScmLastError then tells why.
ScHandleValue ScmOpenManager(std::uint32_t access);  // local computer, active database
ScHandleValue ScmOpenService(ScHandleValue manager, const std::wstring& name, std::uint32_t access);
ScHandleValue ScmCreateService(ScHandleValue manager, const ServiceSettings& settings);
bool ScmDeleteService(ScHandleValue service);
bool ScmStartService(ScHandleValue service);  // no arguments
bool ScmControlService(ScHandleValue service, std::uint32_t control);
bool ScmQueryServiceState(ScHandleValue service, std::uint32_t& currentState);  // QueryServiceStatus
bool ScmQueryServiceConfig(ScHandleValue service, void* buffer, std::uint32_t bufferSize,
                           std::uint32_t& bytesNeeded);  // QueryServiceConfigA
// The service's binary path from its configuration (QueryServiceConfigA), or
// the empty text when it cannot be read.
std::wstring ScmServiceBinaryPath(ScHandleValue service);
std::uint32_t ScmLastError();  // GetLastError

}  // namespace platform
