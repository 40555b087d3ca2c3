// The main window's content on a real X server with a fake transcription source and a
// folder chooser the test answers.
#include "tests/Kestrova/window/window_fixture.h"
#include "Kestrova/shell/drop_zone.h"
#include "Kestrova/shell/notice_banner.h"
#include "Kestrova/shell/queue_list_model.h"
#include "Kestrova/shell/transcription_run_options_summary.h"
#include "tests/support/accessible_menu.h"
#include "tests/support/artifacts.h"
#include "tests/support/presented_dialog.h"

#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/queue/action_catalog.h"
#include "Kestrova/queue/intake_outcome.h"
#include "Kestrova/shell/content_texts.h"
#include "Kestrova/shell/queue_list_view.h"
#include "converter_engine/tools.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <QAccessible>
#include <QAction>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace kestrova::app::window_test {
namespace {

// Simulates a drag and drop of `urls` onto `zone` without a real drag: it builds a text/uri-list
// payload, sends a DragEnter and then a Drop at the zone's centre, and returns whether the drop
// was accepted. sendEvent delivers both events synchronously, so by the time this returns the zone
// has already staged, refused or deferred the batch to a dialog.
bool dropURLs(QWidget* zone, const std::vector<QUrl>& urls)
{
    QMimeData data;
    QByteArray list;
    // Each URL is encoded and followed by CRLF, the separator text/uri-list uses, so two files
    // give "a\r\nb\r\n" with a trailing separator after the last entry.
    for (const QUrl& url : urls)
        list += url.toEncoded() + "\r\n";
    data.setData(QStringLiteral("text/uri-list"), list);
    // Both events use the zone's own centre so the point lies inside the zone whatever its size.
    // The enter comes first, as in a real drag, which lets a test check that the targeted
    // highlight it sets is gone after the drop.
    const QPoint at = zone->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &drop);
    // This is the accept flag as the zone left it: true when it took the batch or held it for a
    // confirmation dialog, false when it refused the drop, as it does for files already queued.
    return drop.isAccepted();
}

// Reads the name a screen reader would announce for `widget`. It returns an empty string when Qt
// has no accessible interface, so a comparison fails instead of dereferencing null.
QString accessibleName(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// The fixture helpers look widgets up by object name under the current view. Each lookup therefore
// sees the widgets as they are now, after a rebuild or after chips are recreated.
class ContentViewTest : public WindowFixture {
protected:
    // Collects every descendant push button named "actionChip" in the order findChildren returns
    // them. The tests rely on that order only to check that the Transcript chip comes last.
    std::vector<QPushButton*> chips() const
    {
        auto found = view->findChildren<QPushButton*>(QStringLiteral("actionChip"));
        return {found.begin(), found.end()};
    }
    // Returns the first chip whose visible text matches `text` exactly, or null when none does.
    // Callers assert on null before clicking.
    QPushButton* chip(const QString& text) const
    {
        for (QPushButton* c : chips()) {
            if (c->text() == text)
                return c;
        }
        return nullptr;
    }
    // Toolbar actions are found by object name, not by label, so a change to a button's wording
    // does not break these lookups.
    QAction* toolbarAction(const char* name) const { return view->toolBar()->findChild<QAction*>(QString::fromUtf8(name)); }
    QPushButton* convertButton() const { return view->findChild<QPushButton*>(QStringLiteral("convertButton")); }
    NoticeBanner* intakeNotice() const { return view->findChild<NoticeBanner*>(QStringLiteral("intakeNotice")); }
};

TEST_F(ContentViewTest, ADropOfAURIListStagesTheVideos)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The text file is written before the drop, so it exists on disk and is still not staged:
    // three URLs give two queue rows.
    auto urls = makeVideos("drop", 2);
    urls.push_back(QUrl::fromLocalFile(QString::fromStdString((dir / "notes.txt").string())));
    test::writeFile(dir / "notes.txt", "x");
    EXPECT_TRUE(dropURLs(view->dropZone(), urls));
    // Both videos wait in NeedsPreset because no action is chosen yet. The list view's model shows
    // one row per queue item, so it has two rows as well.
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_TRUE(model->items()[0].state.is<QueueItem::State::NeedsPreset>());
    EXPECT_EQ(view->queueList()->model()->rowCount(), 2);
    // The highlight set by the DragEnter does not outlive the drop.
    EXPECT_FALSE(view->dropZone()->isDropTargeted());
    // The Convert row shows with its title; nothing is selected, so the button waits.
    EXPECT_TRUE(convertButton()->isVisibleTo(view.get()));
    EXPECT_EQ(convertButton()->text(), QStringLiteral("Convert 2 videos \u2014 choose an action above first"));
    EXPECT_FALSE(convertButton()->isEnabled());
    // Dropping the same files again adds nothing and the drop is refused.
    EXPECT_FALSE(dropURLs(view->dropZone(), {urls[0]}));
}

TEST_F(ContentViewTest, ALargeDropWaitsForTheBatchDialog)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // 501 videos in one drop is enough to need confirmation. The drop is still accepted, but the
    // batch sits in pendingIntake and nothing is queued until the dialog is answered.
    const auto urls = makeVideos("many", 501);
    EXPECT_TRUE(dropURLs(view->dropZone(), urls));
    ASSERT_TRUE(model->pendingIntake());
    auto* box = qobject_cast<QMessageBox*>(presenter.currentDialog());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Add all videos?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("501 videos found. Add all to the queue?"));
    auto* confirm = box->findChild<QPushButton*>(QStringLiteral("confirmPendingIntake"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Add 501 Videos"));
    // Cancel discards the pending batch and queues nothing. The identical drop that follows asks
    // again, which shows that a cancel leaves no trace of the batch.
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("cancelPendingIntake")), Qt::LeftButton);
    EXPECT_FALSE(model->pendingIntake());
    EXPECT_TRUE(model->items().empty());

    EXPECT_TRUE(dropURLs(view->dropZone(), urls));
    box = qobject_cast<QMessageBox*>(presenter.currentDialog());
    ASSERT_NE(box, nullptr);
    // Confirm queues all 501 items at once and clears the pending batch. The list model follows
    // with 501 rows.
    QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("confirmPendingIntake")), Qt::LeftButton);
    EXPECT_FALSE(model->pendingIntake());
    EXPECT_EQ(model->items().size(), 501u);
    EXPECT_EQ(view->queueList()->model()->rowCount(), 501);
}

TEST_F(ContentViewTest, AskEachTimePromptsAndACancelAddsNothing)
{
    // With askEachTime a drop cannot stage until a folder is chosen, so the completion is held
    // back until the test's chooser answers.
    ASSERT_TRUE(preferences.set("outputMode", presets::PreferenceValue(std::string("askEachTime"))));
    const auto urls = makeVideos("ask", 2);
    bool answered = false;
    bool taken = true;
    view->handleDroppedURLs(urls, [&](bool result) {
        answered = true;
        taken = result;
    });
    ASSERT_EQ(chooser.requests.size(), 1u);
    EXPECT_EQ(chooser.requests[0].message, kChooseDropFolderMessage);
    EXPECT_FALSE(answered);
    // A nullopt answer stands for a cancelled chooser: the completion runs with false and the
    // queue stays empty.
    chooser.answer(std::nullopt);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(taken);
    EXPECT_TRUE(model->items().empty());

    // A chosen folder is this batch's destination only.
    view->handleDroppedURLs(urls, [&](bool result) { taken = result; });
    const auto folder = dir / "chosen";
    std::filesystem::create_directories(folder);
    // A chosen folder marks each item's destination as overridden and points it at that folder.
    // The stored outputMode is left at askEachTime, so the next batch asks again.
    chooser.answer(folder);
    EXPECT_TRUE(taken);
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_TRUE(model->items()[0].destinationWasOverridden);
    EXPECT_EQ(model->items()[0].destination, OutputDestination::Resolution{OutputDestination::Folder{folder}});
    EXPECT_EQ(store.stringValue("outputMode"), "askEachTime");

    // Same folder never asks.
    ASSERT_TRUE(preferences.set("outputMode", presets::PreferenceValue(std::string("sameFolder"))));
    view->handleDroppedURLs(makeVideos("same", 1));
    EXPECT_TRUE(chooser.requests.empty());
    EXPECT_EQ(model->items().size(), 3u);
}

TEST_F(ContentViewTest, ChipsSpeakTheirStateAndTheDisabledOneOpensSettings)
{
    // Staging two videos gives the chips their "waiting" wording, which names the count of staged
    // items.
    view->handleDroppedURLs(makeVideos("chips", 2));
    QPushButton* h264 = chip(QStringLiteral("H.264"));
    QPushButton* audio = chip(QStringLiteral("Audio (M4A)"));
    QPushButton* transcript = chip(QStringLiteral("Transcript"));
    ASSERT_TRUE(h264 && audio && transcript);
    EXPECT_EQ(chips().back(), transcript);

    // Before any choice every chip's accessible name ends with the generic "Applies to…" phrase.
    // After a click the chosen chip names the count (2), while the others keep the generic phrase.
    const QString h264Label = accessibleName(h264);
    EXPECT_TRUE(h264Label.endsWith(QStringLiteral(". Applies to the videos waiting for an action"))) << h264Label.toStdString();
    QTest::mouseClick(h264, Qt::LeftButton);
    ASSERT_TRUE(model->selectedActionID());
    EXPECT_EQ(*model->selectedActionID(), ActionID::preset("mp4-h264"));
    EXPECT_TRUE(accessibleName(h264).endsWith(QStringLiteral(". Chosen for the 2 videos waiting for an action")));
    EXPECT_TRUE(h264->isChecked());
    EXPECT_TRUE(accessibleName(audio).endsWith(QStringLiteral(". Applies to the videos waiting for an action")));
    // Convert names the chosen preset by its full title and becomes enabled once an action is
    // chosen with items staged.
    EXPECT_EQ(convertButton()->text(), QStringLiteral("Convert 2 videos with \u201CMP4 \u00B7 Compatible (H.264)\u201D"));
    EXPECT_TRUE(convertButton()->isEnabled());

    // The transcription chip without a model: its label alone, the reason as its value.
    EXPECT_EQ(accessibleName(transcript).toStdString(), transcribeDescriptor({}, "").accessibilityLabel);
    EXPECT_EQ(transcript->accessibleDescription(), uiString(kNoUsableTranscriptionModelText));
    // Clicking the unusable Transcript chip leaves H.264 chosen. It posts the no-model notice,
    // opens Settings once and points Settings at the Transcription tab.
    QTest::mouseClick(transcript, Qt::LeftButton);
    EXPECT_EQ(*model->selectedActionID(), ActionID::preset("mp4-h264"));
    EXPECT_EQ(model->intakeNotice(), std::string(kNoUsableTranscriptionModelText));
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(SettingsSelection::shared().tab(), SettingsTab::transcription);

    // Clicking the chosen chip deselects it.
    QTest::mouseClick(h264, Qt::LeftButton);
    // A second click on the chosen chip clears the selection, so Convert goes back to disabled
    // with the "choose an action above first" suffix.
    EXPECT_FALSE(model->selectedActionID());
    EXPECT_FALSE(convertButton()->isEnabled());
    EXPECT_TRUE(convertButton()->text().endsWith(QStringLiteral(" \u2014 choose an action above first")));
}

// A screen reader's action on a chip chooses as a click does: Convert names the action.
TEST_F(ContentViewTest, AChipsAccessibleActionChoosesItsAction)
{
    view->handleDroppedURLs(makeVideos("spoken", 2));
    // A gtest ASSERT inside this lambda returns only from the lambda. Each call is therefore
    // wrapped in ASSERT_NO_FATAL_FAILURE so that a missing action interface also stops the test.
    auto act = [](QPushButton* chip) {
        QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(chip)->actionInterface();
        ASSERT_NE(actions, nullptr);
        const QStringList names = actions->actionNames();
        ASSERT_FALSE(names.isEmpty());
        // The first is the chip's own action (a toggle); the rest only move the focus.
        actions->doAction(names.front());
    };
    QPushButton* h264 = chip(QStringLiteral("H.264"));
    QPushButton* audio = chip(QStringLiteral("Audio (M4A)"));
    QPushButton* transcript = chip(QStringLiteral("Transcript"));
    ASSERT_TRUE(h264 && audio && transcript);

    // Acting on Audio after H.264 switches the choice: only one chip is checked at a time, and
    // Convert names the Audio preset.
    ASSERT_NO_FATAL_FAILURE(act(h264));
    EXPECT_EQ(convertButton()->text(), QStringLiteral("Convert 2 videos with \u201CMP4 \u00B7 Compatible (H.264)\u201D"));
    EXPECT_TRUE(h264->isChecked());
    ASSERT_NO_FATAL_FAILURE(act(audio));
    EXPECT_EQ(convertButton()->text(), QStringLiteral("Convert 2 videos with \u201CAudio \u00B7 Extract to M4A (AAC)\u201D"));
    EXPECT_TRUE(audio->isChecked());
    EXPECT_FALSE(h264->isChecked());
    // Again on the chosen chip deselects it, as a second click does.
    ASSERT_NO_FATAL_FAILURE(act(audio));
    // Acting again on the chosen chip clears the selection, exactly as a second click does.
    EXPECT_FALSE(model->selectedActionID());
    EXPECT_FALSE(audio->isChecked());
    EXPECT_TRUE(convertButton()->text().endsWith(QStringLiteral(" \u2014 choose an action above first")));
    // The transcription chip without a model stays unchosen and opens its settings.
    ASSERT_NO_FATAL_FAILURE(act(transcript));
    EXPECT_FALSE(transcript->isChecked());
    EXPECT_FALSE(model->selectedActionID());
    // The unusable Transcript chip opens Settings once even through the accessible action, and it
    // never becomes the chosen action.
    EXPECT_EQ(settingsOpened, 1);
}

// A screen reader's "show menu" on the trim defaults button opens its menu, as a click does.
TEST_F(ContentViewTest, TheTrimDefaultsMenuOpensThroughItsAccessibleAction)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The trim defaults button is found by object name. The helper's result is text that describes
    // what failed when the menu is opened through the accessible "show menu" action, and the test
    // expects that text to be empty.
    auto* button = view->findChild<QToolButton*>(QStringLiteral("batchTrimMenu"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(test::accessibleShowMenuProblem(button), "");
}

TEST_F(ContentViewTest, ChoosingAResolvableActionClearsOnlyTheChooseLine)
{
    // The intake notice is kept as separate lines. Two appends give a skipped-files line followed
    // by the "choose an action" line.
    model->appendIntakeNotice("2 files were skipped.");
    model->appendIntakeNotice(kNoResolvableActionNotice);
    // Choosing any resolvable action removes only the kNoResolvableActionNotice line; the
    // unrelated skipped-files line survives. The click needs no shown window because QTest
    // delivers it to the widget directly.
    QTest::mouseClick(chip(QStringLiteral("Audio (M4A)")), Qt::LeftButton);
    EXPECT_EQ(model->intakeNotice(), "2 files were skipped.");
}

TEST_F(ContentViewTest, TheIntakeNoticeOffersTranscriptionSettingsByItsWholeLines)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const std::string key(kMissingKeyNotice);
    // Each case is a full notice text, possibly with several lines, and whether the banner should
    // offer the transcription settings button for it.
    struct Case {
        std::string notice;
        bool offers;
    };
    // The first case holds the missing-key text as a line of its own, so the button is offered. In
    // the second case that text is only part of a longer line, so it is not offered.
    const Case cases[] = {
        {"Choose an action above, then click Convert.\n" + key, true},
        {"Heads up: " + key, false},
    };
    // Both cases run with and without a Transcription pane, because the pane decides whether the
    // offered button is enabled.
    for (bool pane : {true, false}) {
        transcription.pane = pane;
        for (const auto& c : cases) {
            model->clearIntakeNotice(*model->intakeNotice() == "" ? "" : "");
            // Lines are removed one at a time by exact text. Clearing every line either case can
            // add resets the banner before the next case.
            for (const auto& line : {std::string("Choose an action above, then click Convert."), key, "Heads up: " + key})
                model->clearIntakeNotice(line);
            // Splits the notice on '\n' and appends each piece as its own line. The first case
            // becomes two appends ("Choose an action above, then click Convert." and the key
            // line); the second stays a single append.
            std::size_t begin = 0;
            while (begin < c.notice.size()) {
                std::size_t end = c.notice.find('\n', begin);
                if (end == std::string::npos)
                    end = c.notice.size();
                model->appendIntakeNotice(c.notice.substr(begin, end - begin));
                begin = end + 1;
            }
            NoticeBanner* notice = intakeNotice();
            ASSERT_TRUE(notice->isVisible());
            // The action button's visibility follows the whole-line rule; its enabled state
            // follows the pane flag.
            EXPECT_EQ(notice->actionButton()->isVisible(), c.offers) << c.notice;
            if (c.offers) {
                EXPECT_EQ(notice->actionButton()->text(), uiString(kOpenTranscriptionSettingsTitle));
                // No Transcription pane: the button cannot pretend to open one.
                EXPECT_EQ(notice->actionButton()->isEnabled(), pane);
            }
        }
    }
    // Dismiss clears every line at once.
    QTest::mouseClick(intakeNotice()->dismissButton(), Qt::LeftButton);
    // The dismiss button leaves no notice at all, not just fewer lines, and hides the banner.
    EXPECT_FALSE(model->intakeNotice());
    EXPECT_FALSE(intakeNotice()->isVisible());
}

TEST_F(ContentViewTest, TheQuickActionsNoticeOpensItsPaneAndDismisses)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The quick actions banner stays hidden until a launch result with a health report is
    // published.
    auto* notice = view->findChild<NoticeBanner*>(QStringLiteral("quickActionsNotice"));
    EXPECT_FALSE(notice->isVisible());
    // The banner text is whatever bannerText() builds from this health value; the test compares
    // against that call rather than spelling out the text.
    const QuickActionHealth health{{"Convert to MP4"}, 8};
    quickActions.publishLaunchResult(health);
    ASSERT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->message(), QString::fromStdString(health.bannerText()));
    EXPECT_EQ(notice->actionButton()->text(), QStringLiteral("Open Quick Actions Settings"));
    // The tab is set to presets first so that the switch to quickActions can only come from the
    // banner's button.
    SettingsSelection::shared().setTab(SettingsTab::presets);
    QTest::mouseClick(notice->actionButton(), Qt::LeftButton);
    EXPECT_EQ(SettingsSelection::shared().tab(), SettingsTab::quickActions);
    EXPECT_EQ(settingsOpened, 1);
    // Dismissing clears the published health itself, not just the banner's visibility, so health()
    // reads empty afterwards.
    QTest::mouseClick(notice->dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(quickActions.health());
    EXPECT_FALSE(notice->isVisible());
}

// A symbol is looked up when its label first paints, after the window is mapped, not when the
// window shows it; the banners hidden at start look nothing up.
TEST_F(ContentViewTest, SymbolsAreDrawnAtTheirFirstPaint)
{
    // The drop zone's symbol label is looked up before the window shows so that its state can be
    // checked before the first paint.
    auto* symbol = view->dropZone()->findChild<QLabel*>(QStringLiteral("symbol"));
    ASSERT_NE(symbol, nullptr);
    view->show();
    // Just after show, before the window is exposed, the label has no pixmap yet; looking the
    // symbol up is deferred to the paint.
    EXPECT_TRUE(symbol->pixmap().isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // QTRY_VERIFY keeps running the event loop until the first paint has set the pixmap, or the
    // macro's timeout expires.
    QTRY_VERIFY(!symbol->pixmap().isNull());
    const int side = symbol->width();
    // The painted pixmap matches the icon rendered square at the label's width, so the lookup uses
    // the label's final size.
    EXPECT_EQ(symbol->pixmap().toImage(), symbolIcon("arrow.down.doc").pixmap(side, side).toImage());
    // Each banner hidden at startup has never painted, so none of their symbol labels holds a
    // pixmap.
    for (const char* name : {"presetRepairNotice", "intakeNotice", "quickActionsNotice"}) {
        SCOPED_TRACE(name);
        auto* banner = view->findChild<NoticeBanner*>(QString::fromLatin1(name));
        ASSERT_NE(banner, nullptr);
        EXPECT_FALSE(banner->isVisible());
        EXPECT_TRUE(banner->findChild<QLabel*>(QStringLiteral("symbol"))->pixmap().isNull());
    }
}

TEST_F(ContentViewTest, ToolbarFollowsToolsAndFinishedItems)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Expected visibility of the tools banner and enabled state of each toolbar action, in the
    // order check() compares them.
    struct Expect {
        bool banner, record, fileTrim, addVideos, settings, clearFinished;
    };
    // `what` labels every failure with the scenario, because the same six checks repeat for three
    // states.
    auto check = [&](const Expect& e, const char* what) {
        EXPECT_EQ(view->findChild<QLabel*>(QStringLiteral("toolsBanner"))->isVisible(), e.banner) << what;
        EXPECT_EQ(toolbarAction("recording.open")->isEnabled(), e.record) << what;
        EXPECT_EQ(toolbarAction("fileTrim")->isEnabled(), e.fileTrim) << what;
        EXPECT_EQ(toolbarAction("addVideos")->isEnabled(), e.addVideos) << what;
        EXPECT_EQ(toolbarAction("settings")->isEnabled(), e.settings) << what;
        EXPECT_EQ(toolbarAction("clearFinished")->isEnabled(), e.clearFinished) << what;
    };
    // Recording and the file trim editor are not part of this build: their buttons wait.
    check({false, false, false, true, true, false}, "tools, nothing finished");
    // A Done item is appended through the test peer, which puts it straight into the queue without
    // intake or conversion, so clearFinished has something to clear.
    QueueItem done(dir / "a.mp4", std::nullopt, OutputDestination::SameFolder{}, false);
    done.state.value = QueueItem::State::Done{dir / "a-h264.mp4"};
    QueueModelTestPeer::appendItems(*model, {done});
    check({false, false, false, true, true, true}, "tools, one finished");
    // Gives the event loop one turn before the action fires, so the toolbar has caught up with the
    // appended item.
    QTest::qWait(1);
    toolbarAction("clearFinished")->trigger();
    EXPECT_TRUE(model->items().empty());

    // An empty helpers folder: no tools, the banner is the first row.
    const auto helpers = dir / "empty-bundle";
    std::filesystem::create_directories(helpers / "libexec" / "kestrova");
    build(engine::Tools::bundled(helpers));
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    check({true, false, false, false, true, false}, "no tools");
    auto* banner = view->findChild<QLabel*>(QStringLiteral("toolsBanner"));
    EXPECT_EQ(banner->text(), QStringLiteral("ffmpeg/ffprobe/gifsicle not found \u2014 launch the installed app or "
                                             "`sudo apt install ffmpeg gifsicle`"));
    // The banner's top edge, in view coordinates, lies above both the action chooser and the drop
    // zone, so the banner is the first row.
    const int bannerTop = banner->mapTo(view.get(), QPoint()).y();
    for (QWidget* below : {static_cast<QWidget*>(view->findChild<QWidget*>(QStringLiteral("actionChooser"))),
                           static_cast<QWidget*>(view->dropZone())})
        EXPECT_LT(bannerTop, below->mapTo(view.get(), QPoint()).y());
}

TEST_F(ContentViewTest, BatchTrimStepsUndoAsOneAdjustment)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The two trim fields and the step menu are found by object name; the menu hangs off the
    // batchTrimMenu tool button.
    auto* start = view->findChild<QLineEdit*>(QStringLiteral("batchTrimStart"));
    auto* end = view->findChild<QLineEdit*>(QStringLiteral("batchTrimEnd"));
    auto* menu = view->findChild<QToolButton*>(QStringLiteral("batchTrimMenu"))->menu();
    // Triggers the menu item with exactly this title, after checking that it is enabled; a missing
    // title is reported as a failure instead of passing silently.
    auto nudge = [&](const QString& title) {
        for (QAction* action : menu->actions()) {
            if (action->text() == title) {
                EXPECT_TRUE(action->isEnabled()) << title.toStdString();
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << "no " << title.toStdString();
    };
    // Empty fields: the start steps work (empty counts as 0), the end steps do not.
    for (QAction* action : menu->actions())
        EXPECT_EQ(action->isEnabled(), action->text().startsWith(QStringLiteral("Start"))) << action->text().toStdString();

    // Typed text reaches the model as entered ("0:05", "0:20") and registers no undo entry.
    start->setFocus();
    QTest::keyClicks(start, QStringLiteral("0:05"));
    QTest::keyClicks(end, QStringLiteral("0:20"));
    EXPECT_EQ(model->trimStart(), "0:05");
    EXPECT_EQ(model->trimEnd(), "0:20");
    EXPECT_EQ(undo.count(), 0) << "typing registers no undo";
    auto* readout = view->findChild<QLabel*>(QStringLiteral("batchTrimReadout"));
    EXPECT_TRUE(readout->isVisible());
    // The readout is the span end minus start: 0:20 is 20 s and 0:05 is 5 s, so 20 − 5 = 15
    // seconds.
    EXPECT_EQ(readout->text(), QStringLiteral("15 seconds selected"));
    EXPECT_EQ(view->currentDropSummary(), "they\u2019ll wait for an action you choose, saved next to the original");

    // A step moves 0:05 (5 s) to 4 s. The result is written back as plain seconds, "4", in both
    // the model and the field, and registers one undo entry titled "Trim adjustment".
    nudge(QStringLiteral("Start 1 second earlier"));
    EXPECT_EQ(model->trimStart(), "4");
    EXPECT_EQ(start->text(), QStringLiteral("4"));
    ASSERT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.text(0), QStringLiteral("Trim adjustment"));

    // Clamped at 0 and unchanged: no step.
    model->setTrimStart("0");
    nudge(QStringLiteral("Start 1 second earlier"));
    EXPECT_EQ(model->trimStart(), "0");
    EXPECT_EQ(undo.count(), 1);

    // The clear button empties the start and registers a second undo entry. Undoing it restores
    // start "0" and end "0:20" and refreshes the end field.
    QTest::mouseClick(view->findChild<QToolButton*>(QStringLiteral("batchTrimClear")), Qt::LeftButton);
    EXPECT_EQ(model->trimStart(), "");
    EXPECT_EQ(undo.count(), 2);
    undo.undo();
    EXPECT_EQ(model->trimStart(), "0");
    EXPECT_EQ(model->trimEnd(), "0:20");
    EXPECT_EQ(end->text(), QStringLiteral("0:20"));

    // An inverted pair outlines both fields; the warning reads for Fast cut when it is chosen.
    model->setTrimStart("10");
    model->setTrimEnd("5");
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("batchTrimWarning"))->isVisible());
    EXPECT_EQ(accessibleName(start), QStringLiteral("Batch trim start, Trim start must be before end (ignored until fixed)"));
    EXPECT_EQ(accessibleName(end), QStringLiteral("Batch trim end, Trim start must be before end (ignored until fixed)"));
    // With Fast cut chosen, the warning's wording changes from "ignored until fixed" to "fix
    // before Fast cut".
    model->setSelectedActionID(ActionID::fastCut());
    EXPECT_EQ(end->toolTip(), QStringLiteral("Trim start must be before end (fix before Fast cut)"));
    // "abc" is not a time, so only the start names the format problem. An empty end is not an
    // error, and the end's accessible name is its plain label.
    model->setTrimStart("abc");
    model->setTrimEnd("");
    EXPECT_EQ(accessibleName(start),
              QStringLiteral("Batch trim start, Not a time \u2014 use SS, MM:SS, or HH:MM:SS (fix before Fast cut)"));
    EXPECT_EQ(accessibleName(end), QStringLiteral("Batch trim end"));

    // The steps as shown, for a person to look at (build/artifacts/).
    model->setTrimStart("0:05");
    model->setTrimEnd("0:20");
    menu->popup(view->mapToGlobal(QPoint(40, 40)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_TRUE(menu->grab().save(QString::fromStdString((kestrova::test::artifacts() / "batch-trim-steps.png").string())));
    menu->close();
}

// The transcription checks of the Convert click, through the window with a fake source.
// Without a transcription model in the queue's own collaborators a passed check ends in
// the queue's "Choose an action above" line: that line shows that Convert ran.
TEST_F(ContentViewTest, ConvertRunsTheTranscriptionChecksFirst)
{
    using R = ActiveModelResolution;
    // With no transcription model among the queue's collaborators, a click that passes every check
    // ends in this notice, so the notice stands for "Convert ran".
    const std::string ran = kNoResolvableActionNotice;
    const std::string clipNotice = "Clip lists require a video or GIF conversion preset. Choose one before converting.";
    // One Convert click per case: the fake transcription source's resolution, key presence, model
    // route and consent values, whether the staged item carries clip lists, and the notice and
    // Settings opening the click should produce.
    struct Case {
        const char* what;
        R resolution;
        TranscriptionKeyPresence key;
        std::optional<TranscriptionRoute> route;
        std::int64_t audio, video;
        bool clipList;
        std::string notice;
        bool opensSettings;
    };
    const R whisper{R::Active{"openai/whisper"}};
    // Cases run in check order. "audio consent" has an unreadable key yet still reaches the
    // consent check, so an unreadable key does not stop at the key line. "clip lists come first"
    // has neither model nor key, and still only the clip line appears.
    const Case cases[] = {
        {"all in order", whisper, TranscriptionKeyPresence::present, TranscriptionRoute::stt, 2, 0, false, ran, false},
        {"no model", R{}, TranscriptionKeyPresence::present, std::nullopt, 2, 2, false, std::string(kNoUsableTranscriptionModelText), true},
        {"fell back", R{R::FellBack{"b", "a"}}, TranscriptionKeyPresence::present, TranscriptionRoute::stt, 2, 2, false, std::string(kFellBackModelNotice), true},
        {"no key", whisper, TranscriptionKeyPresence::absent, TranscriptionRoute::stt, 2, 2, false, std::string(kMissingKeyNotice), true},
        {"audio consent", whisper, TranscriptionKeyPresence::unreadable, TranscriptionRoute::stt, 1, 2, false, std::string(kAudioConsentNotice), true},
        {"video consent", whisper, TranscriptionKeyPresence::present, TranscriptionRoute::videoChat, 2, 0, false, std::string(kVideoConsentNotice), true},
        {"clip lists come first", R{}, TranscriptionKeyPresence::absent, std::nullopt, 0, 0, true, clipNotice, false},
    };
    // Each case starts over: a single staged item, an empty notice, zeroed counters and freshly
    // set fake state, so no result carries over between cases.
    for (const auto& c : cases) {
        settingsOpened = 0;
        transcription.keyReads = 0;
        QueueItem staged(dir / "pre.mp4", std::nullopt, OutputDestination::SameFolder{}, false);
        // Two default clip selections are enough to make the item carry a clip list.
        if (c.clipList)
            staged.pendingClips = std::vector<engine::ClipSelection>(2);
        QueueModelTestPeer::setItems(*model, {staged});
        // Lines are removed one by one, taking the current first line each time, until no notice
        // is left.
        while (model->intakeNotice())
            model->clearIntakeNotice(*model->intakeNotice());
        transcription.resolution = c.resolution;
        transcription.key = c.key;
        transcription.routes.clear();
        if (c.route)
            transcription.routes["openai/whisper"] = *c.route;
        transcription.audioConsent = c.audio;
        transcription.videoConsent = c.video;
        // Transcribe is chosen directly on the model; Convert must be enabled for the click to
        // reach the checks.
        model->setSelectedActionID(ActionID::transcribe());
        ASSERT_TRUE(convertButton()->isEnabled()) << c.what;
        QTest::mouseClick(convertButton(), Qt::LeftButton);
        EXPECT_EQ(model->intakeNotice(), c.notice) << c.what;
        EXPECT_EQ(settingsOpened, c.opensSettings ? 1 : 0) << c.what;
        // The key store is read on every click that passes the clip lists.
        EXPECT_EQ(transcription.keyReads, c.clipList ? 0 : 1) << c.what;
        // A refused or passed check never unstages the item or drops the chosen action.
        EXPECT_EQ(model->stagedCount(), 1) << c.what;
        EXPECT_EQ(model->selectedActionID(), ActionID::transcribe()) << c.what;
    }
    // A second refused click does not repeat its line.
    transcription.resolution = whisper;
    transcription.key = TranscriptionKeyPresence::absent;
    QueueModelTestPeer::setItems(*model, {QueueItem(dir / "pre.mp4", std::nullopt, OutputDestination::SameFolder{}, false)});
    while (model->intakeNotice())
        model->clearIntakeNotice(*model->intakeNotice());
    QTest::mouseClick(convertButton(), Qt::LeftButton);
    QTest::mouseClick(convertButton(), Qt::LeftButton);
    EXPECT_EQ(model->intakeNotice(), std::string(kMissingKeyNotice));
}

// A first run: what Settings stores while the window is open counts at the next click, and the
// clicks lead through model, key and approval in that order without a restart.
TEST_F(ContentViewTest, SettingsStoredWhileTheWindowIsOpenCountAtOnce)
{
    using R = ActiveModelResolution;
    // A fresh install with no model, no key and no consent. announceChange plus processEvents lets
    // the view take in the change before the first drop.
    transcription.resolution = R{};
    transcription.key = TranscriptionKeyPresence::absent;
    transcription.audioConsent = 0;
    transcription.videoConsent = 0;
    transcription.announceChange();
    QCoreApplication::processEvents();
    view->handleDroppedURLs(makeVideos("first-run", 1));
    QPushButton* transcript = chip(QStringLiteral("Transcript"));
    ASSERT_TRUE(transcript);
    auto clearNotice = [&] {
        while (model->intakeNotice())
            model->clearIntakeNotice(*model->intakeNotice());
    };

    // The first Transcript click can only report the missing model and open Settings; no action
    // gets chosen.
    QTest::mouseClick(transcript, Qt::LeftButton);
    EXPECT_EQ(model->intakeNotice(), std::string(kNoUsableTranscriptionModelText));
    EXPECT_FALSE(model->selectedActionID());
    EXPECT_EQ(settingsOpened, 1);

    // The pane fetched the model list: the chip takes the model as soon as the settings say so.
    clearNotice();
    // Resolving a model with an stt route and announcing it makes the chip usable without a
    // restart: its reason description is empty and a click chooses Transcribe.
    transcription.resolution = R{R::Active{"microsoft/mai-transcribe-2"}};
    transcription.routes["microsoft/mai-transcribe-2"] = TranscriptionRoute::stt;
    transcription.announceChange();
    QCoreApplication::processEvents();
    // The chip is looked up again because the announced change may have replaced the widget.
    transcript = chip(QStringLiteral("Transcript"));
    ASSERT_TRUE(transcript);
    EXPECT_TRUE(transcript->accessibleDescription().isEmpty()) << transcript->accessibleDescription().toStdString();
    QTest::mouseClick(transcript, Qt::LeftButton);
    ASSERT_EQ(model->selectedActionID(), ActionID::transcribe());

    // Each step changes one stored setting and names the notice the next Convert click should
    // show: first no key, then audio consent, and finally the "Choose an action" line, which means
    // Convert ran.
    const std::pair<std::function<void()>, std::optional<std::string>> steps[] = {
        {[] {}, std::string(kMissingKeyNotice)},
        {[&] { transcription.key = TranscriptionKeyPresence::present; }, std::string(kAudioConsentNotice)},
        {[&] { transcription.audioConsent = 2; }, std::string(kNoResolvableActionNotice)},
    };
    // Every refused step opens Settings once more; the final, passing step must not open it.
    int opened = settingsOpened;
    for (const auto& [change, notice] : steps) {
        clearNotice();
        change();
        transcription.announceChange();
        QCoreApplication::processEvents();
        ASSERT_TRUE(convertButton()->isEnabled());
        QTest::mouseClick(convertButton(), Qt::LeftButton);
        EXPECT_EQ(model->intakeNotice(), notice);
        if (notice != std::string(kNoResolvableActionNotice))
            ++opened;
        EXPECT_EQ(settingsOpened, opened);
    }
}

TEST_F(ContentViewTest, TranscribeShowsTheRunOptionsAndTheSubtitleNote)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Whisper is resolved and the stored format is SRT, which the summary and the subtitle note
    // both read.
    transcription.resolution = {ActiveModelResolution::Active{"openai/whisper"}};
    transcription.stored.format = TranscriptFormat::srt;
    auto* options = view->findChild<TranscriptionRunOptionsSummary*>();
    auto* note = view->findChild<QLabel*>(QStringLiteral("subtitleNote"));
    EXPECT_FALSE(options->isVisible());
    // The run options summary shows only while Transcribe is chosen, and it reflects the stored
    // settings and the model's per-minute price.
    model->setSelectedActionID(ActionID::transcribe());
    EXPECT_TRUE(options->isVisible());
    EXPECT_EQ(options->summaryLabel()->text(), QStringLiteral("Whisper \u00B7 SRT \u00B7 no speaker labels"));
    EXPECT_EQ(options->summaryLabel()->toolTip(), QStringLiteral("$0.006 per minute"));
    EXPECT_EQ(accessibleName(options->optionsButton()), QStringLiteral("Transcription options"));
    EXPECT_FALSE(note->isVisible());
    // A trim start together with SRT output brings up the note that subtitle times match the
    // original; switching the format to text removes the note.
    model->setTrimStart("5");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(view->currentSubtitleNote(), "Subtitle times match the original video.");
    transcription.stored.format = TranscriptFormat::text;
    EXPECT_EQ(view->currentSubtitleNote(), std::nullopt);
    // Choosing another action hides the transcription run options again.
    model->setSelectedActionID(ActionID::extractAudio());
    EXPECT_FALSE(options->isVisible());
}

} // namespace
} // namespace kestrova::app::window_test

namespace kestrova::app::window_test {
namespace {

TEST_F(ContentViewTest, TheTrimEditorsApplyAddsANewFileWaitingAndTrimsIt)
{
    // Two videos are made but only the first is used at first; the second serves the askEachTime
    // case later.
    const auto urls = makeVideos("trim", 2);
    const std::filesystem::path source(urls[0].toLocalFile().toStdString());
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    const engine::Trim trim{"0:01", "0:02"};
    // The request's item ID is a fresh UUID that matches no queued item, so applying adds the file
    // as a new item.
    TrimEditorRequest request{QUuid::createUuid(), source};
    bool taken = false;
    // The new item waits in NeedsPreset even though an action is chosen, and it keeps the trim as
    // its pending trim.
    view->applyFileTrim(request, trim, 3.0, std::nullopt, ClipExportMode::separate, [&](bool t) { taken = t; });
    EXPECT_TRUE(taken);
    ASSERT_EQ(model->items().size(), 1u);
    EXPECT_TRUE(model->items()[0].state.is<QueueItem::State::NeedsPreset>()) << "waits even with an action chosen";
    EXPECT_EQ(model->items()[0].pendingTrim, trim);

    // The same file again: the queue drops the duplicate, so nothing is applied.
    view->applyFileTrim(request, engine::Trim{"0:05", std::nullopt}, 3.0, std::nullopt, ClipExportMode::separate,
                        [&](bool t) { taken = t; });
    // Same file with a fresh request ID: the queue refuses the duplicate, the completion gets
    // false and the first trim stays.
    EXPECT_FALSE(taken);
    EXPECT_EQ(model->items()[0].pendingTrim, trim);

    // A queued item is edited without a prompt, whatever the output mode.
    ASSERT_TRUE(preferences.set("outputMode", presets::PreferenceValue(std::string("askEachTime"))));
    // Pointing the request at the queued item's ID edits that item in place, with no folder prompt
    // even in askEachTime.
    request.itemID = model->items()[0].id;
    view->applyFileTrim(request, engine::Trim{"0:01", "0:03"}, 3.0, std::nullopt, ClipExportMode::separate,
                        [&](bool t) { taken = t; });
    EXPECT_TRUE(taken);
    EXPECT_TRUE(chooser.requests.empty());

    // A new file in askEachTime asks with the singular message; a cancel adds nothing.
    TrimEditorRequest other{QUuid::createUuid(), std::filesystem::path(urls[1].toLocalFile().toStdString())};
    // taken is preset to true so that a false afterwards can only come from the completion.
    taken = true;
    view->applyFileTrim(other, trim, 3.0, std::nullopt, ClipExportMode::separate, [&](bool t) { taken = t; });
    ASSERT_EQ(chooser.requests.size(), 1u);
    // A single new file asks with the trim folder message, not the drop message, and a cancel adds
    // nothing.
    EXPECT_EQ(chooser.requests[0].message, kChooseTrimFolderMessage);
    chooser.answer(std::nullopt);
    EXPECT_FALSE(taken);
    EXPECT_EQ(model->items().size(), 1u);
}

} // namespace
} // namespace kestrova::app::window_test

namespace kestrova::app::window_test {
namespace {

TEST_F(ContentViewTest, ANewerBatchReplacesTheDialogAndEscapeCancels)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The question for a batch of `count`; the old one may still hold the line a moment.
    const auto questionFor = [&](int count) {
        // Finds the presented message box whose confirm button names this count, so an older
        // dialog still closing is not mistaken for the new one.
        return test::presentedDialog<QMessageBox>(presenter, [count](const QMessageBox& box) {
            const auto* confirm = box.findChild<QPushButton*>(QStringLiteral("confirmPendingIntake"));
            return confirm && confirm->text() == QStringLiteral("Add %1 Videos").arg(count);
        });
    };
    ASSERT_TRUE(dropURLs(view->dropZone(), makeVideos("first", 501)));
    ASSERT_NE(questionFor(501), nullptr);
    // A second large drop while the first dialog is open replaces the pending batch with the 502
    // videos and brings up a question for 502.
    ASSERT_TRUE(dropURLs(view->dropZone(), makeVideos("second", 502)));
    ASSERT_TRUE(model->pendingIntake());
    EXPECT_EQ(model->pendingIntake()->identified.size(), 502u) << "closing the old dialog keeps the newer batch";
    QMessageBox* second = questionFor(502);
    ASSERT_NE(second, nullptr);
    // Escape on the newer question cancels it like the Cancel button: no pending batch remains and
    // nothing is queued.
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_FALSE(model->pendingIntake());
    EXPECT_TRUE(model->items().empty());
}

TEST_F(ContentViewTest, ABatchReplacedWhileItsDialogWaitedIsNeverShown)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // Another question is open, so both batches' dialogs wait their turn behind it.
    QPointer<QMessageBox> other;
    // A dialog the presenter already shows makes every later batch dialog queue behind it.
    presenter.present(
        view.get(),
        [&other](QWidget* parent) -> QDialog* {
            other = new QMessageBox(QMessageBox::Information, QStringLiteral("Other"), QStringLiteral("Other"),
                                    QMessageBox::Ok, parent);
            return other;
        },
        [](QDialog*, int) {});
    ASSERT_TRUE(other);
    ASSERT_TRUE(dropURLs(view->dropZone(), makeVideos("first", 501)));
    ASSERT_TRUE(dropURLs(view->dropZone(), makeVideos("second", 502)));
    // The presented signal is connected only after both drops, so it records just what is shown
    // once the blocking dialog closes.
    std::vector<QString> shown;
    QObject::connect(&presenter, &ModalPresenter::presented, view.get(), [&shown](QDialog* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            shown.push_back(box->informativeText());
    });
    other->accept();
    // Closing the blocking dialog lets the queue move on; the wait ends at the first dialog
    // presented.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }));
    EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("502 videos found. Add all to the queue?")});
    // Only the 502 question is ever shown, and none is left queued, so the replaced 501 batch's
    // dialog is dropped unseen.
    EXPECT_EQ(presenter.pendingCount(), 0u);
    ASSERT_TRUE(model->pendingIntake());
    EXPECT_EQ(model->pendingIntake()->identified.size(), 502u);
}

} // namespace
} // namespace kestrova::app::window_test

namespace kestrova::app::window_test {
namespace {

// A chip is whole when it is visible, its visible region covers its whole rect (no sibling or
// parent clips it), and its rect mapped into the view lies inside the view.
bool chipWhole(ContentView& view, QPushButton* c)
{
    return c->isVisible() && c->visibleRegion().boundingRect() == c->rect() &&
           view.rect().contains(QRect(c->mapTo(&view, QPoint(0, 0)), c->size()));
}

// Every chip is shown whole: inside the window, at full height, nothing of it clipped. The
// layout settles over a few turns of the event loop.
void expectChipsWhole(ContentView& view, const std::vector<QPushButton*>& all)
{
    // The layout settles over several event-loop turns, so this waits up to 2000 ms for every chip
    // to be whole. The result is discarded; the per-chip checks below report any chip that still
    // is not.
    static_cast<void>(QTest::qWaitFor([&] { return std::ranges::all_of(all, [&](QPushButton* c) { return chipWhole(view, c); }); }, 2000));
    for (QPushButton* c : all) {
        SCOPED_TRACE(c->text().toStdString());
        EXPECT_TRUE(c->isVisible());
        // At least the size hint's height: a chip squeezed shorter than it asks for would cut its
        // text.
        EXPECT_GE(c->height(), c->sizeHint().height());
        const QRect inWindow(c->mapTo(&view, QPoint(0, 0)), c->size());
        EXPECT_EQ(c->visibleRegion().boundingRect(), c->rect());
        EXPECT_TRUE(view.rect().contains(inWindow));
    }
}

// A separate fixture name groups the action chooser tests under their own suite with the same
// setup.
class ChooserTest : public ContentViewTest {};

TEST_F(ChooserTest, ACustomPresetAddsItsChipAndDeletingItRemovesOnlyThat)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const auto before = chips();
    ASSERT_FALSE(before.empty());

    expectChipsWhole(*view, before);

    // A new custom preset appears as one extra chip titled "New Preset". The 30 ms wait lets the
    // chooser rebuild.
    const std::string id = presetStore.addCustomPreset();
    QTest::qWait(30);
    const auto added = chips();
    ASSERT_EQ(added.size(), before.size() + 1);
    QPushButton* custom = chip(QStringLiteral("New Preset"));
    ASSERT_NE(custom, nullptr);
    expectChipsWhole(*view, added);
    // The chips already present are the same widget objects after the rebuild; only the new one is
    // created.
    for (QPushButton* kept : before)
        EXPECT_NE(std::find(added.begin(), added.end(), kept), added.end()) << "a chip that stays is the same widget";
    QTest::mouseClick(custom, Qt::LeftButton);
    ASSERT_TRUE(model->selectedActionID());
    EXPECT_EQ(*model->selectedActionID(), ActionID::preset(id));

    // Removing the preset takes away exactly its chip, and the remaining chips still lay out
    // whole.
    presetStore.removeCustomPreset(id);
    QTest::qWait(30);
    EXPECT_EQ(chips().size(), before.size());
    EXPECT_EQ(chip(QStringLiteral("New Preset")), nullptr);
    expectChipsWhole(*view, chips());
}

// An "&" in a preset's name is shown on its chip and on Convert as written; it is no keyboard
// shortcut that picks the preset or starts a conversion.
TEST_F(ChooserTest, AnAmpersandInAPresetNameIsShownAndIsNoShortcut)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    // The preset is renamed to "Talks &Demos" through the store and staged videos are added, so
    // both the chip and Convert show the name.
    const std::string id = presetStore.addCustomPreset();
    presets::CustomPreset custom = presetStore.customs().back();
    ASSERT_EQ(custom.id, id);
    custom.name = "Talks &Demos";
    presetStore.updateCustomPreset(custom);
    view->handleDroppedURLs(makeVideos("ampersand", 2));
    QTest::qWait(30);
    QPushButton* named = nullptr;
    for (QPushButton* c : chips()) {
        // The chip is matched by accessible name, since its visible text could differ from the
        // name if the "&" were treated as a mnemonic.
        if (accessibleName(c).startsWith(QStringLiteral("Talks &Demos")))
            named = c;
    }
    ASSERT_NE(named, nullptr);
    // QKeySequence::mnemonic finds no shortcut in the chip text, so "&" is shown as a character,
    // not read as a marker.
    EXPECT_TRUE(QKeySequence::mnemonic(named->text()).isEmpty()) << named->text().toStdString();

    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    // Alt+D with the window active must not choose the preset that a "&D" mnemonic would have
    // made.
    QTest::keyClick(view.get(), Qt::Key_D, Qt::AltModifier);
    EXPECT_FALSE(model->selectedActionID()) << "Alt+D picked the preset";

    QTest::mouseClick(named, Qt::LeftButton);
    ASSERT_TRUE(model->selectedActionID());
    EXPECT_EQ(*model->selectedActionID(), ActionID::preset(id));
    // Once chosen, Convert's accessible name contains the name as written, and its text carries no
    // mnemonic either.
    EXPECT_TRUE(accessibleName(convertButton()).contains(QStringLiteral("Talks &Demos")));
    EXPECT_TRUE(QKeySequence::mnemonic(convertButton()->text()).isEmpty()) << convertButton()->text().toStdString();
}

// Deleting the chosen custom preset leaves the staged rows with no action to name.
TEST_F(ChooserTest, DeletingTheChosenPresetLeavesStagedRowsWithNoAction)
{
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const std::string id = presetStore.addCustomPreset();
    view->handleDroppedURLs(makeVideos("deleted", 2));
    QTest::qWait(30);
    QPushButton* custom = chip(QStringLiteral("New Preset"));
    ASSERT_NE(custom, nullptr);
    QTest::mouseClick(custom, Qt::LeftButton);
    ASSERT_EQ(model->selectedActionID(), ActionID::preset(id));
    // Gathers every row's subtitle role from the list view's model, so the check sees what the
    // rows show, not the queue's state.
    auto subtitles = [this] {
        QStringList all;
        QAbstractItemModel* rows = view->queueList()->model();
        for (int row = 0; row < rows->rowCount(); ++row)
            all << rows->data(rows->index(row, 0), QueueListModel::subtitleRole).toString();
        return all;
    };
    ASSERT_EQ(subtitles().size(), 2);
    for (const QString& subtitle : subtitles())
        EXPECT_TRUE(subtitle.startsWith(QStringLiteral("Conversion selected"))) << subtitle.toStdString();

    // After the chosen preset is deleted, each staged row's subtitle switches from "Conversion
    // selected" to "No action chosen".
    presetStore.removeCustomPreset(id);
    QTest::qWait(30);
    for (const QString& subtitle : subtitles())
        EXPECT_TRUE(subtitle.startsWith(QStringLiteral("No action chosen"))) << subtitle.toStdString();
}

TEST_F(ChooserTest, WithoutATranscriptionPaneItsControlsAreOffAndSayWhy)
{
    // Without a Transcription pane the view is rebuilt with named tools, so the chip and notice
    // controls are created for that case.
    transcription.pane = false;
    build(namedTools());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->handleDroppedURLs(makeVideos("dead-ends", 1));
    QPushButton* transcript = chip(QStringLiteral("Transcript"));
    ASSERT_NE(transcript, nullptr);
    EXPECT_FALSE(transcript->isEnabled());
    EXPECT_EQ(transcript->toolTip(), uiString(kTranscriptionUnavailableText));
    EXPECT_EQ(transcript->accessibleDescription(), uiString(kTranscriptionUnavailableText));
    // The disabled chip ignores the click: Settings stays closed and no notice appears.
    QTest::mouseClick(transcript, Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 0);
    EXPECT_FALSE(model->intakeNotice());

    // A missing-key line still shows the settings button, but it is disabled and says why in both
    // its tooltip and its accessible description.
    model->appendIntakeNotice(std::string(kMissingKeyNotice));
    QPushButton* open = intakeNotice()->actionButton();
    ASSERT_TRUE(open->isVisible());
    EXPECT_FALSE(open->isEnabled());
    EXPECT_EQ(open->toolTip(), uiString(kTranscriptionUnavailableText));
    EXPECT_EQ(open->accessibleDescription(), uiString(kTranscriptionUnavailableText));
}

} // namespace
} // namespace kestrova::app::window_test
