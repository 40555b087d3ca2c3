// The queue model's state: initial values, one signal per published field, per-item
// notification, the intake notice, item expansion and the collaborators' defaults.
#include "Kestrova/queue/output_mode.h"
#include "Kestrova/queue/queue_intake.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/queue/queue_runs.h"

#include "tests/Kestrova/queue/fake_seams.h"
#include "presets_model/preferences.h"
#include "tests/support/temp_dir.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// The fourth constructor argument is stored as destinationWasOverridden, as the staging test
// shows. Passing false marks the same-folder destination as not overridden.
QueueItem makeItem(const char* name)
{
    return QueueItem(fs::path("/videos") / name, std::nullopt,
                     fakes::kSameFolder, false);
}

// No tools and the standard collaborators, so no real job can run from this model.
std::unique_ptr<QueueModel> makeModel()
{
    return std::make_unique<QueueModel>(std::nullopt, QueueCollaborators::standard());
}

TEST(QueueModel, StartsEmpty)
{
    // An empty temporary folder as the bundle root gives Tools::bundled nothing to find, which the
    // tools() check relies on.
    test::TempDir bundle; // a bundle root without helpers
    auto model = std::make_unique<QueueModel>(engine::Tools::bundled(bundle.path()), QueueCollaborators::standard());
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(QueueModelTestPeer::transcriptionRunsFinished(*model), 0);
    EXPECT_FALSE(model->selectedActionID());
    EXPECT_EQ(model->trimStart(), "");
    EXPECT_EQ(model->trimEnd(), "");
    EXPECT_FALSE(model->trimEditorRequest());
    EXPECT_FALSE(model->fastCutReview());
    EXPECT_TRUE(QueueModelTestPeer::conversionRecoveryIDs(*model).isEmpty());
    EXPECT_FALSE(model->pendingIntake());
    EXPECT_FALSE(model->intakeNotice());
    EXPECT_FALSE(model->tools()) << "tools are none when the helpers folder lacks them";
    EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());
    EXPECT_FALSE(QueueModelTestPeer::isShuttingDown(*model));
    // Both intake generation counters start at 0 with no intake folders.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).intakeGeneration(), 0);
    EXPECT_EQ(QueueModelTestPeer::intake(*model).deliveredGeneration(), 0);
    EXPECT_TRUE(QueueModelTestPeer::intake(*model).intakeFolders().empty());
}

TEST(QueueModel, EachPublishedFieldNotifiesWithItsOwnSignal)
{
    auto model = makeModel();
    QueueModel* m = model.get();
    std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
    spies["items"] = std::make_unique<QSignalSpy>(m, &QueueModel::itemsChanged);
    spies["item"] = std::make_unique<QSignalSpy>(m, &QueueModel::itemChanged);
    spies["runs"] = std::make_unique<QSignalSpy>(m, &QueueModel::transcriptionRunsFinishedChanged);
    spies["action"] = std::make_unique<QSignalSpy>(m, &QueueModel::selectedActionIDChanged);
    spies["start"] = std::make_unique<QSignalSpy>(m, &QueueModel::trimStartChanged);
    spies["end"] = std::make_unique<QSignalSpy>(m, &QueueModel::trimEndChanged);
    spies["editor"] = std::make_unique<QSignalSpy>(m, &QueueModel::trimEditorRequestChanged);
    spies["review"] = std::make_unique<QSignalSpy>(m, &QueueModel::fastCutReviewChanged);
    spies["recovery"] = std::make_unique<QSignalSpy>(m, &QueueModel::conversionRecoveryIDsChanged);
    spies["pending"] = std::make_unique<QSignalSpy>(m, &QueueModel::pendingIntakeChanged);
    spies["notice"] = std::make_unique<QSignalSpy>(m, &QueueModel::intakeNoticeChanged);

    const TrimEditorRequest editor{newQueueID(), "/videos/a.mp4"};
    const FastCutReviewRequest review{newQueueID(), {}};
    const PendingIntake batch{newQueueID(), {{"/videos/a.mp4", std::nullopt}}};
    struct Step {
        const char* spy;
        std::function<void()> change;
        bool repeatIsSilent;
    };
    // Each step changes one field and names the spy that must fire. repeatIsSilent marks steps
    // whose second identical call must emit nothing. Appending items, counting a finished run and
    // setting recovery ids with a fresh id are real changes each time, so they are not repeated.
    const Step kSteps[] = {
        {"items", [&] { QueueModelTestPeer::appendItems(*m, {makeItem("a.mp4")}); }, false},
        {"runs", [&] { QueueModelTestPeer::addTranscriptionRunFinished(*m); }, false},
        {"action", [&] { m->setSelectedActionID(ActionID::fastCut()); }, true},
        {"start", [&] { m->setTrimStart("10"); }, true},
        {"end", [&] { m->setTrimEnd("20"); }, true},
        {"editor", [&] { m->setTrimEditorRequest(editor); }, true},
        {"review", [&] { m->setFastCutReview(review); }, true},
        {"recovery", [&] { QueueModelTestPeer::setConversionRecoveryIDs(*m, {newQueueID()}); }, false},
        {"pending", [&] { QueueModelTestPeer::intake(*m).setPendingIntake(batch); }, true},
        {"notice", [&] { m->appendIntakeNotice("Something to say."); }, true},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.spy);
        // Clears every spy first, so each step's counts reflect only its own change. All other
        // signals must stay at zero.
        for (auto& [name, spy] : spies)
            spy->clear();
        step.change();
        for (auto& [name, spy] : spies)
            EXPECT_EQ(spy->count(), name == step.spy ? 1 : 0) << name;
        if (step.repeatIsSilent) {
            step.change();
            EXPECT_EQ(spies[step.spy]->count(), 1) << "setting the same value again notifies nobody";
        }
    }
    // The run counter was bumped once, because its step is never repeated.
    EXPECT_EQ(QueueModelTestPeer::transcriptionRunsFinished(*m), 1);
    EXPECT_EQ(m->selectedActionID(), ActionID::fastCut());
    EXPECT_EQ(m->trimEditorRequest(), editor);
    EXPECT_EQ(m->pendingIntake(), batch);
}

TEST(QueueModel, ChangingOneItemNotifiesThatItemOnly)
{
    auto model = makeModel();
    QueueModelTestPeer::appendItems(*model, {makeItem("a.mp4"), makeItem("b.mp4")});
    const QUuid second = model->items()[1].id;
    QSignalSpy items(model.get(), &QueueModel::itemsChanged);
    QSignalSpy item(model.get(), &QueueModel::itemChanged);

    // updateItem returns true when the id is found. It emits itemChanged with that id but not
    // itemsChanged.
    EXPECT_TRUE(QueueModelTestPeer::updateItem(*model, second, [](QueueItem& entry) {
        entry.state.value = QueueItem::State::Running{0.25};
    }));
    EXPECT_EQ(items.count(), 0);
    ASSERT_EQ(item.count(), 1);
    // The first recorded emission's first argument is the changed item's id.
    EXPECT_EQ(item.at(0).at(0).value<QUuid>(), second);
    EXPECT_EQ(model->item(second)->state, (QueueItem::State{QueueItem::State::Running{0.25}}));
    EXPECT_TRUE(model->items()[0].state.is<QueueItem::State::NeedsPreset>());

    // An unknown id returns false and emits nothing.
    EXPECT_FALSE(QueueModelTestPeer::updateItem(*model, newQueueID(), [](QueueItem& entry) { entry.isHDR = true; }));
    EXPECT_EQ(item.count(), 1) << "an id no longer queued changes nothing";
    EXPECT_EQ(model->item(newQueueID()), nullptr);
}

// Every id is found at its row, and every count the window reads stays right, through each
// kind of edit: items added, the first one removed, rows moved, one replaced by two, an id
// changed in place, states changed, finished ones cleared, everything cleared.
TEST(QueueModel, FindsEveryItemAndKeepsItsCountsThroughEachEdit)
{
    using S = QueueItem::State;
    auto model = makeModel();
    QueueModel& m = *model;
    // Copies makeItem's row and replaces its state, so each step can build rows in chosen states.
    auto made = [](const char* name, S state) {
        QueueItem entry = makeItem(name);
        entry.state = state;
        return entry;
    };
    const S staged{S::NeedsPreset{}};
    const S running{S::Running{0.1}};
    const S done{S::Done{"/videos/out.mp4"}};
    const S failed{S::Failed{engine::JobFailure{"encode", 1, "bad", false}}};
    const S waiting{S::Waiting{}};
    const QueueItem expansion1 = made("x1.mp4", staged), expansion2 = made("x2.mp4", done);
    auto idAt = [&](std::size_t row) { return m.items().at(row).id; };
    // Rebuilds the list from the current rows in the given order and installs it with setItems.
    // Indices must be in range, because at throws otherwise.
    auto reordered = [&](std::vector<std::size_t> order) {
        std::vector<QueueItem> moved;
        for (std::size_t row : order)
            moved.push_back(m.items().at(row));
        QueueModelTestPeer::setItems(m, std::move(moved));
    };
    struct Step {
        const char* name;
        std::function<void()> edit;
    };
    // Traced: after the first five rows, adding f and g and removing a then e leaves b c d f g.
    // The move gives g b f c d, and the swap gives d b f c g. f then turns Done, and b and g get
    // progress. The expansion replaces b with x1 and x2, giving d x1 x2 f c g.
    const Step steps[] = {
        {"add five", [&] { QueueModelTestPeer::appendItems(m, {made("a.mp4", staged), made("b.mp4", running),
                                                                made("c.mp4", done), made("d.mp4", failed),
                                                                made("e.mp4", waiting)}); }},
        {"add two more", [&] { QueueModelTestPeer::appendItems(m, {made("f.mp4", staged), made("g.mp4", running)}); }},
        {"remove the first row", [&] { m.removeItem(idAt(0)); }},
        {"remove a middle row", [&] { m.removeItem(idAt(3)); }},
        {"move rows", [&] { reordered({4, 0, 3, 1, 2}); }},
        {"swap the first and the last", [&] { reordered({4, 1, 2, 3, 0}); }},
        {"a staged row finishes", [&] {
             // Loops over a copy, because updateItem changes the model's rows while the loop runs.
             for (const auto& entry : std::vector<QueueItem>(m.items())) {
                 if (entry.state.is<S::NeedsPreset>())
                     QueueModelTestPeer::updateItem(m, entry.id, [](QueueItem& changed) { changed.state.value = S::Done{"/o.mp4"}; });
             }
         }},
        {"a progress report", [&] {
             for (const auto& entry : std::vector<QueueItem>(m.items())) {
                 if (entry.state.is<S::Running>())
                     QueueModelTestPeer::runs(m).applyProgress(entry.id, 0.6);
             }
         }},
        {"one row becomes two", [&] { QueueModelTestPeer::expandItems(m, {{idAt(1), {expansion1, expansion2}}}); }},
        {"a row gets a new id", [&] {
             for (const auto& entry : std::vector<QueueItem>(m.items())) {
                 if (entry.state.is<S::Failed>()) {
                     // ASSERT inside the lambda returns only from the lambda, so the step stops
                     // but the case loop below still checks the model.
                     ASSERT_TRUE(m.keepTrimForConversion(entry.id, engine::Trim{"1", "2"}));
                 }
             }
         }},
        {"finished rows cleared", [&] { m.clearFinished(); }},
        {"everything cleared", [&] { QueueModelTestPeer::setItems(m, {}); }},
        {"add after clearing", [&] { QueueModelTestPeer::appendItems(m, {made("h.mp4", done), made("i.mp4", staged)}); }},
    };
    // Collects every id ever shown, so ids removed by later steps can be checked to find nothing.
    QSet<QUuid> seen;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        QSet<QUuid> present;
        std::int64_t stagedRows = 0;
        bool anyFinished = false;
        for (std::size_t row = 0; row < m.items().size(); ++row) {
            const QueueItem& entry = m.items()[row];
            present.insert(entry.id);
            seen.insert(entry.id);
            // The lookup must return the address of the row inside items(), not a copy, for each
            // row after every edit.
            EXPECT_EQ(m.item(entry.id), &entry) << "row " << row;
            stagedRows += entry.state.is<S::NeedsPreset>() ? 1 : 0;
            anyFinished = anyFinished || entry.state.is<S::Done>() || entry.state.is<S::Failed>();
        }
        for (const QUuid& id : seen) {
            if (!present.contains(id)) {
                EXPECT_EQ(m.item(id), nullptr) << "an id no longer queued finds nothing";
            }
        }
        // stagedCount and hasFinishedItems must equal a fresh recount of the rows after each edit.
        EXPECT_EQ(m.stagedCount(), stagedRows);
        EXPECT_EQ(m.hasFinishedItems(), anyFinished);
    }
    // Only h.mp4 and i.mp4, added after everything was cleared, remain.
    EXPECT_EQ(m.items().size(), 2u);
}

// A report that moves a known progress value leaves the item's revision alone, so the list
// repaints the bar without measuring the row again; any change of shape moves it.
TEST(QueueModel, OnlyAProgressValueMovingLeavesTheRevision)
{
    using S = QueueItem::State;
    auto model = makeModel();
    QueueItem entry = makeItem("a.mp4");
    // Starts Running with unknown progress, so the first case is a change from unknown to known.
    entry.state.value = S::Running{std::nullopt};
    QueueModelTestPeer::appendItems(*model, {entry});
    const QUuid id = entry.id;
    QueueRuns& runs = QueueModelTestPeer::runs(*model);
    QSignalSpy changed(model.get(), &QueueModel::itemChanged);
    struct Case {
        const char* name;
        std::function<void()> report;
        bool revisionMoves;
        int notices;
    };
    // The revision moves when progress switches between known and unknown, or when anything else
    // about the item changes. A known value moving to another known value notifies without moving
    // it, and the same value again notifies nobody.
    const Case cases[] = {
        {"unknown to known", [&] { runs.applyProgress(id, 0.2); }, true, 1},
        {"known to known", [&] { runs.applyProgress(id, 0.3); }, false, 1},
        {"the same value again", [&] { runs.applyProgress(id, 0.3); }, false, 0},
        {"known to unknown", [&] { runs.applyProgress(id, std::nullopt); }, true, 1},
        {"unknown to known again", [&] { runs.applyProgress(id, 0.5); }, true, 1},
        {"a phase label", [&] { QueueModelTestPeer::updateItem(*model, id, [](QueueItem& e) { e.phaseLabel = "Checking"; }); }, true, 1},
        {"another known value", [&] { runs.applyProgress(id, 0.7); }, false, 1},
        {"a general change of the value", [&] {
             QueueModelTestPeer::updateItem(*model, id, [](QueueItem& e) { e.state.value = S::Running{0.8}; });
         }, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        changed.clear();
        // Revisions are compared before and after each case, so only that case's report counts.
        const std::uint64_t before = model->itemRevision(id);
        c.report();
        EXPECT_EQ(model->itemRevision(id) != before, c.revisionMoves);
        EXPECT_EQ(changed.count(), c.notices);
    }
    EXPECT_EQ(model->item(id)->state, (S{S::Running{0.8}}));
    // An id that is not queued has revision 0.
    EXPECT_EQ(model->itemRevision(newQueueID()), 0u);
}

TEST(QueueItem, StartsStagedWithFreshID)
{
    // Two items with the same path and source id must still get distinct, non-null ids.
    const IntakeFileID id{{7, 9}, MediaFileIdentity{7, 9}};
    QueueItem a("/videos/a.mp4", id, OutputDestination::Resolution{OutputDestination::Folder{"/out"}}, true);
    QueueItem b("/videos/a.mp4", id, fakes::kSameFolder, false);
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_TRUE(a.state.is<QueueItem::State::NeedsPreset>());
    EXPECT_EQ(a.sourceID, id);
    // A new item defaults to a text transcript format and separate clip export. Every optional
    // job, size and descriptor field starts empty.
    EXPECT_EQ(a.recoveredTranscriptFormat, TranscriptFormat::text);
    EXPECT_EQ(a.pendingClipMode, ClipExportMode::separate);
    EXPECT_FALSE(a.kind || a.descriptor || a.job || a.transcription || a.frames || a.sourceBytes || a.outputBytes);
    EXPECT_TRUE(a.destinationWasOverridden);
}

TEST(QueueModel, IntakeNoticeHoldsEachLineOnce)
{
    using Notice = std::optional<std::string>;
    struct Case {
        const char* what;
        Notice before;
        bool append;
        const char* line;
        Notice after;
    };
    // Lines are compared whole: "One" counts as new next to "One.". Clearing removes only an equal
    // line, and clearing the last line resets the notice to none.
    const Case kCases[] = {
        {"first line is the notice", std::nullopt, true, "One.", "One."},
        {"a new line goes last", "One.", true, "Two.", "One.\nTwo."},
        {"a line already shown is not added", "One.\nTwo.", true, "One.", "One.\nTwo."},
        {"a line that only starts like another is new", "One.", true, "One", "One.\nOne"},
        {"clearing removes the equal line", "One.\nTwo.", false, "One.", "Two."},
        {"clearing the last line removes the notice", "One.", false, "One.", std::nullopt},
        {"clearing without a notice does nothing", std::nullopt, false, "One.", std::nullopt},
        {"clearing another line keeps all", "One.\nTwo.", false, "Three.", "One.\nTwo."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        auto model = makeModel();
        // The prepared notice is split at newlines and each line is appended on its own, building
        // it the way callers would.
        if (c.before) {
            std::string_view rest = *c.before;
            while (!rest.empty()) {
                auto newline = rest.find('\n');
                model->appendIntakeNotice(std::string(rest.substr(0, newline)));
                // With no newline left, rest is emptied so the loop ends after the last line.
                rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
            }
        }
        if (c.append)
            model->appendIntakeNotice(c.line);
        else
            model->clearIntakeNotice(c.line);
        EXPECT_EQ(model->intakeNotice(), c.after);
    }
}

// The list overload returns a new list in which each mapped id is replaced in place by its clips.
// An empty replacement removes the row, and an unknown id changes nothing.
TEST(QueueModel, ExpandItemsReplacesInPlace)
{
    const std::vector<QueueItem> items = {makeItem("a.mp4"), makeItem("b.mp4"), makeItem("c.mp4")};
    const QueueItem clip1 = makeItem("b.mp4"), clip2 = makeItem("b.mp4");
    auto ids = [](const std::vector<QueueItem>& list) {
        std::vector<QUuid> result;
        for (const auto& entry : list)
            result.push_back(entry.id);
        return result;
    };

    EXPECT_EQ(ids(QueueModelTestPeer::expandItems(items, {})), ids(items));
    EXPECT_EQ(ids(QueueModelTestPeer::expandItems(items, {{items[1].id, {clip1, clip2}}})),
              (std::vector<QUuid>{items[0].id, clip1.id, clip2.id, items[2].id}));
    EXPECT_EQ(ids(QueueModelTestPeer::expandItems(items, {{items[0].id, {}}})), (std::vector<QUuid>{items[1].id, items[2].id}));
    EXPECT_EQ(ids(QueueModelTestPeer::expandItems(items, {{newQueueID(), {clip1}}})), ids(items));

    auto model = makeModel();
    QueueModelTestPeer::setItems(*model, items);
    QSignalSpy changed(model.get(), &QueueModel::itemsChanged);
    // The model overload replaces the last row with clip1 and emits itemsChanged once.
    QueueModelTestPeer::expandItems(*model, {{items[2].id, {clip1}}});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ids(model->items()), (std::vector<QUuid>{items[0].id, items[1].id, clip1.id}));
}

TEST(QueueModel, BatchTrimReadsTheFields)
{
    auto model = makeModel();
    // A start of 10 with an end of 5 is inverted, so there is a trim problem and no batch trim.
    model->setTrimStart("10");
    model->setTrimEnd("5");
    EXPECT_TRUE(model->isBatchTrimInverted());
    EXPECT_TRUE(QueueModelTestPeer::hasBatchTrimProblem(*model));
    EXPECT_FALSE(model->batchTrim());
    // Surrounding blanks are ignored when reading, so " 1:00\t" lies after 10 and the trim becomes
    // valid. The label joins the trimmed texts with a dash.
    model->setTrimEnd(" 1:00\t");
    EXPECT_FALSE(QueueModelTestPeer::hasBatchTrimProblem(*model));
    EXPECT_EQ(model->batchTrim(), (engine::Trim{"10", "1:00"}));
    EXPECT_EQ(model->batchTrimLabel(), "10\u20131:00");
    EXPECT_EQ(model->trimEnd(), " 1:00\t") << "the texts are stored as typed";
}

TEST(QueueCollaborators, DefaultsLeaveUnbuiltSubsystemsUnavailable)
{
    // Standard collaborators provide conversion and the engine's frame export but no
    // transcription. They have no transcription model and find no preset. A missing folder
    // resolves to the source's folder, and a given path resolves to that folder.
    auto c = QueueCollaborators::standard();
    EXPECT_TRUE(c.conversionJobFactory);
    EXPECT_FALSE(c.transcriptionJobFactory);
    EXPECT_TRUE(std::dynamic_pointer_cast<EngineFramesJobFactory>(c.framesJobFactory)) << "the engine's frame export";
    EXPECT_EQ(c.transcriptionModelID(), std::nullopt);
    EXPECT_EQ(c.presetLookup("mp4-h264"), std::nullopt);
    EXPECT_EQ(c.encoderCapabilityPolicy(), engine::EncoderCapabilityPolicy{});
    EXPECT_EQ(c.destinationResolver(std::nullopt), fakes::kSameFolder);
    EXPECT_EQ(c.destinationResolver(fs::path("/chosen")),
              OutputDestination::Resolution{OutputDestination::Folder{"/chosen"}});

    test::TempDir dir;
    test::writeFile(dir / "a.mp4", "");
    // The default walker returns the media file found in the given folder.
    auto walked = c.folderWalker(std::vector<fs::path>{dir.path()}, std::nullopt, 0, std::stop_token());
    EXPECT_EQ(walked, (std::vector<fs::path>{dir / std::string("a.mp4")}));
}

TEST(QueueCollaborators, OutputPreferencesDecideTheDestination)
{
    test::TempDir dir;
    presets::Preferences preferences(dir / "config/kestrova/preferences.json",
                                     presets::Preferences::Options{std::chrono::hours(1)});
    auto c = QueueCollaborators::standard();
    c.useOutputPreferences(preferences);
    // Before an output mode is stored, the destination is the source's folder.
    EXPECT_EQ(c.destinationResolver(std::nullopt), fakes::kSameFolder);
    preferences.set(std::string(kOutputModeKey), std::string("customFolder"));
    EXPECT_TRUE(std::holds_alternative<OutputDestination::Unavailable>(c.destinationResolver(std::nullopt)))
        << "a custom folder mode without a folder never falls back to the source's folder";
    preferences.set(std::string(kOutputModeKey), std::string("askEachTime"));
    EXPECT_EQ(c.destinationResolver(fs::path("/chosen")),
              OutputDestination::Resolution{OutputDestination::Folder{"/chosen"}});
}

TEST(QueueCollaborators, FakesPlugIntoEverySeam)
{
    auto model = makeModel();
    auto conversions = std::make_shared<fakes::FakeConversionJobFactory>();
    auto frames = std::make_shared<fakes::FakeFramesJobFactory>();
    auto transcriptions = std::make_shared<fakes::FakeTranscriptionJobFactory>();
    QueueModelTestPeer::collaborators(*model).conversionJobFactory = conversions;
    QueueModelTestPeer::collaborators(*model).framesJobFactory = frames;
    QueueModelTestPeer::collaborators(*model).transcriptionJobFactory = transcriptions;

    // The fake factory records each request. Its job replays the configured progress values
    // through onProgress, and run returns a fixed path.
    auto job = QueueModelTestPeer::collaborators(*model).conversionJobFactory->makeJob(
        {"/videos/a.mp4", engine::MediaTask::fastCut({"1", "2"}), engine::Tools{}, std::nullopt, {}, std::nullopt});
    ASSERT_EQ(conversions->requests.size(), 1u);
    EXPECT_EQ(conversions->requests[0].task, engine::MediaTask::fastCut({"1", "2"}));
    std::vector<std::optional<double>> seen;
    conversions->jobs[0]->progress = {0.5, std::nullopt};
    EXPECT_EQ(job->run({.onProgress = [&](std::optional<double> f) { seen.push_back(f); }}),
              fs::path("/out/clip-h264.mp4"));
    EXPECT_EQ(seen, (std::vector<std::optional<double>>{0.5, std::nullopt}));
    // cancel records the grace value it was given. The next run then returns an error marked as
    // cancelled.
    job->cancel(5.0);
    EXPECT_EQ(conversions->jobs[0]->cancelledWith(), 5.0);
    EXPECT_TRUE(job->run({}).error().wasCancelled);

    auto frameJob = QueueModelTestPeer::collaborators(*model).framesJobFactory->makeJob(
        {"/videos/a.mp4", {}, engine::Tools{}, fs::path("/out"), fs::path("/work")});
    EXPECT_EQ(frames->requests.at(0).outputFolder, fs::path("/out"));
    EXPECT_EQ(frames->requests.at(0).workRootOverride, fs::path("/work"));
    EXPECT_EQ(frameJob->run({})->directory, fs::path("/out/clip-frames"));

    // Setting available to false makes the fake transcription factory return no job.
    transcriptions->available = false;
    EXPECT_EQ(QueueModelTestPeer::collaborators(*model).transcriptionJobFactory->makeJob("/videos/a.mp4", {}, {}), nullptr);

    fakes::FakeTrimReviewHost host;
    // The fake host records each editor request. lastApply calls the stored apply callback, which
    // returns true here.
    host.showTrimEditor(TrimEditorRequest{newQueueID(), "/videos/a.mp4"}, std::nullopt,
                        [](auto, auto, auto, ClipExportMode) { return true; });
    EXPECT_EQ(host.editorRequests.size(), 1u);
    EXPECT_TRUE(host.lastApply(engine::Trim{"1", std::nullopt}, 10.0, std::nullopt, ClipExportMode::keep));
}

} // namespace
} // namespace kestrova::app
