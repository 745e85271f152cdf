/*
 * A thin layer over the service control manager's ANSI calls, converting names and paths from and
 * to wide text. A manager handle is needed to open or create a service, and the service handle
 * then serves the start, control, query and delete calls; the caller closes both with
 * ScmCloseHandle. Failures are returned, not raised, so ScmLastError must be read on the same
 * thread before another system call replaces the reason.
 */
#include "platform/scm.h"

#include <windows.h>

#include <vector>

#include "platform/win32/text.h"

namespace platform {

namespace {
SC_HANDLE Raw(ScHandleValue handle) { return reinterpret_cast<SC_HANDLE>(handle); }
ScHandleValue Value(SC_HANDLE handle) { return reinterpret_cast<ScHandleValue>(handle); }
}  // namespace

void ScmCloseHandle(ScHandleValue handle) { ::CloseServiceHandle(Raw(handle)); }

ScHandleValue ScmOpenManager(std::uint32_t access) { return Value(::OpenSCManagerA(nullptr, nullptr, access)); }

ScHandleValue ScmOpenService(ScHandleValue manager, const std::wstring& name, std::uint32_t access) {
    return Value(::OpenServiceA(Raw(manager), win32::ToAnsi(name).c_str(), access));
}

ScHandleValue ScmCreateService(ScHandleValue manager, const ServiceSettings& settings) {
    const std::string name = win32::ToAnsi(settings.name);
    const std::string displayName = win32::ToAnsi(settings.displayName);
    const std::string binaryPath = win32::ToAnsi(settings.binaryPath);
    return Value(::CreateServiceA(Raw(manager), name.c_str(), displayName.c_str(), settings.access,
                                  settings.serviceType, settings.startType, settings.errorControl, binaryPath.c_str(),
                                  nullptr, nullptr, nullptr, nullptr, nullptr));
}

// Only marks the service for deletion; it goes once it has stopped and its last open handle is
// closed.
bool ScmDeleteService(ScHandleValue service) { return ::DeleteService(Raw(service)) != FALSE; }

bool ScmStartService(ScHandleValue service) { return ::StartServiceA(Raw(service), 0, nullptr) != FALSE; }

bool ScmControlService(ScHandleValue service, std::uint32_t control) {
    SERVICE_STATUS status{};
    return ::ControlService(Raw(service), control, &status) != FALSE;
}

bool ScmQueryServiceState(ScHandleValue service, std::uint32_t& currentState) {
    SERVICE_STATUS status{};
    if (!::QueryServiceStatus(Raw(service), &status)) return false;
    currentState = status.dwCurrentState;
    return true;
}

bool ScmQueryServiceConfig(ScHandleValue service, void* buffer, std::uint32_t bufferSize, std::uint32_t& bytesNeeded) {
    DWORD needed = 0;
    const BOOL ok =
        ::QueryServiceConfigA(Raw(service), static_cast<LPQUERY_SERVICE_CONFIGA>(buffer), bufferSize, &needed);
    // Set on failure too, so a call with too small a buffer tells the size to come back with.
    bytesNeeded = needed;
    return ok != FALSE;
}

std::wstring ScmServiceBinaryPath(ScHandleValue service) {
    DWORD needed = 0;
    ::QueryServiceConfigA(Raw(service), nullptr, 0, &needed);
    // The call above is meant to fail for want of room and give the size; 0 means it failed for
    // another reason.
    if (needed == 0) return {};
    // Larger than the structure itself, because the strings it points to lie in the same buffer.
    // The path must be copied out before the buffer goes.
    std::vector<unsigned char> buffer(needed);
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
    if (!::QueryServiceConfigA(Raw(service), config, needed, &needed) || !config->lpBinaryPathName) return {};
    return win32::FromAnsi(config->lpBinaryPathName);
}

std::uint32_t ScmLastError() { return ::GetLastError(); }

}  // namespace platform
