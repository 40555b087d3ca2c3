// The mount's cancel rules: a cancel before, during resolution, while the driver works and
// after it finished, and the driver's outcomes turned into results.
#include "Kestrova/queue/remote/share_mounter.h"

#include "tests/Kestrova/queue/remote/remote_fakes.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <chrono>
#include <future>
#include <thread>

namespace kestrova::app {
namespace {

using test::FakeDriver;
using test::FakeResolver;

const DiscoveredComputer kMounterStudio{"Studio", "local", 2};

// Each test builds fresh fakes and a mounter sharing them, with null prompts because the fakes
// never ask for a sign-in.
struct ShareMounterTest : ::testing::Test {
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    ShareMounter mounter{resolver, driver, nullptr};

    // The mount runs on its own thread so the test thread can cancel while it blocks; the returned
    // future's get waits for it to end.
    auto mountAsync() { return std::async(std::launch::async, [this] { return mounter.mount(kMounterStudio); }); }
};

// Each row sets whether the driver refuses to start and what it answers at once. A 0 status counts
// as success only with a non-empty path; a missing or empty path gives mountFailed(0), and a
// nonzero status or a refused start becomes mountFailed with that number.
TEST_F(ShareMounterTest, OutcomesOfTheDriver)
{
    struct Case {
        std::optional<int> refuseStart;
        int status;
        std::optional<std::string> path;
        std::expected<std::filesystem::path, RemoteComputerError> result;
    };
    const Case cases[] = {
        {std::nullopt, 0, "/run/user/1/gvfs/share", std::filesystem::path("/run/user/1/gvfs/share")},
        {std::nullopt, 0, std::nullopt, std::unexpected(RemoteComputerError::mountFailed(0))},
        {std::nullopt, 0, "", std::unexpected(RemoteComputerError::mountFailed(0))},
        {std::nullopt, EACCES, std::nullopt, std::unexpected(RemoteComputerError::mountFailed(EACCES))},
        {EIO, 0, std::nullopt, std::unexpected(RemoteComputerError::mountFailed(EIO))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        driver->refuseStart = c.refuseStart;
        driver->immediate = std::pair(c.status, c.path);
        EXPECT_EQ(mounter.mount(kMounterStudio), c.result);
        // No request stays registered after any outcome, so the same mounter serves the next row.
        EXPECT_FALSE(mounter.hasActiveRequest());
    }
    EXPECT_EQ(driver->startedURLs().front(), "smb://studio.local/");
}

// No host, a host outside the local domain, or one with an empty label ends as resolveFailed
// without the driver starting.
TEST_F(ShareMounterTest, HostsThatAreNotLocalNamesFailAsResolveFailed)
{
    for (std::optional<std::string> host : {std::optional<std::string>(), std::optional<std::string>("evil.com"),
                                            std::optional<std::string>("a..local")}) {
        resolver->host = host;
        EXPECT_EQ(mounter.mount(kMounterStudio), std::unexpected(RemoteComputerError::resolveFailed()));
    }
    EXPECT_TRUE(driver->startedURLs().empty());
}

// A cancel with no mount running is remembered: the next mount fails with ECANCELED before the
// resolver is called, and that use clears it, so the following mount succeeds.
TEST_F(ShareMounterTest, CancelBeforeAMountFailsTheNextAtOnceAndClears)
{
    mounter.cancel();
    EXPECT_EQ(mounter.mount(kMounterStudio), std::unexpected(RemoteComputerError::mountFailed(ECANCELED)));
    EXPECT_EQ(resolver->calls(), 0);
    driver->immediate = std::pair(0, std::optional<std::string>("/mnt/share"));
    EXPECT_EQ(mounter.mount(kMounterStudio), std::filesystem::path("/mnt/share"));
}

// The resolver is held until released, so the cancel lands mid-resolution and the mount returns
// ECANCELED once resolution ends, before any URL reaches the driver.
TEST_F(ShareMounterTest, CancelDuringResolutionStopsBeforeTheDriver)
{
    resolver->holdUntilReleased = true;
    auto outcome = mountAsync();
    ASSERT_TRUE(resolver->waitForCall());
    mounter.cancel();
    resolver->release();
    EXPECT_EQ(outcome.get(), std::unexpected(RemoteComputerError::mountFailed(ECANCELED)));
    EXPECT_TRUE(driver->startedURLs().empty());
}

TEST_F(ShareMounterTest, CancelWhileTheDriverNeverAnswersReturnsAtOnce)
{
    auto outcome = mountAsync();
    ASSERT_TRUE(driver->waitForStart());
    // The mounter registers the request just after the driver took it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Registration happens on the mount thread after waitForStart returns, so this polls for up to
    // five seconds.
    while (!mounter.hasActiveRequest() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(mounter.hasActiveRequest());
    // The fake driver never answers here, so only the cancel can end the mount's wait.
    mounter.cancel();
    // NOTE: generous bound against a loaded machine; the release itself takes no wait at all.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(outcome.get(), std::unexpected(RemoteComputerError::mountFailed(ECANCELED)));
    // Exactly one request is cancelled at the driver: the one the mount started.
    EXPECT_EQ(driver->cancelledRequests(), std::vector<std::uint64_t>{7});
    EXPECT_FALSE(mounter.hasActiveRequest());
    // The abandoned request's late answer changes nothing.
    driver->complete(0, "/mnt/late");
    EXPECT_FALSE(mounter.hasActiveRequest());
}

// A finished mount leaves nothing for the driver to cancel, so the cancel is kept as a flag and
// fails the following mount.
TEST_F(ShareMounterTest, CancelAfterCompletionLeavesTheFlagForTheNextMount)
{
    driver->immediate = std::pair(0, std::optional<std::string>("/mnt/share"));
    EXPECT_EQ(mounter.mount(kMounterStudio), std::filesystem::path("/mnt/share"));
    mounter.cancel();
    EXPECT_TRUE(driver->cancelledRequests().empty());
    EXPECT_EQ(mounter.mount(kMounterStudio), std::unexpected(RemoteComputerError::mountFailed(ECANCELED)));
}

} // namespace
} // namespace kestrova::app
