// The launch runs its nine steps in order, also when the handoff socket cannot be published.
#include "Kestrova/app/app_delegate.h"
#include "Kestrova/app/launch_sequence.h"
#include "tests/Kestrova/app/app_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrova::app {
namespace {

// Each step appends its own name to `steps`, which must outlive the returned callbacks.
// startHandoffServer is left empty, so the delegate uses its own server start; that start is
// recorded through makeHandoffServer instead.
LaunchSteps recordingSteps(std::vector<std::string>& steps)
{
    auto step = [&steps](const char* name) { return [&steps, name] { steps.emplace_back(name); }; };
    return {.requestStaleHelperScan = step("stale helper scan"),
            .startHandoffServer = {},
            .writeLaunchLine = step("launch line"),
            .migrateLegacyPreferences = step("legacy preferences"),
            .requestNotificationAuthorization = step("notification authorization"),
            .startQuickActionRepair = step("quick action repair"),
            .refreshOutputBookmark = step("output bookmark"),
            .sweepRunLeftovers = step("leftovers sweep"),
            .registerCrashDiagnostics = step("crash diagnostics")};
}

// The second entry is written by makeHandoffServer, not by recordingSteps, so a match proves the
// delegate starts its server between the stale helper scan and the launch line.
const std::vector<std::string> kNineSteps = {"stale helper scan",  "handoff server",
                                              "launch line",        "legacy preferences",
                                              "notification authorization", "quick action repair",
                                              "output bookmark",    "leftovers sweep",
                                              "crash diagnostics"};

// The real server, made by the delegate: without a socket path it cannot start; with one in
// a private folder it can.
TEST(LaunchSequence, RunsTheNineStepsInOrderWhetherOrNotTheSocketIsPublished)
{
    // Each pass gets a fresh dir, log, step list and delegate, so the two cases do not share
    // state.
    for (const bool publishes : {false, true}) {
        SCOPED_TRACE(publishes ? "socket published" : "socket refused");
        test::TempDir dir;
        test::CapturedLog log;
        std::vector<std::string> steps;
        AppDelegateServices services;
        services.handoffLog = log.logger("handoff");
        services.makeHandoffServer = [&](handoff::IntakeHandoffServer::RejectedPeerHandler rejected,
                                         handoff::IntakeHandoffServer::DeliveryHandler delivery) {
            steps.emplace_back("handoff server");
            handoff::IntakeHandoffServer::Dependencies dependencies;
            // With no socketPath, the server cannot publish, which the delegate reports once in
            // the handoff log.
            if (publishes)
                dependencies.socketPath = dir / "s";
            // Posting to main runs the function at once on the calling thread, so handlers fire
            // synchronously within the test.
            dependencies.postToMain = [](std::function<void()> fn) { fn(); };
            return std::make_unique<handoff::IntakeHandoffServer>(std::move(rejected), std::move(delivery),
                                                                  std::move(dependencies));
        };
        AppDelegate delegate(std::move(services));
        delegate.applicationDidFinishLaunching(recordingSteps(steps));

        EXPECT_EQ(steps, kNineSteps);
        // The refusal is logged exactly once when not publishing, and never when publishing.
        EXPECT_EQ(log.count("could not publish authenticated intake socket"), publishes ? 0 : 1);
        ASSERT_NE(delegate.intakeHandoffServer(), nullptr);
        // The server is created once and never started twice.
        EXPECT_FALSE(delegate.startIntakeHandoffServer());
        // After the second start attempt, the factory has still run only once.
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "handoff server"), 1);
    }
}

TEST(LaunchSequence, LaunchLineNamesVersionBuildLocationAndSystem)
{
    test::CapturedLog log;
    // The arguments are version, build, location and system text, in that order; the message
    // prefixes them with role=gui.
    writeLaunchLine(log.logger("diagnostics"), "dev", "dev", "development", "Debian GNU/Linux 12 (kernel 6.1.0)");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"launch role=gui version=dev build=dev location=development "
                                                       "os=Debian GNU/Linux 12 (kernel 6.1.0)"});
    // The real system text is not fixed, so only its shape is checked: a " (kernel " part and a
    // closing parenthesis.
    const std::string system = operatingSystemVersionText();
    EXPECT_NE(system.find(" (kernel "), std::string::npos) << system;
    EXPECT_TRUE(system.ends_with(")")) << system;
}

} // namespace
} // namespace kestrova::app
