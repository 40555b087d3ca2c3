// Opened items, kestrova: links and authenticated handoffs: sorting, the bounded and timed
// validation, routing, and the confirmation of an outside conversion.
#include "Kestrova/app/app_delegate.h"
#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/modal_presenter.h"
#include "tests/Kestrova/app/app_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <future>
#include <mutex>

namespace kestrova::app {
namespace {

using handoff::IntakeAction;
using handoff::URLIntakeRequest;

// One recorded call to addFiles: the file URLs, the intake source and the optional action, kept so
// a test can check what routing queued and from where.
struct AddCall {
    std::vector<QUrl> files;
    IntakeSource source;
    std::optional<ActionID> action;
};

class URLIntakeTest : public ::testing::Test {
protected:
    // The services are lambdas over this fixture's fields, so each test steers the delegate by
    // changing those fields before acting. Members are built before this body runs, so every
    // captured field exists by the time the delegate is made.
    URLIntakeTest()
    {
        AppDelegateServices services;
        services.addFiles = [this](const std::vector<QUrl>& files, IntakeSource source,
                                   std::optional<ActionID> action) {
            // "add", "validate" and "front" share one events list, so a test can check the order
            // in which adding, validation and bringing the app forward happened.
            events.push_back("add");
            added.push_back({files, source, std::move(action)});
            // addFiles reports addResult, so a test can make an add report that nothing was
            // queued.
            return addResult;
        };
        services.queueHasTools = [this] { return hasTools; };
        services.appendIntakeNotice = [this](const std::string& line) { notices.push_back(line); };
        // knownPresetIDs is called when a link's validation starts, which is why it records
        // "validate". Only "p" is a known preset.
        services.knownPresetIDs = [this] {
            events.push_back("validate");
            return std::set<std::string, std::less<>>{"p"};
        };
        // Only preset "p" has a display name. Any other id gets nullopt.
        services.presetDisplayName = [](const std::string& id) -> std::optional<std::string> {
            if (id == "p")
                return "Web H.264";
            return std::nullopt;
        };
        // parse records each URL and then returns the fixture's result, whatever the URL says.
        // When a test has set a gate, it blocks on that gate first, which keeps the validation
        // open.
        services.parse = [this](std::string_view url, const std::set<std::string, std::less<>>&) -> URLIntakeResult {
            {
                // parsed is read by parsedURLs, and parse can still be running, so both take lock.
                std::lock_guard guard(lock);
                parsed.emplace_back(url);
            }
            // A default-constructed shared_future is not valid. Parses therefore return at once
            // unless the test has put in a promise's future.
            if (gate.valid())
                gate.wait();
            return result;
        };
        // Every request gets the same verdict. Tests set it to false to reach the untrusted paths.
        services.verify = [this](const URLIntakeRequest&) { return verdict; };
        services.alerts = &alerts;
        services.bringToFront = [this] { events.push_back("front"); };
        services.admission = &admission;
        // The timeout is 300 ms. The late-result test holds its parse on the gate well past this
        // and waits up to 5000 ms for the timeout to be logged.
        services.validationTimeout = std::chrono::milliseconds(300);
        services.handoffLog = log.logger("handoff");
        delegate = std::make_unique<AppDelegate>(std::move(services));
    }

    // Lets the parses run to their end and delivers their results.
    void finishValidations()
    {
        delegate->waitForValidations();
        QCoreApplication::processEvents();
    }

    std::vector<std::string> parsedURLs()
    {
        std::lock_guard guard(lock);
        return parsed;
    }

    QMessageBox* alert() { return qobject_cast<QMessageBox*>(presenter.currentDialog()); }

    test::CapturedLog log;
    ModalPresenter presenter;
    QtAlerts alerts{presenter};
    // Built with a capacity of 4. The capacity test shows the public-link channel keeping 4
    // validations active and refusing a fifth.
    handoff::IntakeValidationAdmissionController admission{4};
    std::vector<std::string> events;
    std::vector<AddCall> added;
    std::vector<std::string> notices;
    bool addResult = true;
    bool hasTools = true;
    std::mutex lock;
    std::vector<std::string> parsed;
    // The gate is empty by default, so parses do not block.
    std::shared_future<void> gate;
    // The default parse result is a convert request for preset "p", with one file, one matching
    // candidate and token "t".
    URLIntakeResult result = URLIntakeRequest{.files = {"/media/clips/a.mp4"},
                                              .candidatePaths = {"/media/clips/a.mp4"},
                                              .action = IntakeAction::convert("p"),
                                              .token = "t"};
    // The default verdict is trusted, with provenance "ok". That string appears as "provenance=ok"
    // in the intake log line.
    std::pair<bool, std::string> verdict{true, "ok"};
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(URLIntakeTest, LinksAreValidatedFirstLocalFilesQueuedTogetherOtherSchemesRefused)
{
    delegate->openURLs({"file:///media/a%20b.mp4", "KESTROVA://convert?preset=p&token=t", "/media/c.mov",
                        "http://example.com/d.mp4", "sftp://host/e.mp4", "file://otherhost/f.mp4",
                        "File:///media/g.mkv", "relative.mp4"});
    ASSERT_EQ(added.size(), 1u);
    // The %20 in the first URL comes through as a space in the local path.
    EXPECT_EQ(added[0].files, (std::vector<QUrl>{QUrl::fromLocalFile("/media/a b.mp4"),
                                                 QUrl::fromLocalFile("/media/c.mov"),
                                                 QUrl::fromLocalFile("/media/g.mkv")}));
    EXPECT_EQ(added[0].source, IntakeSource::openedFiles);
    EXPECT_FALSE(added[0].action);
    EXPECT_EQ(log.count("rejected external URL with an unsupported scheme"), 4);
    EXPECT_EQ(log.count("received 3 plain file URL(s)"), 1);
    // The link's validation started before the files were added; the app comes forward after.
    EXPECT_EQ(events, (std::vector<std::string>{"validate", "front", "add", "front"}));

    // Files are checked before this call. The link's result only arrives once validation has been
    // waited for and events are processed.
    finishValidations();
    // Whatever the letter case, the parser sees the product's scheme.
    EXPECT_EQ(parsedURLs(), std::vector<std::string>{"kestrova://convert?preset=p&token=t"});
    // The second add comes from the validated link, with its own source and action.
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].source, IntakeSource::fileManagerHandoff);
    EXPECT_EQ(added[1].action, ActionID::preset("p"));
    EXPECT_EQ(log.count("kestrova:// intake action=p files=1 candidates=1 trusted=true provenance=ok"), 1);
}

TEST_F(URLIntakeTest, FifthSlowLinkIsRefusedForCapacityAndTheFourValidate)
{
    // One promise holds every parse. All admitted validations therefore stay active while the
    // fifth request arrives.
    std::promise<void> release;
    gate = release.get_future().share();
    for (int i = 0; i < 5; ++i)
        delegate->handleSchemeURL("kestrova://convert?preset=p&token=t" + std::to_string(i));
    EXPECT_EQ(log.count("rejected kestrova:// intake \u2014 public-filesystem-validation-capacity"), 1);
    // Four active leases, matching the capacity of 4 given to the admission controller.
    EXPECT_EQ(admission.gate(handoff::IntakeValidationChannel::publicURL).active(), 4);
    // The handoff channel has gates of its own.
    EXPECT_EQ(admission.gate(handoff::IntakeValidationChannel::authenticatedHandoff).active(), 0);
    // Releasing the gate lets the four blocked parses finish, so their leases can be returned.
    release.set_value();
    finishValidations();
    EXPECT_EQ(parsedURLs().size(), 4u);
    EXPECT_EQ(added.size(), 4u);
    // Once every parse has returned, no public-link lease remains active.
    EXPECT_EQ(admission.gate(handoff::IntakeValidationChannel::publicURL).active(), 0);
}

TEST_F(URLIntakeTest, LateResultIsDroppedAndItsLeaseHeldUntilTheParseReturns)
{
    // The same late-result scenario runs once per channel. Shared fixture state is cleared at the
    // start of each pass.
    for (const bool fromHandoff : {false, true}) {
        SCOPED_TRACE(fromHandoff ? "handoff" : "public link");
        log.sink->clear();
        notices.clear();
        added.clear();
        std::promise<void> release;
        gate = release.get_future().share();
        if (fromHandoff) {
            // A handoff has to bring a lease reserved from the handoff channel. The test takes
            // that lease itself.
            std::shared_ptr<handoff::IntakeWorkCapacityLease> lease =
                admission.lease(handoff::IntakeValidationChannel::authenticatedHandoff);
            delegate->handleAuthenticatedHandoff({.presetID = "p",
                                                  .actionKind = handoff::IntakeActionKind::convert,
                                                  .nonce = "n",
                                                  .validationLease = lease});
        } else {
            delegate->handleSchemeURL("kestrova://convert?preset=p&token=t");
        }
        const auto channel = fromHandoff ? handoff::IntakeValidationChannel::authenticatedHandoff
                                         : handoff::IntakeValidationChannel::publicURL;
        // The timeout is logged while the parse is still blocked on the gate.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return log.count("rejected kestrova:// intake \u2014 filesystem-validation-timeout") == 1; }, 5000));
        // The lease still counts as active after the timeout, because the parse thread has not
        // returned.
        EXPECT_EQ(admission.gate(channel).active(), 1);
        release.set_value();
        finishValidations();
        // Only after the parse returns is the lease given back.
        EXPECT_EQ(admission.gate(channel).active(), 0);
        // The late result is dropped, so nothing is added.
        EXPECT_TRUE(added.empty());
        // Only the handoff, which the file manager already reported as done, tells the user.
        EXPECT_EQ(notices, fromHandoff ? std::vector<std::string>{std::string(kHandoffValidationTimeoutNotice)}
                                       : std::vector<std::string>{});
    }
}

TEST_F(URLIntakeTest, HandoffDeliveryNeedsItsLeaseAndBuildsTheLinkItself)
{
    // This delivery has no lease. It is refused before any service is called, so events stays
    // empty.
    delegate->handleAuthenticatedHandoff(
        {.presetID = "", .actionKind = handoff::IntakeActionKind::transcribe, .nonce = "n1", .validationLease = {}});
    EXPECT_EQ(log.count("rejected authenticated IPC delivery without reserved validation capacity"), 1);
    EXPECT_TRUE(events.empty());

    std::shared_ptr<handoff::IntakeWorkCapacityLease> lease =
        admission.lease(handoff::IntakeValidationChannel::authenticatedHandoff);
    delegate->handleAuthenticatedHandoff({.presetID = "",
                                          .actionKind = handoff::IntakeActionKind::transcribe,
                                          .nonce = "n1",
                                          .validationLease = std::move(lease)});
    finishValidations();
    // Both deliveries log that they reached the app, including the one refused for having no
    // lease.
    EXPECT_EQ(log.count("authenticated IPC delivery reached app"), 2);
    // The delegate builds the link from the delivery's fields: the transcribe action with the
    // nonce as its token. The empty preset id does not appear.
    EXPECT_EQ(parsedURLs(), std::vector<std::string>{"kestrova://convert?action=transcribe&token=n1"});
}

TEST_F(URLIntakeTest, RoutingLogsRefusalsAndWhyATrustedRequestAddedNothing)
{
    // Each case gives the result to route, whether engine tools are available, and the one log
    // line expected.
    struct Case {
        URLIntakeResult result;
        bool tools;
        std::string line;
    };
    const URLIntakeRequest request{.files = {"/m/a.mp4"}, .candidatePaths = {"/m/a.mp4", "/m/x.txt"},
                                   .action = IntakeAction::convert("p"), .token = "t"};
    // The cases are a default RejectReason, which is logged as malformed-url; a trusted request
    // with no tools; and a trusted request whose add reports that nothing was queued.
    const Case cases[] = {
        {std::unexpected(URLIntakeRequest::RejectReason{}), true, "rejected kestrova:// intake \u2014 reason=malformed-url"},
        {request, false, "trusted kestrova:// intake action=p dropped \u2014 engine tools unavailable (Helpers missing?)"},
        {request, true, "trusted kestrova:// intake action=p enqueued nothing \u2014 deduped against in-flight queue"},
    };
    // addResult is false for every case, which gives the third case its "enqueued nothing" line.
    addResult = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        log.sink->clear();
        hasTools = c.tools;
        delegate->routeValidatedIntake(c.result);
        // On failure, every captured message is printed.
        EXPECT_EQ(log.count(c.line), 1) << ::testing::PrintToString(log.messages());
    }
}

TEST_F(URLIntakeTest, UntrustedTranscriptionIsRefusedWithANoticeAndNoAlert)
{
    verdict = {false, "no-token"};
    // An untrusted transcribe request with two files and no token.
    delegate->routeValidatedIntake(URLIntakeRequest{
        .files = {"/m/a.mp4", "/m/b.mp4"}, .candidatePaths = {}, .action = IntakeAction::transcribe(), .token = {}});
    EXPECT_EQ(log.count("refused untrusted kestrova:// intake action=action.transcribe files=2 \u2014 non-convert "
                        "actions are never confirmable"),
              1);
    EXPECT_EQ(notices, std::vector<std::string>{std::string(kUntrustedTranscriptionNotice)});
    // No dialog is presented, because non-convert actions are never offered for confirmation.
    EXPECT_EQ(presenter.currentDialog(), nullptr);
    EXPECT_TRUE(added.empty());
}

TEST_F(URLIntakeTest, UntrustedConversionAsksAddOrCancelAndAddsOnlyOnAdd)
{
    // An untrusted convert request is not refused. It asks the user instead.
    verdict = {false, "token-mismatch"};
    for (const bool accept : {false, true}) {
        added.clear();
        delegate->routeValidatedIntake(URLIntakeRequest{.files = {"/home/u/Videos/clip one.mov"},
                                                        .candidatePaths = {},
                                                        .action = IntakeAction::convert("p"),
                                                        .token = "t"});
        QMessageBox* box = alert();
        ASSERT_NE(box, nullptr);
        // With one file, the message names it in curly quotes. The informative text shows the
        // preset's display name, then the folder, then the file name.
        EXPECT_EQ(box->text(), QString::fromUtf8("Add \u201Cclip one.mov\u201D to Kestrova?"));
        EXPECT_EQ(box->informativeText(), "Preset: Web H.264\n\nFrom: /home/u/Videos\nclip one.mov");
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        ASSERT_EQ(box->buttons().size(), 2);
        EXPECT_EQ(box->buttons()[0]->text(), "Add");
        EXPECT_EQ(box->buttons()[1]->text(), "Cancel");
        (accept ? box->buttons()[0] : box->buttons()[1])->click();
        ASSERT_EQ(added.size(), accept ? 1u : 0u);
        if (accept) {
            // An add the user confirmed is tagged customURL, not fileManagerHandoff as in the
            // trusted route.
            EXPECT_EQ(added[0].source, IntakeSource::customURL);
            EXPECT_EQ(added[0].action, ActionID::preset("p"));
            EXPECT_EQ(added[0].files, std::vector<QUrl>{QUrl::fromLocalFile("/home/u/Videos/clip one.mov")});
        }
    }
}

// A flood of untrusted links asks once, with Cancel as the key press's answer; the requests
// arriving meanwhile are reported in one line, and the next one after the answer asks again.
TEST_F(URLIntakeTest, UntrustedFloodAsksOnceWithCancelAsDefaultAndCountsTheRest)
{
    verdict = {false, "no-token"};
    // Each request is an untrusted convert of one distinctly named file, so the dialog text shows
    // which request it asks about.
    auto request = [](int i) {
        const std::string file = "/m/clip" + std::to_string(i) + ".mov";
        return URLIntakeRequest{
            .files = {file}, .candidatePaths = {}, .action = IntakeAction::convert("p"), .token = {}};
    };
    // All 1000 requests arrive while the first one's question is open.
    for (int i = 0; i < 1000; ++i)
        delegate->routeValidatedIntake(request(i));
    QMessageBox* box = alert();
    ASSERT_NE(box, nullptr);
    // The other 999 do not wait as queued dialogs.
    EXPECT_EQ(presenter.pendingCount(), 0u);
    EXPECT_EQ(box->text(), QString::fromUtf8("Add \u201Cclip0.mov\u201D to Kestrova?"));
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    EXPECT_TRUE(notices.empty());
    // Return presses the default Cancel, so nothing is added.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_TRUE(added.empty());
    // The 999 requests ignored while the question was open are reported in one notice, after the
    // answer.
    EXPECT_EQ(notices, std::vector<std::string>{
                           "999 more requests to add files from a link were ignored because another one was waiting "
                           "for your answer."});
    EXPECT_EQ(log.count("ignored untrusted kestrova:// intake files=1 \u2014 another one awaits confirmation"), 999);

    // Answered: the next request is asked about on its own and adds its file on Add.
    notices.clear();
    delegate->routeValidatedIntake(request(1000));
    box = alert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QString::fromUtf8("Add \u201Cclip1000.mov\u201D to Kestrova?"));
    box->buttons()[0]->click();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].files, std::vector<QUrl>{QUrl::fromLocalFile("/m/clip1000.mov")});
    EXPECT_TRUE(notices.empty());
    // With a count of 1, the notice uses the singular.
    EXPECT_EQ(ignoredUntrustedRequestsNotice(1),
              "1 more request to add files from a link was ignored because another one was waiting for your answer.");
}

TEST(UntrustedIntakeAlertText, NamesOneFileCountsManyAndShowsTheFolderOnce)
{
    std::vector<std::string> twelve;
    for (int i = 1; i <= 12; ++i)
        twelve.push_back("/v/c" + std::to_string(i) + ".mp4");
    struct Case {
        std::string preset;
        std::vector<std::string> files;
        std::string message;
        std::string informative;
    };
    // One file in one folder is named. Twelve files in one folder list the first ten and then "…
    // and 2 more". Files in different folders are shown as full paths with no From line. The
    // preset string is shown as given.
    const Case cases[] = {
        {"Web", {"/v/a.mp4"}, "Add \u201Ca.mp4\u201D to Kestrova?", "Preset: Web\n\nFrom: /v\na.mp4"},
        {"raw-id", twelve, "Add 12 files to Kestrova?",
         "Preset: raw-id\n\nFrom: /v\nc1.mp4\nc2.mp4\nc3.mp4\nc4.mp4\nc5.mp4\nc6.mp4\nc7.mp4\nc8.mp4\nc9.mp4\n"
         "c10.mp4\n\u2026 and 2 more"},
        {"Web", {"/v/a.mp4", "/w/b.mp4"}, "Add 2 files to Kestrova?", "Preset: Web\n\n/v/a.mp4\n/w/b.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto text = untrustedIntakeAlertText(c.preset, c.files);
        EXPECT_EQ(text.message, c.message);
        EXPECT_EQ(text.informative, c.informative);
    }
}

} // namespace
} // namespace kestrova::app
