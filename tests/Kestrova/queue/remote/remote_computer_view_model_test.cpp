// The sheet's model: browsing, one mount at a time, the failure line, cancels that say
// nothing, and the sign-in questions carried between the mounting thread and the GUI thread.
#include "Kestrova/queue/remote/remote_computer_view_model.h"

#include "tests/Kestrova/queue/remote/remote_fakes.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <errno.h>

#include <future>

namespace kestrova::app {
namespace {

using test::FakeBrowser;
using test::FakeMounter;

// Tests RemoteComputerViewModel wired to FakeBrowser, FakeMounter, a MountPromptBridge and a
// ManualExecutor, with every mounted path collected in mounted. Browse results and failures are
// delivered by calling the callbacks that the fake browser captured, so they take effect at once.
// A mount blocks in FakeMounter until finish or cancel, away from the test thread. Its outcome
// reaches the model only when deliver drains the executor. kStudio and kAttic differ in name and
// interface index, so any pick recorded by mistake would show.
const DiscoveredComputer kStudio{"Studio", "local", 2};
const DiscoveredComputer kAttic{"attic", "local", 0};

struct RemoteComputerViewModelTest : ::testing::Test {
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::shared_ptr<FakeMounter> mounter = std::make_shared<FakeMounter>();
    std::shared_ptr<MountPromptBridge> prompts = std::make_shared<MountPromptBridge>(executor);
    std::shared_ptr<base::OwnedThreads> threads = std::make_shared<base::OwnedThreads>();
    std::vector<std::filesystem::path> mounted;
    // Held by unique_ptr so that a test can destroy the model while a mount is still in flight.
    std::unique_ptr<RemoteComputerViewModel> model = std::make_unique<RemoteComputerViewModel>(
        RemoteComputerViewModel::Services{browser, mounter, prompts, executor, threads},
        [this](const std::filesystem::path& path) { mounted.push_back(path); });

    // Waits for the mount's outcome to be posted, then delivers it.
    void deliver()
    {
        // The outcome is posted from the mounting thread, so this polls until something is queued
        // and then runs it here.
        ASSERT_TRUE(kestrova::test::waitUntil([&] { return executor->pending() > 0; }));
        executor->drain();
    }
};

TEST_F(RemoteComputerViewModelTest, BrowsingFillsTheListAndAFailureOnlyAddsTheLine)
{
    model->start();
    ASSERT_EQ(browser->starts, 1);
    // Calls the results callback that the model passed to start, as a browse result would arrive.
    browser->results({kAttic, kStudio});
    EXPECT_EQ(model->computers(), (std::vector<DiscoveredComputer>{kAttic, kStudio}));
    browser->failure();
    EXPECT_EQ(model->error(), "Couldn’t search the local network.");
    EXPECT_EQ(model->computers().size(), 2u);

    model->stop();
    EXPECT_EQ(browser->stops, 1);
    // Closing the sheet cancels the mounter even though no mount was running.
    EXPECT_EQ(mounter->cancels, 1);
    model->start(); // opened again: no old line
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->computers().size(), 2u);
}

TEST_F(RemoteComputerViewModelTest, OutcomesOfAMount)
{
    struct Case {
        std::expected<std::filesystem::path, RemoteComputerError> outcome;
        std::optional<std::string> error;
        bool mounts;
    };
    // Each row pairs an outcome with the expected error line and with whether the path is handed
    // on. EACCES gives the sign-in message, a cancel shows nothing, and only a path reaches
    // mounted.
    const Case cases[] = {
        {std::unexpected(RemoteComputerError::mountFailed(EACCES)), "Sign-in was declined. Check the account and password.",
         false},
        {std::unexpected(RemoteComputerError::resolveFailed()),
         "Couldn’t find that computer on the network. Check it’s awake and SMB file sharing is on.", false},
        {std::unexpected(RemoteComputerError::mountFailed(ECANCELED)), std::nullopt, false},
        {std::filesystem::path("/run/user/1/gvfs/smb-share:server=studio.local,share=media"), std::nullopt, true},
    };
    model->start();
    std::size_t picks = 0;
    for (const Case& c : cases) {
        model->pick(kStudio);
        EXPECT_TRUE(model->mounting());
        model->pick(kAttic); // a second click while mounting does nothing
        // picks counts the mounts begun, one per row, so this waits for this row's call. A kAttic
        // pick that got through would also land in picked.
        ASSERT_TRUE(mounter->waitForPick(++picks));
        mounter->finish(c.outcome);
        deliver();
        EXPECT_FALSE(model->mounting());
        EXPECT_EQ(model->error(), c.error);
        EXPECT_EQ(mounted.size(), c.mounts ? 1u : 0u);
    }
    // Ends the mounting threads before picked is read, since mount writes it from those threads.
    threads->joinAll();
    EXPECT_EQ(mounter->picked, std::vector<DiscoveredComputer>(picks, kStudio));
}

TEST_F(RemoteComputerViewModelTest, AnOutcomeAfterStopChangesOnlyMounting)
{
    model->start();
    model->pick(kStudio);
    ASSERT_TRUE(mounter->waitForPick(1));
    model->stop(); // the mount ends as cancelled
    deliver();
    EXPECT_FALSE(model->mounting());
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_TRUE(mounted.empty());
}

TEST_F(RemoteComputerViewModelTest, AnOutcomeForAModelThatIsGoneIsDropped)
{
    model->start();
    model->pick(kStudio);
    ASSERT_TRUE(mounter->waitForPick(1));
    // The model is destroyed while its mount is still blocked. Joining and draining afterwards
    // must not call the mount action.
    model.reset();
    threads->joinAll();
    executor->drain();
    EXPECT_TRUE(mounted.empty());
}

TEST_F(RemoteComputerViewModelTest, SignInQuestionsReachTheModelAndAnswersTheMountingThread)
{
    model->start();
    // askPassword blocks its caller, so it runs on another thread as a mount would. The question
    // reaches the model only when the executor is drained.
    auto asked = std::async(std::launch::async, [&] {
        return prompts->askPassword({"studio.local", "Password required", "anna", "WORKGROUP"});
    });
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return executor->pending() > 0; }));
    executor->drain();
    ASSERT_TRUE(model->signIn().has_value());
    EXPECT_EQ(model->signIn()->request.user, "anna");
    SignInAnswer answer;
    answer.user = "anna";
    answer.domain = "WORKGROUP";
    answer.password = "secret";
    model->answerSignIn(answer);
    auto given = asked.get();
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->password, "secret");
    // The answer never set remember, and it arrives false.
    EXPECT_FALSE(given->remember);
    EXPECT_FALSE(model->signIn().has_value());

    // A share question withdrawn by a cancel answers nothing and clears the form.
    auto share = std::async(std::launch::async, [&] { return prompts->chooseShare({"media", "photos"}); });
    ASSERT_TRUE(kestrova::test::waitUntil([&] { return executor->pending() > 0; }));
    executor->drain();
    ASSERT_TRUE(model->shareChoice().has_value());
    prompts->cancelAll();
    EXPECT_EQ(share.get(), std::nullopt);
    // Clearing the form reaches the model through the executor, hence this drain before the check.
    executor->drain();
    EXPECT_FALSE(model->shareChoice().has_value());
    // Until a new mount reopens them, questions are answered at once.
    EXPECT_EQ(prompts->chooseShare({"media"}), std::nullopt);
}

} // namespace
} // namespace kestrova::app
