// The Fast cut review driven like a user: real plans of real clips, the real queue taking the
// approved plans, and the published cuts compared packet by packet with their sources.
#include "Kestrova/trim/fast_cut_review_presenter.h"
#include "Kestrova/trim/fast_cut_review_sheet.h"
#include "Kestrova/trim/logged_trim_diagnostics.h"
#include "Kestrova/queue/trim_time_text.h"

#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/queue/queue_model.h"
#include "converter_engine/fast_cut_planning.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/log/logger.h"
#include "tests/support/artifacts.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/Kestrova/trim/trim_tool_log.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

// Drives the Fast cut review the way a user would and checks each stage. makeQueue stages five
// files with different trims, and convertStaged with the Fast cut action opens a
// FastCutReviewSheet through FastCutReviewPresenter. The tests then read the sheet's labels and
// buttons, work the whole-file toggle and press Export. Once the queue finishes, each output is
// compared with its source using ffmpeg framemd5 packet hashes, ffprobe stream parameters and
// durations, and the trim log lines are checked. Other tests close the sheet while a fake ffprobe
// ignores SIGTERM, and build the sheet directly for a small screen. The source media is made once
// per suite, and each test works on its own copies. kClipIssue and kBatchIssue are the row notices
// expected for the clip-list file and the batch-trim file.
constexpr const char* kClipIssue = "Clip lists need a conversion preset.";
constexpr const char* kBatchIssue = "Fix the batch trim or set this file's own trim before Fast cut.";

using CapturedLog = test::TrimToolLog;

// Delegates to TrimToolLog's own formatting, so expected log fragments spell ids exactly as the
// log does.
std::string idText(const QUuid& id)
{
    return test::TrimToolLog::idText(id);
}

// Video packets in decode order: presentation time in seconds and the packet's md5.
struct Packet {
    double seconds = 0;
    std::string md5;
};

// Stream-copies the first video stream to ffmpeg's framemd5 format, so the packets are hashed as
// stored and not decoded. For example, with a time base of 1/25, a pts of 50 becomes 2.0 s.
std::vector<Packet> videoPackets(const fs::path& file)
{
    const auto out = test::runCommand({(test::helpersDir() / "ffmpeg").string(), "-v", "error", "-i", file.string(),
                                       "-map", "0:v:0", "-c", "copy", "-f", "framemd5", "-"});
    std::vector<Packet> packets;
    double timeBase = 0;
    std::istringstream lines(out.output);
    for (std::string line; std::getline(lines, line);) {
        // rfind at position 0 is a prefix test. For "#tb 0: 1/25", substr(6) gives " 1", which
        // stod reads as 1 after skipping the space, and the denominator gives 25, so timeBase is
        // 0.04.
        if (line.rfind("#tb 0:", 0) == 0) {
            const auto slash = line.find('/');
            timeBase = std::stod(line.substr(6, slash - 6)) / std::stod(line.substr(slash + 1));
            continue;
        }
        // Skips blank lines and every other header line, so only packet rows reach the field
        // split.
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ',');)
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        // Only six-field rows count. The third field is the pts, scaled to seconds, and the last
        // field is the hash.
        if (fields.size() == 6)
            packets.push_back({std::stod(fields[2]) * timeBase, fields[5]});
    }
    return packets;
}

// The compact output of the listed fields for one stream selector such as "v:0". Equal strings for
// source and output show that the codec, profile, level, size, pixel format, audio rate, channels
// and extradata size were carried over.
std::string streamParameters(const fs::path& file, const char* stream)
{
    return test::runCommand({(test::helpersDir() / "ffprobe").string(), "-v", "error", "-select_streams", stream,
                             "-show_entries",
                             "stream=codec_name,profile,level,width,height,pix_fmt,sample_rate,channels,extradata_size",
                             "-of", "compact=p=0", file.string()})
        .output;
}

// The container duration in seconds, as ffprobe prints it. stod throws if the output is not a
// number.
double durationOf(const fs::path& file)
{
    const auto out = test::runCommand({(test::helpersDir() / "ffprobe").string(), "-v", "error", "-show_entries",
                                       "format=duration", "-of", "default=nw=1:nk=1", file.string()});
    return std::stod(out.output);
}

// Collects the text of labels that would be visible when root is shown, skipping empty ones, so
// the expected list is matched only against text a user can read.
QStringList labelTexts(QWidget* root)
{
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

// Matched by prefix because the button's text carries a count, for example "Fast cut 2 ready
// files". Returns nullptr when no such button exists.
QPushButton* exportButton(QWidget* root)
{
    for (auto* candidate : root->findChildren<QPushButton*>()) {
        if (candidate->text().startsWith(QStringLiteral("Fast cut ")))
            return candidate;
    }
    return nullptr;
}

// Five staged files: a clip trimmed inside, the same clip trimmed to nearly all of it, a VP9
// WebM, a file with a clip list and one that only has the broken batch trim.
class FastCutReviewSheetTest : public ::testing::Test {
protected:
    // Makes the shared sources once per suite: a 20 s clip at 25 fps with keyframes each second,
    // and a 2 s VP9 WebM from lavfi testsrc2.
    static void SetUpTestSuite()
    {
        s_media = new test::TempDir;
        // 20 s at 25 fps with a keyframe every second.
        test::makeClip(*s_media / "clip.mp4", 20.0, true, 25);
        test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libvpx-vp9",
                         "-deadline", "realtime", "-cpu-used", "8", (*s_media / "web.webm").string()});
    }
    static void TearDownTestSuite()
    {
        delete s_media;
        s_media = nullptr;
    }

    // Every queued file gets its own copy in the per-test folder, so jobs and work files from
    // different tests never share a path.
    void SetUp() override
    {
        for (const char* name : {"inside.mp4", "nearly-all.mp4", "listed.mp4", "untrimmed.mp4"})
            fs::copy_file(*s_media / "clip.mp4", m_dir / name);
        fs::copy_file(*s_media / "web.webm", m_dir / "web.webm");
    }

    // Queue item order fixes the entry indices the tests use: 0 inside, 1 nearly-all, 2 web, 3
    // listed, 4 untrimmed. LoggedTrimDiagnostics is what makes the trim lines visible to
    // CapturedLog, and tools is passed through so a test can swap ffprobe.
    std::unique_ptr<QueueModel> makeQueue(std::optional<engine::Tools> tools)
    {
        auto collaborators = QueueCollaborators::standard();
        collaborators.trimDiagnostics = std::make_shared<LoggedTrimDiagnostics>();
        collaborators.workRootOverride = m_dir / "work";
        fs::create_directories(m_dir / "work");
        auto model = std::make_unique<QueueModel>(std::move(tools), std::move(collaborators));
        std::vector<QueueItem> items;
        // The returned reference stays valid only until the next emplace_back, which is why it is
        // used at once.
        auto add = [&](const char* name, std::optional<engine::Trim> trim) -> QueueItem& {
            items.emplace_back(m_dir / name, std::nullopt,
                               OutputDestination::Resolution{OutputDestination::SameFolder{}}, false);
            items.back().pendingTrim = std::move(trim);
            return items.back();
        };
        add("inside.mp4", engine::Trim{"2.5", "7.3"});
        // With keyframes each second, the start of 0.2 falls back to 0 and the end of 19.9 reaches
        // the clip's end, so this plan is widened to the whole file.
        add("nearly-all.mp4", engine::Trim{"0.2", "19.9"});
        add("web.webm", engine::Trim{"0.5", "1.5"});
        engine::ClipSelection clip;
        clip.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        clip.trim = engine::Trim{"1", "3"};
        // Has a clip list and no trim. The review blocks it with kClipIssue.
        add("listed.mp4", std::nullopt).pendingClips = std::vector<engine::ClipSelection>{clip};
        // Has neither trim nor clips, so it depends on the batch trim, which "soon" below makes
        // unusable. The review blocks it with kBatchIssue.
        add("untrimmed.mp4", std::nullopt);
        QueueModelTestPeer::setItems(*model, std::move(items));
        model->setSelectedActionID(ActionID::fastCut());
        model->setTrimStart("soon");
        return model;
    }

    static inline test::TempDir* s_media = nullptr;
    test::TempDir m_dir;
};

TEST_F(FastCutReviewSheetTest, ReviewShowsEachFileAndApprovedCutsStartOnTheirKeyframes)
{
    // Created before the model, so every trim line from planning and conversion is captured.
    CapturedLog log;
    auto model = makeQueue(test::helperTools());
    // Copied before conversion, because the ids and sources are needed after the review changes
    // the items.
    const std::vector<QueueItem> staged = model->items();
    QWidget window;
    window.resize(900, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ModalPresenter presenter;
    FastCutReviewPresenter reviews(*model, presenter, [&]() -> QWidget* { return &window; });

    // With Fast cut selected, this opens the review instead of queueing, as the NeedsPreset check
    // below confirms.
    model->convertStaged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reviews.sheet() && reviews.sheet()->isVisible(); }, 10000))
        << "Convert with Fast cut opens the review";
    FastCutReviewSheet* sheet = reviews.sheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << "the sheet belongs to its window";
    // A 590x600 sheet on a normal screen, against 500x600 in the small-screen test.
    EXPECT_EQ(sheet->size(), QSize(590, 600));
    for (const auto& item : model->items())
        EXPECT_TRUE(item.state.is<QueueItem::State::NeedsPreset>()) << "nothing is queued before the review";
    FastCutReview& review = sheet->review();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !review.loading(); }, 60000));
    // Rows made while the sheet is up show once the event loop has run.
    QCoreApplication::processEvents();

    // Copies: the review goes with its sheet.
    const FastCutReviewRequest request = review.request();
    const auto& entries = request.entries;
    ASSERT_EQ(entries.size(), 5u);
    // Only the two MP4 trims get plans. The WebM fails, and the clip-list file and the batch-trim
    // file are blocked.
    ASSERT_EQ(review.plans().size(), 2u);
    const engine::FastCut::Plan inside = review.plans().at(entries[0].id);
    const engine::FastCut::Plan nearlyAll = review.plans().at(entries[1].id);
    // 2.5 s falls between the keyframes at 2 s and 3 s, so the plan starts at 2.0.
    EXPECT_NEAR(inside.start, 2.0, 1e-6) << "the keyframe at or before 2.5 s";
    EXPECT_GE(inside.end, 7.3);
    EXPECT_FALSE(inside.widenedToWholeFile());
    EXPECT_TRUE(nearlyAll.widenedToWholeFile());
    EXPECT_EQ(review.condition(entries[2]), FastCutReview::Condition::failed);
    EXPECT_EQ(review.condition(entries[3]), FastCutReview::Condition::blocked);
    EXPECT_EQ(review.condition(entries[4]), FastCutReview::Condition::blocked);

    const QStringList texts = labelTexts(sheet);
    const QStringList expected{
        QStringLiteral("inside.mp4"),
        QString::fromStdString(m_dir.path().string()),
        QStringLiteral("Selected: 2.5\u20137.3 s"),
        QString::fromStdString("Planned Fast cut: 2\u2013" + trimTimeText(inside.end) + " s"),
        QString::fromStdString("Adds 0.500 s before and " + base::formatFixed(inside.end - 7.3, 3) + " s after."),
        QStringLiteral("Selected: 0.2\u201319.9 s"),
        QStringLiteral("This cut keeps the entire video."),
        QString::fromStdString(std::string(engine::FastCut::message(engine::FastCut::Failure::unsupported))),
        QString::fromUtf8(kClipIssue),
        QString::fromUtf8(kBatchIssue),
        QString::fromStdString(inside.trackSummary()),
    };
    for (const auto& text : expected)
        EXPECT_TRUE(texts.contains(text)) << text.toStdString() << "\n in " << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Checking boundaries\u2026")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Planning cuts\u2026")));

    const auto convertButtons = sheet->findChildren<QPushButton*>();
    std::vector<bool> convertEnabled;
    // Relies on findChildren returning the buttons in row order. This makes the expected vector
    // read inside, nearly-all, web, listed and untrimmed.
    for (auto* candidate : convertButtons) {
        if (candidate->text() == QStringLiteral("Choose conversion preset\u2026"))
            convertEnabled.push_back(candidate->isEnabled());
    }
    EXPECT_EQ(convertEnabled, (std::vector<bool>{true, true, true, true, false}))
        << "the clip list may become a conversion, the batch-trim file may not";

    // One widened plan holds Export back until the toggle is on; Return does nothing meanwhile.
    QPushButton* exportPlans = exportButton(sheet);
    ASSERT_NE(exportPlans, nullptr);
    EXPECT_EQ(exportPlans->text(), QStringLiteral("Fast cut 2 ready files"));
    EXPECT_FALSE(exportPlans->isEnabled());
    auto* toggle = sheet->findChild<QCheckBox*>();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("Keep Fast cut for selections that expand to the whole video"));
    // Export is disabled here, so Return must leave the sheet open.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    // The toggle is checked by keyboard on and off, then by mouse, so both paths must re-enable
    // Export.
    toggle->setFocus();
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_TRUE(exportPlans->isEnabled());
    QTest::keyClick(toggle, Qt::Key_Space);
    EXPECT_FALSE(exportPlans->isEnabled()) << "turning the toggle off shuts Export again";
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(exportPlans->isEnabled());

    const fs::path shot = test::artifacts() / "fast_cut_review_sheet.png";
    EXPECT_TRUE(sheet->grab().save(QString::fromStdString(shot.string())));

    // Export hands both plans to the queue and closes the sheet, after which the presenter holds
    // no sheet.
    QTest::mouseClick(exportPlans, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reviews.sheet(); }, 5000));
    EXPECT_FALSE(model->fastCutReview().has_value()) << "closing the sheet ends the queue's review";

    // The queue took both plans as the jobs' expected plans; the other files stay staged.
    const auto* insideItem = model->item(staged[0].id);
    const auto* nearlyAllItem = model->item(staged[1].id);
    ASSERT_TRUE(insideItem && nearlyAllItem);
    EXPECT_EQ(insideItem->warningNote, inside.selectionSummary());
    EXPECT_EQ(nearlyAllItem->warningNote, nearlyAll.selectionSummary());
    // Starts at index 2: the WebM, clip-list and batch-trim files were not exported and must
    // remain staged.
    for (std::size_t i = 2; i < staged.size(); ++i)
        EXPECT_TRUE(model->item(staged[i].id)->state.is<QueueItem::State::NeedsPreset>());

    // Waits up to 120 s for both jobs to leave Waiting and Running. The loop below then requires
    // each job to be Done, not just stopped.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* a = model->item(staged[0].id);
            const auto* b = model->item(staged[1].id);
            return a && b && !a->state.is<QueueItem::State::Waiting>() && !a->state.is<QueueItem::State::Running>()
                   && !b->state.is<QueueItem::State::Waiting>() && !b->state.is<QueueItem::State::Running>();
        },
        120000));
    const std::pair<std::size_t, const engine::FastCut::Plan*> cuts[] = {{0, &inside}, {1, &nearlyAll}};
    for (const auto& [index, plan] : cuts) {
        const auto* item = model->item(staged[index].id);
        const auto* done = std::get_if<QueueItem::State::Done>(&item->state.value);
        ASSERT_NE(done, nullptr) << index;
        const auto source = videoPackets(staged[index].source);
        const auto output = videoPackets(done->output);
        ASSERT_FALSE(output.empty());
        // Looks for the source packet within 1 ms of the plan's start. An identical hash for the
        // output's first packet shows the cut was copied from that keyframe and not re-encoded.
        const auto keyframe = std::find_if(source.begin(), source.end(), [&](const Packet& packet) {
            return std::abs(packet.seconds - plan->start) < 0.001;
        });
        ASSERT_NE(keyframe, source.end());
        EXPECT_EQ(output.front().md5, keyframe->md5) << "the cut starts on the planned keyframe, copied";
        EXPECT_EQ(streamParameters(done->output, "v:0"), streamParameters(staged[index].source, "v:0"));
        EXPECT_EQ(streamParameters(done->output, "a:0"), streamParameters(staged[index].source, "a:0"));
        // The output should span the plan, not the selection: about 0.1 s either way of end −
        // start.
        EXPECT_NEAR(durationOf(done->output), plan->end - plan->start, 0.1);
    }

    const auto lines = log.trimLines();
    // log.has checks that each fragment is present, not the order in which the fragments appear.
    // The review's count drops from 5 entries to 2 plans.
    for (const auto& part : {
             "operation=review outcome=started id=" + idText(request.id) + " scope=none count=5",
             "operation=plan outcome=rejected id=" + idText(entries[3].id),
             "operation=plan outcome=rejected id=" + idText(entries[4].id),
             "operation=plan outcome=succeeded id=" + idText(entries[0].id),
             "operation=plan outcome=failed id=" + idText(entries[2].id),
             "operation=review outcome=succeeded id=" + idText(request.id) + " scope=none count=2",
         })
        EXPECT_TRUE(log.has(part)) << part;
}

TEST_F(FastCutReviewSheetTest, ClosingWhilePlanningStopsTheProbeWithinItsGrace)
{
    CapturedLog log;
    // The fake ffprobe creates this file once it is running, so the test closes the sheet only
    // while a probe is really in flight.
    const fs::path ready = m_dir / "probe.ready";
    engine::Tools tools = test::helperTools();
    tools.ffprobe = test::installFakeTool(m_dir / "ffprobe", test::FakeToolMode::ignoreTerm,
                                          {"--ready", ready.string()});
    auto model = makeQueue(tools);
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ModalPresenter presenter;
    FastCutReviewPresenter reviews(*model, presenter, [&]() -> QWidget* { return &window; });

    model->convertStaged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return reviews.sheet() && reviews.sheet()->isVisible(); }, 10000));
    ASSERT_TRUE(test::waitForFile(ready));
    // The ids are read now, because the sheet and its review go away on Escape.
    const QUuid requestID = reviews.sheet()->review().request().id;
    const QUuid firstID = reviews.sheet()->review().request().entries[0].id;
    const QUuid secondID = reviews.sheet()->review().request().entries[1].id;

    QTest::keyClick(reviews.sheet(), Qt::Key_Escape);
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(!reviews.sheet() || !reviews.sheet()->isVisible()) << "Escape closes the sheet at once";
    // A count of 0, because no plan had finished when the sheet closed.
    EXPECT_TRUE(log.has("operation=review outcome=cancelled id=" + idText(requestID) + " scope=none count=0"));
    EXPECT_FALSE(test::childProcesses().empty()) << "the probe ignores SIGTERM and gets its grace";

    // Within 9 s the first file's plan must be logged as cancelled and no child may remain; the
    // check below then bounds the time since the close at 7 s.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.has("operation=plan outcome=cancelled id=" + idText(firstID)) && test::childProcesses().empty(); },
        9000));
    const auto gone = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    EXPECT_LE(gone, 7.0) << "the probe is killed once its grace is over";
    EXPECT_FALSE(log.has("operation=plan outcome=started id=" + idText(secondID)))
        << "no later file is planned after the close";
    EXPECT_FALSE(model->fastCutReview().has_value());
}

TEST_F(FastCutReviewSheetTest, SheetOnASmallScreen)
{
    // No presenter here: the review is taken from the model and the sheet is built by hand with a
    // 600x800 screen rect. Its first callback answers false for any input.
    auto model = makeQueue(test::helperTools());
    model->convertStaged();
    ASSERT_TRUE(model->fastCutReview().has_value());
    FastCutPlanningThreads planning;
    FastCutReviewSheet sheet(*model->fastCutReview(), model->tools(), [](const auto&) { return false; },
                             [](const QUuid&, const engine::Trim&) {}, planning, QRect(0, 0, 600, 800));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_EQ(sheet.size(), QSize(500, 600));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.review().loading(); }, 60000));
    QCoreApplication::processEvents();
    // Set on the review, not on the checkbox, to show the toggle mirrors the review's state.
    sheet.review().setAcceptWholeFile(true);
    auto* toggle = sheet.findChild<QCheckBox*>();
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->isChecked()) << "the toggle shows the review's choice";

    // A refused export keeps the sheet and its plans, shows the notice and may be pressed again.
    QPushButton* exportPlans = exportButton(&sheet);
    ASSERT_TRUE(exportPlans && exportPlans->isEnabled());
    // Export is enabled, so Return presses it, unlike the first test where Return did nothing.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(sheet.review().changed());
    EXPECT_TRUE(labelTexts(&sheet).contains(QStringLiteral("The queue or trim changed. Close this review and review again.")));
    EXPECT_EQ(sheet.review().plans().size(), 2u);
    EXPECT_TRUE(exportPlans->isEnabled());

    const fs::path shot = test::artifacts() / "fast_cut_review_600x800.png";
    EXPECT_TRUE(sheet.grab().save(QString::fromStdString(shot.string())));
}

} // namespace
} // namespace kestrova::app
