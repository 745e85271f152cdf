#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "src/modMain.h"
#include "tests/fake/fake.h"
#include "tests/fake/fake_scm.h"

namespace {

using Log = std::vector<std::wstring>;

// The calls of the log without their handles and results, e.g. "OpenServiceA 0x4".
Log Calls() {
    Log calls;
    for (const auto& line : fake::Scm().log) {
        const auto space = line.find(L' ');
        std::wstring call = line.substr(0, space);
        // Takes what lies between the first two spaces: "OpenSCManagerA 0x1 -> h1" becomes
        // "OpenSCManagerA 0x1".
        if (call == L"OpenSCManagerA") call += L" " + line.substr(space + 1, line.find(L' ', space + 1) - space - 1);
        // The access is the last "0x" of the line, after the manager's handle and the service
        // name, and ends before the arrow, so "OpenServiceA h1 FileDisk 0x4 -> h2" becomes
        // "OpenServiceA 0x4". A failed open has the arrow as well and reads the same.
        if (call == L"OpenServiceA")
            call += L" " + line.substr(line.rfind(L"0x"), line.find(L" ->") - line.rfind(L"0x"));
        calls.push_back(call);
    }
    return calls;
}

// Needs the exact short form: an open must be asked for with its access, as "OpenServiceA" alone
// matches nothing.
bool Called(const std::wstring& call) {
    for (const auto& c : Calls())
        if (c == call) return true;
    return false;
}

class DriverServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::ResetAll();
        // A refresh leaves DriverState alone when the service is missing, so a value from an
        // earlier test could decide what the next one does.
        modMain::DriverInstalled = false;
        modMain::DriverState = 0;
    }
    // Sees just the handles opened since the last reset, so a test that resets in a loop has to
    // check the earlier rows itself.
    void TearDown() override { EXPECT_TRUE(fake::Scm().open.empty()) << "a service handle was left open"; }
};

struct Procedure {
    const char* name;
    std::function<std::int32_t()> call;
};
const Procedure QueryStatus{"QueryDriverStatus", modMain::QueryDriverStatus};
const Procedure QueryConfig{"QueryDriverConfig", modMain::QueryDriverConfig};
const Procedure Create{"CreateDriverService", modMain::CreateDriverService};
const Procedure Remove{"RemoveDriverService", modMain::RemoveDriverService};
const Procedure Start{"StartDriverService", modMain::StartDriverService};
const Procedure Stop{"StopDriverService", modMain::StopDriverService};

// Whole logs are compared, so an extra call, another access or a wrong closing order fails. The
// config query asks for 108 bytes the second time because the fake service needs 100: 100 / 36 + 1
// is 3 records of 36. Remove opens with 0xf01ff, which covers both the 0x20 for the stop and the
// 0x10000 for the delete.
TEST_F(DriverServiceTest, EachProcedureMakesItsCallsWithItsAccessAndClosesServiceThenManager) {
    struct Case {
        Procedure procedure;
        bool serviceThere;
        std::uint32_t state;
        std::int32_t result;
        Log log;
    };
    // clang-format off
    const Case cases[] = {
        {QueryStatus, true, 4, 4,
         {L"OpenSCManagerA 0x1 -> h1", L"OpenServiceA h1 FileDisk 0x4 -> h2", L"QueryServiceStatus h2",
          L"CloseServiceHandle h2", L"CloseServiceHandle h1"}},
        {QueryConfig, true, 1, 0,
         {L"OpenSCManagerA 0x1 -> h1", L"OpenServiceA h1 FileDisk 0x1 -> h2", L"QueryServiceConfigA h2 36",
          L"QueryServiceConfigA h2 108", L"CloseServiceHandle h2", L"CloseServiceHandle h1"}},
        {Create, false, 0, 0,
         {L"OpenSCManagerA 0x2 -> h1", L"CreateServiceA h1 FileDisk -> h2", L"CloseServiceHandle h2",
          L"CloseServiceHandle h1"}},
        {Remove, true, 4, 0,
         {L"OpenSCManagerA 0x1 -> h1", L"OpenServiceA h1 FileDisk 0xf01ff -> h2", L"ControlService h2 1",
          L"DeleteService h2", L"CloseServiceHandle h2", L"CloseServiceHandle h1"}},
        {Start, true, 1, 0,
         {L"OpenSCManagerA 0x1 -> h1", L"OpenServiceA h1 FileDisk 0x10 -> h2", L"StartServiceA h2",
          L"CloseServiceHandle h2", L"CloseServiceHandle h1"}},
        {Stop, true, 4, 0,
         {L"OpenSCManagerA 0x1 -> h1", L"OpenServiceA h1 FileDisk 0x20 -> h2", L"ControlService h2 1",
          L"CloseServiceHandle h2", L"CloseServiceHandle h1"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        fake::ResetAll();
        if (c.serviceThere) fake::AddFileDisk(c.state);
        EXPECT_EQ(c.procedure.call(), c.result) << c.procedure.name;
        EXPECT_EQ(fake::Scm().log, c.log) << c.procedure.name;
        EXPECT_TRUE(fake::Scm().open.empty()) << c.procedure.name;
    }
}

TEST_F(DriverServiceTest, CreatesTheServiceWithItsSettings) {
    EXPECT_EQ(modMain::CreateDriverService(), 0);
    ASSERT_EQ(fake::Scm().created.size(), 1u);
    const platform::ServiceSettings& settings = fake::Scm().created[0];
    EXPECT_EQ(settings.name, L"FileDisk");
    EXPECT_EQ(settings.displayName, L"FileDisk");
    EXPECT_EQ(settings.access, 0xF01FFu);
    EXPECT_EQ(settings.serviceType, 1u);
    EXPECT_EQ(settings.startType, 3u);
    EXPECT_EQ(settings.errorControl, 1u);
    EXPECT_EQ(settings.binaryPath, L"C:\\kavrolt\\filedisk.sys");
}

TEST_F(DriverServiceTest, ManagerThatCannotBeOpenedOpensNothingElse) {
    for (const auto& procedure : {QueryConfig, Create, Remove, Start, Stop, QueryStatus}) {
        fake::ResetAll();
        fake::AddFileDisk(4);
        fake::Scm().managerOpenError = 5;
        // Compares the pointers, which works as the copies in the list share QueryStatus's
        // literal. QueryDriverStatus returns the state itself, so its failure shows as 0 and not
        // as the error code.
        const std::int32_t expected = procedure.name == QueryStatus.name ? 0 : 5;
        EXPECT_EQ(procedure.call(), expected) << procedure.name;
        ASSERT_EQ(fake::Scm().log.size(), 1u) << procedure.name;
        // 15 characters take in the name and the space but not the access, which is 0x2 for Create
        // and 0x1 for the others.
        EXPECT_EQ(fake::Scm().log[0].substr(0, 15), L"OpenSCManagerA ") << procedure.name;
        EXPECT_EQ(fake::Scm().services.at(L"FileDisk").state, 4u) << procedure.name;
    }
}

TEST_F(DriverServiceTest, MissingServiceGivesItsErrorAndClosesTheManager) {
    // Create is not in the list, as a missing service is its normal case.
    for (const auto& procedure : {QueryConfig, Remove, Start, Stop, QueryStatus}) {
        fake::ResetAll();
        const std::int32_t expected = procedure.name == QueryStatus.name ? 0 : 1060;
        EXPECT_EQ(procedure.call(), expected) << procedure.name;
        ASSERT_EQ(fake::Scm().log.size(), 3u) << procedure.name;
        EXPECT_EQ(fake::Scm().log[2], L"CloseServiceHandle h1") << procedure.name;
    }
}

TEST_F(DriverServiceTest, FailingOperationGivesItsOwnErrorCode) {
    struct Case {
        Procedure procedure;
        std::uint32_t state;
        const wchar_t* failingCall;
        std::uint32_t error;
        std::int32_t result;
    };
    // Rows without a failing call rely on the fake's own rules: a start in state 4 gives 1056, a
    // stop in state 1 gives 1062. Remove passes over a failed stop and reports the delete's
    // result, so 1061 from ControlService still ends in 0.
    const Case cases[] = {
        {Start, 1, L"StartServiceA", 1058, 1058},
        {Start, 4, nullptr, 0, 1056},  // already running
        {Stop, 1, nullptr, 0, 1062},   // not running
        {Stop, 4, L"ControlService", 1061, 1061},
        {Create, 1, nullptr, 0, 1073},  // exists already
        {Remove, 4, L"DeleteService", 1072, 1072},
        {Remove, 1, nullptr, 0, 0},               // the stop fails (not running); the delete alone counts
        {Remove, 4, L"ControlService", 1061, 0},  // likewise
        {QueryStatus, 4, L"QueryServiceStatus", 5, 0},
    };
    for (const auto& c : cases) {
        fake::ResetAll();
        fake::AddFileDisk(c.state);
        if (c.failingCall) fake::Scm().failing[c.failingCall] = c.error;
        EXPECT_EQ(c.procedure.call(), c.result) << c.procedure.name << " " << c.state;
        EXPECT_TRUE(fake::Scm().open.empty()) << c.procedure.name;
    }
}

// The first query uses one 36-byte record; on error 122 the second asks for
// (bytes needed / 36 + 1) records.
TEST_F(DriverServiceTest, ConfigQueryRetriesOnceWithTheSizeAskedFor) {
    // 37 bytes give 37 / 36 + 1 = 2 records, or 72 bytes; an exact fit of 72 gives 3 records and
    // 108 bytes, one record more than needed. In the growing row the second query brings 108 bytes
    // but meets a need of 150, so 122 is the final result.
    struct Case {
        std::uint32_t bytesNeeded;
        std::uint32_t growth;
        std::uint32_t error;
        std::int32_t result;
        Log sizes;
    };
    // clang-format off
    const Case cases[] = {
        {36, 0, 0, 0, {L"36"}},
        {37, 0, 0, 0, {L"36", L"72"}},
        {72, 0, 0, 0, {L"36", L"108"}},
        {300, 0, 0, 0, {L"36", L"324"}},
        {100, 50, 0, 122, {L"36", L"108"}},  // grew between the two queries
        {36, 0, 5, 5, {L"36"}},              // unreadable: no second try
    };
    // clang-format on
    for (const auto& c : cases) {
        fake::ResetAll();
        fake::FakeService& service = fake::AddFileDisk();
        service.configBytesNeeded = c.bytesNeeded;
        service.configGrowth = c.growth;
        service.configError = c.error;
        EXPECT_EQ(modMain::QueryDriverConfig(), c.result) << c.bytesNeeded;
        Log sizes;
        // The prefix is 23 characters long, so what is left is the buffer size. The service has h2
        // as the manager took h1.
        for (const auto& line : fake::Scm().log)
            if (line.rfind(L"QueryServiceConfigA h2 ", 0) == 0) sizes.push_back(line.substr(23));
        EXPECT_EQ(sizes, c.sizes) << c.bytesNeeded;
    }
}

TEST_F(DriverServiceTest, RefreshReadsStateOnlyWhenTheConfigurationCanBeRead) {
    fake::AddFileDisk(4);
    modMain::DriverPicture found = modMain::RefreshDriverState();
    EXPECT_TRUE(found.installed && modMain::DriverInstalled);
    EXPECT_EQ(found.state, 4);
    EXPECT_EQ(modMain::DriverState, 4);

    fake::Scm().services.clear();
    fake::Scm().log.clear();
    found = modMain::RefreshDriverState();
    EXPECT_FALSE(found.installed || modMain::DriverInstalled);
    EXPECT_EQ(found.state, 4) << "a missing service keeps the old state";
    EXPECT_EQ(modMain::DriverState, 4);
    EXPECT_FALSE(Called(L"OpenServiceA 0x4")) << "no status query for a missing service";
}

TEST_F(DriverServiceTest, UnreadableConfigurationCountsAsMissingAndCreateIsTriedAgain) {
    // The service exists, so the fake refuses the create with 1073. The status is not read without
    // a readable configuration, which keeps DriverState at its starting 0.
    fake::AddFileDisk(1).configError = 5;
    modMain::EnsureDriverInstalled();
    EXPECT_TRUE(Called(L"CreateServiceA"));
    EXPECT_FALSE(modMain::DriverInstalled);
    EXPECT_EQ(modMain::DriverState, 0);
}

TEST_F(DriverServiceTest, InstallThenStartOnASystemWithoutTheService) {
    // The first refresh closes one handle only, as the service could not be opened; later ones
    // query the configuration twice, since 36 bytes are too few for the 100 needed.
    modMain::EnsureDriverInstalled();
    EXPECT_TRUE(modMain::DriverInstalled);
    EXPECT_EQ(modMain::DriverState, 1);
    modMain::EnsureDriverStarted();
    EXPECT_EQ(modMain::DriverState, 4);
    EXPECT_EQ(fake::Scm().services.at(L"FileDisk").state, 4u);
    // refresh (config fails), create, refresh (config + status); refresh, start, refresh
    // clang-format off
    EXPECT_EQ(Calls(), (Log{
                           L"OpenSCManagerA 0x1", L"OpenServiceA 0x1", L"CloseServiceHandle",
                           L"OpenSCManagerA 0x2", L"CreateServiceA", L"CloseServiceHandle", L"CloseServiceHandle",
                           L"OpenSCManagerA 0x1", L"OpenServiceA 0x1", L"QueryServiceConfigA", L"QueryServiceConfigA",
                           L"CloseServiceHandle", L"CloseServiceHandle",
                           L"OpenSCManagerA 0x1", L"OpenServiceA 0x4", L"QueryServiceStatus", L"CloseServiceHandle",
                           L"CloseServiceHandle",
                           // EnsureDriverStarted
                           L"OpenSCManagerA 0x1", L"OpenServiceA 0x1", L"QueryServiceConfigA", L"QueryServiceConfigA",
                           L"CloseServiceHandle", L"CloseServiceHandle",
                           L"OpenSCManagerA 0x1", L"OpenServiceA 0x4", L"QueryServiceStatus", L"CloseServiceHandle",
                           L"CloseServiceHandle",
                           L"OpenSCManagerA 0x1", L"OpenServiceA 0x10", L"StartServiceA", L"CloseServiceHandle",
                           L"CloseServiceHandle",
                           L"OpenSCManagerA 0x1", L"OpenServiceA 0x1", L"QueryServiceConfigA", L"QueryServiceConfigA",
                           L"CloseServiceHandle", L"CloseServiceHandle",
                           L"OpenSCManagerA 0x1", L"OpenServiceA 0x4", L"QueryServiceStatus", L"CloseServiceHandle",
                           L"CloseServiceHandle"}));
    // clang-format on
}

TEST_F(DriverServiceTest, InstallLeavesAnExistingServiceAlone) {
    fake::AddFileDisk(4);
    modMain::EnsureDriverInstalled();
    EXPECT_FALSE(Called(L"CreateServiceA"));
    EXPECT_EQ(modMain::DriverState, 4);
}

// Start acts on state 1 only, stop on state 4 only; everything else is left alone.
TEST_F(DriverServiceTest, StartAndStopActOnlyOnTheirState) {
    struct Case {
        std::optional<std::uint32_t> state;  // nullopt: missing
        std::int32_t stateBefore;            // DriverState from an earlier refresh
        bool starts;
        bool stops;
    };
    // With a service present the refresh overwrites stateBefore, so the rows put 0 there. With
    // none, the kept value alone decides, and a stale 1 or 4 leads to an attempt that cannot
    // succeed.
    const Case cases[] = {
        {1, 0, true, false},
        {4, 0, false, true},
        {2, 0, false, false},  // start pending
        {3, 0, false, false},
        {7, 0, false, false},  // paused
        {std::nullopt, 0, false, false},
        {std::nullopt, 1, true, false},  // kept state 1: a start is tried and fails
        {std::nullopt, 4, false, true},
    };
    for (const auto& c : cases) {
        for (bool starting : {true, false}) {
            fake::ResetAll();
            if (c.state) fake::AddFileDisk(*c.state);
            modMain::DriverState = c.stateBefore;
            if (starting)
                modMain::EnsureDriverStarted();
            else
                modMain::EnsureDriverStopped();
            const bool expected = starting ? c.starts : c.stops;
            // The access tells the attempts apart, 0x10 for a start and 0x20 for a stop. A refused
            // open is logged too, so an attempt on a missing service still counts.
            EXPECT_EQ(Called(starting ? L"OpenServiceA 0x10" : L"OpenServiceA 0x20"), expected)
                << (starting ? "start " : "stop ") << c.state.value_or(0) << "/" << c.stateBefore;
            EXPECT_FALSE(Called(L"DeleteService"));
            EXPECT_TRUE(fake::Scm().open.empty());
        }
    }
}

TEST_F(DriverServiceTest, RemoveActsOnlyOnAnInstalledServiceAndDoesNotRefreshAfterwards) {
    fake::AddFileDisk(4);
    modMain::EnsureDriverRemoved();
    EXPECT_TRUE(fake::Scm().services.empty());
    const Log calls = Calls();
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ(Log(calls.end() - 6, calls.end()), (Log{L"OpenSCManagerA 0x1", L"OpenServiceA 0xf01ff", L"ControlService",
                                                      L"DeleteService", L"CloseServiceHandle", L"CloseServiceHandle"}));

    // The second removal finds no service: its refresh fails at the open, and nothing past those
    // three calls follows.
    fake::Scm().log.clear();
    modMain::EnsureDriverRemoved();
    EXPECT_EQ(Calls(), (Log{L"OpenSCManagerA 0x1", L"OpenServiceA 0x1", L"CloseServiceHandle"}));
}

TEST_F(DriverServiceTest, WholeLifeCycleAndASecondRound) {
    // No reset between the rounds: the second begins with DriverInstalled still true although the
    // service is gone, so the install has to look again instead of relying on the flag.
    for (int round = 1; round <= 2; ++round) {
        modMain::EnsureDriverInstalled();
        modMain::EnsureDriverStarted();
        EXPECT_EQ(fake::Scm().services.at(L"FileDisk").state, 4u) << round;
        modMain::EnsureDriverStopped();
        EXPECT_EQ(fake::Scm().services.at(L"FileDisk").state, 1u) << round;
        modMain::EnsureDriverRemoved();
        EXPECT_TRUE(fake::Scm().services.empty()) << round;
        // Both globals still hold what was read before the delete: installed, and state 1 from
        // after the stop.
        EXPECT_TRUE(modMain::DriverInstalled) << "no refresh after the removal";
        EXPECT_EQ(modMain::DriverState, 1) << round;
    }
}

}  // namespace
