/*
 * Stands in for the Windows Service Control Manager with one in-memory ScmState. The platform
 * functions log their calls, check the handle and its access bits against the open handles, then
 * let a scripted error or the state of the service decide the outcome. A failure leaves its code
 * in lastError, where ScmLastError reads it. The manager's handle must come first, since opening
 * or creating a service is refused without it.
 */
#include "tests/fake/fake_scm.h"

#include <cwchar>

#include "tests/fake/fake.h"

namespace fake {
ScmState& Scm() {
    static ScmState state;
    return state;
}
// Assigning over the static object keeps references from Scm() valid across a reset, but not
// references to a service inside it.
static Resetter resetScm([] { Scm() = ScmState{}; });

// A service already there keeps its other settings. The reference stays good while other services
// come and go, until this one is erased or the state is reset.
FakeService& AddFileDisk(std::uint32_t state) {
    FakeService& service = Scm().services[L"FileDisk"];
    service.settings.name = L"FileDisk";
    service.state = state;
    return service;
}

namespace {

constexpr std::uint32_t ErrorAccessDenied = 5;
constexpr std::uint32_t ErrorInvalidHandle = 6;
constexpr std::uint32_t ErrorInsufficientBuffer = 122;
constexpr std::uint32_t ErrorServiceAlreadyRunning = 1056;
constexpr std::uint32_t ErrorServiceDoesNotExist = 1060;
constexpr std::uint32_t ErrorServiceNotActive = 1062;
constexpr std::uint32_t ErrorServiceExists = 1073;
constexpr std::uint32_t ErrorServiceMarkedForDelete = 1072;

std::wstring Hex(std::uint32_t value) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%x", value);
    return text;
}
std::wstring H(platform::ScHandleValue handle) { return L"h" + std::to_wstring(handle); }

// Returns false whatever the error, so a caller can return it directly; in a condition, !Fail(...)
// records the error and counts as true.
bool Fail(std::uint32_t error) {
    Scm().lastError = error;
    return false;
}

// The call fails when the test scripted it to.
bool Scripted(const std::wstring& call) {
    // The one-call errors go first, then the lasting one. With failingNext {1072, 1072} two calls
    // fail and the third works, unless failing names the call too.
    auto next = Scm().failingNext.find(call);
    if (next != Scm().failingNext.end() && !next->second.empty()) {
        const std::uint32_t error = next->second.front();
        next->second.pop_front();
        return !Fail(error);
    }
    auto found = Scm().failing.find(call);
    return found != Scm().failing.end() && !Fail(found->second);
}

// The service behind an open service handle that was opened with the access needed.
FakeService* ServiceFor(platform::ScHandleValue handle, std::uint32_t accessNeeded) {
    auto& state = Scm();
    auto open = state.open.find(handle);
    // The comma records the error and still yields a null pointer. A manager handle has an empty
    // service name, so it is refused here like an unknown handle.
    if (open == state.open.end() || open->second.service.empty()) return Fail(ErrorInvalidHandle), nullptr;
    if ((open->second.access & accessNeeded) != accessNeeded) return Fail(ErrorAccessDenied), nullptr;
    auto service = state.services.find(open->second.service);
    // The handle outlived its service: deletion drops the service at once but leaves handles open,
    // and using one then reports 1072.
    if (service == state.services.end()) return Fail(ErrorServiceMarkedForDelete), nullptr;
    return &service->second;
}

bool IsManager(platform::ScHandleValue handle, std::uint32_t accessNeeded) {
    auto open = Scm().open.find(handle);
    if (open == Scm().open.end() || !open->second.service.empty()) return Fail(ErrorInvalidHandle);
    if ((open->second.access & accessNeeded) != accessNeeded) return Fail(ErrorAccessDenied);
    return true;
}

// Numbers are not reused before a reset, so a closed handle stays invalid. They start at 1, which
// leaves 0 free to mean failure.
platform::ScHandleValue NewHandle(const std::wstring& service, std::uint32_t access) {
    auto& state = Scm();
    const platform::ScHandleValue handle = state.nextHandle++;
    state.open[handle] = {service, access};
    return handle;
}

}  // namespace
}  // namespace fake

namespace platform {

using fake::Scm;

// Closing an unknown handle changes nothing but is still logged, so a double close shows up as two
// lines.
void ScmCloseHandle(ScHandleValue handle) {
    Scm().log.push_back(L"CloseServiceHandle " + fake::H(handle));
    Scm().open.erase(handle);
}

ScHandleValue ScmOpenManager(std::uint32_t access) {
    auto& state = Scm();
    const std::wstring call = L"OpenSCManagerA " + fake::Hex(access);
    // Only managerOpenError can make this call fail; the failing and failingNext tables are not
    // asked.
    if (state.managerOpenError) {
        state.log.push_back(call + L" -> fail");
        fake::Fail(state.managerOpenError);
        return 0;
    }
    const ScHandleValue handle = fake::NewHandle(L"", access);
    state.log.push_back(call + L" -> " + fake::H(handle));
    return handle;
}

ScHandleValue ScmOpenService(ScHandleValue manager, const std::wstring& name, std::uint32_t access) {
    auto& state = Scm();
    const std::wstring call = L"OpenServiceA " + fake::H(manager) + L" " + name + L" " + fake::Hex(access);
    // The checks stop at the first that fails, so lastError holds that one: a bad handle wins over
    // a scripted error, and that over the missing service.
    if (!fake::IsManager(manager, 0x1) || fake::Scripted(L"OpenServiceA") ||
        (!state.services.count(name) && !fake::Fail(fake::ErrorServiceDoesNotExist))) {
        state.log.push_back(call + L" -> fail");
        return 0;
    }
    const ScHandleValue handle = fake::NewHandle(name, access);
    state.log.push_back(call + L" -> " + fake::H(handle));
    return handle;
}

ScHandleValue ScmCreateService(ScHandleValue manager, const ServiceSettings& settings) {
    auto& state = Scm();
    // Recorded before the checks, so refused attempts count too: two scripted refusals and a
    // success leave three entries.
    state.created.push_back(settings);
    const std::wstring call = L"CreateServiceA " + fake::H(manager) + L" " + settings.name;
    if (!fake::IsManager(manager, 0x2) || fake::Scripted(L"CreateServiceA") ||
        (state.services.count(settings.name) && !fake::Fail(fake::ErrorServiceExists))) {
        state.log.push_back(call + L" -> fail");
        return 0;
    }
    fake::FakeService& service = state.services[settings.name];
    service.settings = settings;
    service.state = 1;
    const ScHandleValue handle = fake::NewHandle(settings.name, settings.access);
    state.log.push_back(call + L" -> " + fake::H(handle));
    return handle;
}

bool ScmDeleteService(ScHandleValue service) {
    Scm().log.push_back(L"DeleteService " + fake::H(service));
    fake::FakeService* found = fake::ServiceFor(service, 0x10000);
    if (!found || fake::Scripted(L"DeleteService")) return false;
    // Relies on settings.name being the map's key, as AddFileDisk and ScmCreateService keep it.
    // The name can be created again at once, even with handles still open.
    Scm().services.erase(found->settings.name);
    return true;
}

bool ScmStartService(ScHandleValue service) {
    Scm().log.push_back(L"StartServiceA " + fake::H(service));
    fake::FakeService* found = fake::ServiceFor(service, 0x10);
    if (!found || fake::Scripted(L"StartServiceA")) return false;
    // Only a stopped service (1) starts, and it reaches 4 at once, with no pending state in
    // between.
    if (found->state != 1) return fake::Fail(fake::ErrorServiceAlreadyRunning);
    found->state = 4;
    return true;
}

bool ScmControlService(ScHandleValue service, std::uint32_t control) {
    Scm().log.push_back(L"ControlService " + fake::H(service) + L" " + std::to_wstring(control));
    // Only the stop control (1) needs an access bit; with 0 as the mask, any open service handle
    // will do.
    fake::FakeService* found = fake::ServiceFor(service, control == 1 ? 0x20 : 0);
    if (!found || fake::Scripted(L"ControlService")) return false;
    if (control == 1) {
        if (found->state == 1) return fake::Fail(fake::ErrorServiceNotActive);
        found->state = 1;
    }
    return true;
}

// On failure currentState is left as the caller had it.
bool ScmQueryServiceState(ScHandleValue service, std::uint32_t& currentState) {
    Scm().log.push_back(L"QueryServiceStatus " + fake::H(service));
    fake::FakeService* found = fake::ServiceFor(service, 0x4);
    if (!found || fake::Scripted(L"QueryServiceStatus")) return false;
    currentState = found->state;
    return true;
}

bool ScmQueryServiceConfig(ScHandleValue service, void* buffer, std::uint32_t bufferSize, std::uint32_t& bytesNeeded) {
    Scm().log.push_back(L"QueryServiceConfigA " + fake::H(service) + L" " + std::to_wstring(bufferSize) +
                        (buffer ? L"" : L" null"));
    fake::FakeService* found = fake::ServiceFor(service, 0x1);
    if (!found) return false;
    if (found->configError) return fake::Fail(found->configError);
    // The size asked for is reported before it grows. With 100 needed and a growth of 20, a query
    // with 0 bytes is told 100, and one with 100 is then told 120. The buffer itself is never
    // filled in.
    if (bufferSize < found->configBytesNeeded) {
        bytesNeeded = found->configBytesNeeded;
        found->configBytesNeeded += found->configGrowth;
        return fake::Fail(fake::ErrorInsufficientBuffer);
    }
    return true;
}

std::wstring ScmServiceBinaryPath(ScHandleValue service) {
    Scm().log.push_back(L"QueryServiceConfigA " + fake::H(service) + L" binary path");
    fake::FakeService* found = fake::ServiceFor(service, 0x1);
    // An empty result can mean a refused handle or a service without a path; only the refusal sets
    // lastError.
    return found ? found->settings.binaryPath : std::wstring();
}

// A success does not clear the error, so it has meaning only right after a failed call.
std::uint32_t ScmLastError() { return Scm().lastError; }

}  // namespace platform
