// The toolbar's audio controls, level meters, options menu and sheet and the sound-settings
// button, placed in a real toolbar over the fake session on a real display (Xvfb): what they
// show, what they write into the preferences, what each menu item calls, and screenshots.
#include "tests/Kestrova/recording/panel/fake_recording_session.h"
#include "tests/support/artifacts.h"
#include "tests/support/background_child.h"
#include "tests/support/private_sound_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include "Kestrova/recording/capture/pulse_audio_capture.h"
#include "Kestrova/recording/options/recording_audio_controls.h"
#include "Kestrova/recording/options/recording_level_meter.h"
#include "Kestrova/recording/options/recording_options_icons.h"
#include "Kestrova/recording/options/recording_options_menu.h"
#include "Kestrova/recording/options/recording_options_parts.h"
#include "Kestrova/recording/options/recording_options_sheet.h"
#include "Kestrova/recording/options/recording_options_texts.h"
#include "Kestrova/recording/options/recording_settings_remedy_button.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/folder_chooser.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/wrapping_path_text.h"
#include "Kestrova/recording/panel/capture_panel.h"
#include "Kestrova/recording/panel/recording_panel_controller.h"
#include "Kestrova/recording/panel/recording_preview_windows.h"
#include "Kestrova/kit/settings_selection.h"

#include "presets_model/preferences.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <string_view>

#include <sys/stat.h>

namespace kestrova::test {
namespace {

using app::RecordingPhase;
using app::RecordingPreferences;

// Keeps each request's message, start folder and completion, so a test answers later, oldest
// first, as a dialog that finishes asynchronously would.
class FakeFolderChooser final : public app::FolderChooser {
public:
    void chooseFolder(const std::string& message, const std::optional<std::filesystem::path>& start, Done done) override
    {
        messages.push_back(message);
        starts.push_back(start);
        pending.push_back(std::move(done));
    }
    void answer(std::optional<std::filesystem::path> folder)
    {
        // Answering with no request open is a fatal failure for this helper.
        ASSERT_FALSE(pending.empty());
        Done done = std::move(pending.front());
        // The completion is taken off the list before it runs, so a picker it opens again is
        // queued separately and is not answered by this call.
        pending.erase(pending.begin());
        done(std::move(folder));
    }
    std::vector<std::string> messages;
    std::vector<std::optional<std::filesystem::path>> starts;
    std::vector<Done> pending;
};

// Text lives only in memory; it starts non-empty so a copy that writes nothing would be seen.
class FakeClipboard final : public app::Clipboard {
public:
    void setText(const QString& text) override { m_text = text; }
    QString text() const override { return m_text; }
    QString m_text = QStringLiteral("image bytes standing in for other content");
};

class RecordingOptionsTest : public ::testing::Test {
protected:
    TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    app::LivePreferences preferences{store};
    FakeRecordingSession session;
    FakeFolderChooser chooser;
    FakeClipboard clipboard;
    app::ModalPresenter presenter;
    std::vector<std::string> calls; // the order of settings, lowering and guide calls
    std::unique_ptr<QWidget> window;
    app::RecordingToolbarView* toolbar = nullptr;

    // Every service points at a fixture fake. openSettings records which settings tab was selected
    // at the moment it was called, and searchPath offers only dir/bin, which holds no program
    // until a test writes one there.
    app::RecordingOptionsServices services()
    {
        return {.session = &session,
                .preferences = &preferences,
                .folders = {.home = dir / "home"},
                .folderChooser = &chooser,
                .presenter = &presenter,
                .clipboard = &clipboard,
                .guideText = [] { return std::string("Kestrova recording guide\nPress Ctrl+Shift+R.\n"); },
                .openSettings =
                    [this] {
                        calls.push_back(app::SettingsSelection::shared().tab() == app::SettingsTab::recording
                                            ? "settings on recording"
                                            : "settings elsewhere");
                    },
                .lowerForSystemPermission = [this] { calls.push_back("lowered"); },
                .searchPath = [this] { return std::vector<std::filesystem::path>{dir / "bin"}; }};
    }

    void SetUp() override
    {
        // Stores sent through the session go into the same preferences file, so
        // RecordingPreferences::load(store) reads back whatever the controls wrote.
        session.savePreferences = [this](const RecordingPreferences& value) { value.store(store); };
    }

    // Builds the options parts into a toolbar inside a top-level window named like the panel,
    // shows it and waits for it to be exposed, so geometry, focus and grabs are valid.
    void make(app::RecordingOptionsServices given)
    {
        app::RecordingToolbarParts parts;
        // The parts are filled before the toolbar is built, because the view takes them by move.
        app::addRecordingOptionsParts(parts, given);
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("recording.panel"));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // A fixed-size constraint makes the window follow the toolbar's size hint as controls
        // appear and disappear.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // A single 1440-wide screen.
        toolbar = new app::RecordingToolbarView({.session = &session,
                                                 .preferences = &preferences,
                                                 .screenWidths = [] { return std::vector<double>{1440}; },
                                                 .parts = std::move(parts)},
                                                window.get());
        layout->addWidget(toolbar);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void make() { make(services()); }

    template <typename T = QWidget>
    T* find(const char* name) const
    {
        // Searches the whole window tree by object name; returns null when nothing matches.
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) const
    {
        QWidget* widget = find(name);
        // isVisibleTo reports whether the widget would be visible with the window shown, so a
        // hidden parent makes it count as not shown.
        return widget && widget->isVisibleTo(window.get());
    }
    void settle()
    {
        // Several passes let events that are posted while earlier ones are handled run too.
        for (int pass = 0; pass < 4; ++pass)
            QApplication::processEvents();
    }
    app::RecordingOptionsMenu* optionsMenu() const { return find<app::RecordingOptionsMenu>("recording.options"); }
    QAction* item(QMenu* menu, const char* name) const
    {
        return menu->findChild<QAction*>(QString::fromLatin1(name));
    }
    void save(const QImage& image, const std::string& name)
    {
        // Screenshots go to the artifacts folder under a recording_options_ prefix.
        const QString file = QString::fromStdString((artifacts() / ("recording_options_" + name + ".png")).string());
        EXPECT_TRUE(image.save(file)) << file.toStdString();
    }
    app::RecordingOptionsSheet* openSheet()
    {
        // The sheet is created by the menu item; it may be null, so exposure is waited for only
        // when it exists.
        item(optionsMenu()->itemsMenu(), "recording.options.sheet.open")->trigger();
        app::RecordingOptionsSheet* sheet = optionsMenu()->optionsSheet();
        if (sheet) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(sheet));
        }
        return sheet;
    }
    void startTake(bool systemAudio, std::optional<std::string> microphone)
    {
        // Sets a running take whose own preferences differ from the saved ones, which is what the
        // meters and the hidden controls follow.
        session.change([&](auto& s) {
            s.phase = RecordingPhase::recording;
            RecordingPreferences active;
            active.systemAudio = systemAudio;
            active.microphoneID = std::move(microphone);
            s.activePreferences = active;
        });
        settle();
    }
};

std::vector<std::string> titles(const QMenu* menu)
{
    std::vector<std::string> result;
    for (const QAction* action : menu->actions())
        result.push_back(action->text().toStdString());
    return result;
}

bool sameIcon(const QIcon& a, const QIcon& b)
{
    // QIcon has no value comparison, so both icons are rendered at 16×16 and their pixels are
    // compared.
    return a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage();
}

// Which meters a take shows follows its own preferences, not the saved ones.
struct MeterCase {
    bool systemAudio;
    std::optional<std::string> microphone;
    std::vector<std::string> meters;
};
const MeterCase kMeterCases[] = {
    {false, std::nullopt, {}},
    {true, std::nullopt, {"recording.meter.system"}},
    {false, "mic-1", {"recording.meter.microphone"}},
    {true, "mic-1", {"recording.meter.system", "recording.meter.microphone"}},
};

TEST_F(RecordingOptionsTest, MetersFollowTheRunningTakeAndReadInDBFS)
{
    session.change([](auto& s) {
        // The saved choice has system audio off while takes below turn it on, so a meter that
        // followed the saved preferences would fail.
        s.preferences.systemAudio = false; // the saved choice differs from the take's
        // 0.5 reads -6 dBFS and 0.001 reads Silent, as in the level table.
        s.audioLevels = {.system = 0.5, .microphone = 0.001};
    });
    make();
    EXPECT_FALSE(shown("recording.meters")) << "no take";

    for (const MeterCase& c : kMeterCases) {
        SCOPED_TRACE(std::to_string(c.systemAudio) + c.microphone.value_or("-"));
        startTake(c.systemAudio, c.microphone);
        ASSERT_TRUE(shown("recording.meters"));
        // The visible meters are paired with their x position and sorted, so the comparison checks
        // left-to-right order and not creation order.
        std::vector<std::pair<int, std::string>> visible;
        for (const char* name : {"recording.meter.system", "recording.meter.microphone"}) {
            if (shown(name))
                visible.emplace_back(find(name)->x(), name);
        }
        std::ranges::sort(visible);
        std::vector<std::string> order;
        for (const auto& [x, name] : visible)
            order.push_back(name);
        EXPECT_EQ(order, c.meters) << "left to right";
    }

    auto* system = find<app::RecordingLevelMeter>("recording.meter.system");
    auto* microphone = find<app::RecordingLevelMeter>("recording.meter.microphone");
    EXPECT_EQ(system->text(), QStringLiteral("System audio: -6 dBFS"));
    // The fraction for 0.5 is (-6.02 + 60) / 60 ≈ 0.8997.
    EXPECT_NEAR(system->fraction(), 0.8997, 1e-4);
    EXPECT_EQ(system->accessibleName(), QStringLiteral("System audio activity"));
    EXPECT_EQ(system->accessibleDescription(), QStringLiteral("-6 dBFS"));
    EXPECT_EQ(microphone->text(), QStringLiteral("Microphone: Silent"));
    EXPECT_EQ(microphone->fraction(), 0.0);
    save(window->grab().toImage(), "meters");

    // A source whose buffers stopped reads 0 from the session's next refresh.
    session.change([](auto& s) { s.audioLevels.system = 0; });
    // Checked with no settle, so the meter follows the session's change at once.
    EXPECT_EQ(system->text(), QStringLiteral("System audio: Silent"));
    EXPECT_EQ(system->fraction(), 0.0);
}

TEST_F(RecordingOptionsTest, SystemAudioSwitchWritesThePreferenceAndShowsItsState)
{
    make();
    auto* toggle = find<QToolButton>("recording.audio.system");
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->text(), QStringLiteral("Audio"));
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Include audio from the selected capture source"));
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(sameIcon(toggle->icon(), app::recordingAudioIcon("speaker.slash")));

    toggle->setFocus();
    // Space on the focused button toggles it, as a click would.
    QTest::keyClick(toggle, Qt::Key_Space);
    settle();
    // The first toggle stored the preferences exactly once.
    ASSERT_EQ(session.storedPreferences.size(), 1u);
    EXPECT_TRUE(app::RecordingPreferences::load(store).systemAudio);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(sameIcon(toggle->icon(), app::recordingAudioIcon("speaker.wave.2")));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("System audio"));
    save(window->grab().toImage(), "audio_on");

    toggle->click();
    EXPECT_FALSE(app::RecordingPreferences::load(store).systemAudio);
    EXPECT_TRUE(sameIcon(toggle->icon(), app::recordingAudioIcon("speaker.slash")));

    // The session's own change (another window) shows without writing again.
    session.change([](auto& s) { s.preferences.systemAudio = true; });
    // A change that comes from the session shows on the button, while the count stays 2, from the
    // two toggles, so nothing was stored for it.
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_EQ(session.storedPreferences.size(), 2u);
}

TEST_F(RecordingOptionsTest, MicrophoneMenuOffersOffAndTheInputsAskedForEachTime)
{
    // One input, as (identifier, display name).
    session.microphones = {{"alsa_input.test-mic", "Test Microphone"}};
    make();
    auto* chip = find<QToolButton>("recording.audio.microphone");
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->text(), QStringLiteral("Mic Off"));
    EXPECT_TRUE(sameIcon(chip->icon(), app::recordingAudioIcon("mic.slash")));
    EXPECT_EQ(chip->accessibleName(), QStringLiteral("Microphone"));
    // The description repeats the session's audio summary.
    EXPECT_EQ(chip->accessibleDescription().toStdString(), session.audioSummary());

    QMenu* menu = chip->menu();
    // Opened below the chip, as a click would open it.
    menu->popup(chip->mapToGlobal(QPoint(0, chip->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Off", "Test Microphone"}));
    // Each opening asks the session for the inputs afresh; this is the first.
    EXPECT_EQ(session.microphoneLookups, 1);
    // The menu is a separate popup window, so the whole screen is grabbed to include it.
    save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "microphone_menu");
    // Item 0 is Off; item 1 is the microphone.
    menu->actions().at(1)->trigger();
    menu->hide();
    EXPECT_EQ(app::RecordingPreferences::load(store).microphoneID, "alsa_input.test-mic");
    EXPECT_EQ(chip->text(), QStringLiteral("Mic On"));
    EXPECT_TRUE(sameIcon(chip->icon(), app::recordingAudioIcon("mic")));
    // The menu marks the current choice only through the chip's text and icon; no item is
    // checkable.
    for (const QAction* action : menu->actions())
        EXPECT_FALSE(action->isCheckable()) << "no check marks";

    // A device unplugged since leaves only "Off"; choosing it stores no microphone.
    session.microphones.clear();
    menu->popup(chip->mapToGlobal(QPoint(0, chip->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Off"}));
    EXPECT_EQ(session.microphoneLookups, 2);
    menu->actions().at(0)->trigger();
    menu->hide();
    EXPECT_EQ(app::RecordingPreferences::load(store).microphoneID, std::nullopt);
    EXPECT_EQ(chip->text(), QStringLiteral("Mic Off"));
    EXPECT_TRUE(sameIcon(chip->icon(), app::recordingAudioIcon("mic.slash")));
}

// A private sound server whose one microphone is a remapped monitor of a null sink.
class PrivatePulseAudio {
public:
    // The sound server runs under root/pulse and loads one module line that offers a source named
    // test_mic with the description Test_microphone.
    explicit PrivatePulseAudio(const std::filesystem::path& root)
    {
        m_server = std::make_unique<PrivateSoundServer>(
            root / "pulse", std::vector<std::string>{std::string(PrivateSoundServer::kRemappedMonitor)
                                                     + " source_name=test_mic "
                                                       "source_properties=device.description=Test_microphone"});
        // Copied once so listing calls can reach this server.
        server = m_server->server();
    }
    // Ready once it answers with its microphones.
    std::optional<std::vector<app::RecordingMicrophone>> microphones() const
    {
        std::optional<std::vector<app::RecordingMicrophone>> found;
        // Polls until a listing succeeds; if none does before the wait ends, the result stays
        // empty.
        waitUntil([&] {
            auto listed = app::listPulseMicrophones(server);
            if (listed)
                found = std::move(*listed);
            return found.has_value();
        });
        return found;
    }
    std::string output() const { return m_server->output(); }
    std::string server;

private:
    std::unique_ptr<PrivateSoundServer> m_server;
};

TEST_F(RecordingOptionsTest, MicrophoneMenuShowsTheSoundServersMicrophone)
{
    PrivatePulseAudio pulse(dir.path());
    const auto microphones = pulse.microphones();
    ASSERT_TRUE(microphones) << pulse.output();
    session.microphones = *microphones;
    make();
    auto* chip = find<QToolButton>("recording.audio.microphone");
    QMenu* menu = chip->menu();
    menu->popup(chip->mapToGlobal(QPoint(0, chip->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Off", "Test_microphone"}));
    menu->actions().at(1)->trigger();
    menu->hide();
    // The stored identifier is the source's name, not its description.
    EXPECT_EQ(RecordingPreferences::load(store).microphoneID, "test_mic") << "the source's name is its identifier";
    EXPECT_EQ(chip->text(), QStringLiteral("Mic On"));
}

// No sound server: before Record both controls say why sound cannot be recorded, and are
// disabled unless a choice still on may be turned off. The answer comes later, as the app's
// does; a server found on a later check brings them back.
TEST_F(RecordingOptionsTest, WithoutASoundServerTheAudioControlsSayWhyBeforeRecord)
{
    // The reason every check is answered with; reset later, to stand for a server that has been
    // found.
    std::optional<std::string> unavailable = std::string(app::recording_options_texts::kNoSoundServer);
    std::vector<std::function<void(std::optional<std::string>)>> pending;
    auto given = services();
    // Each check's answer is kept rather than given, so the test decides when the reply arrives,
    // as it would after a real probe.
    given.checkSound = [&](std::function<void(std::optional<std::string>)> answer) { pending.push_back(std::move(answer)); };
    const auto answer = [&] {
        // The pending list is moved out before replying, so a check started by a reply waits for
        // the next answer().
        auto waiting = std::move(pending);
        for (auto& reply : waiting)
            reply(unavailable);
        settle();
    };
    make(given);
    auto* toggle = find<QToolButton>("recording.audio.system");
    auto* chip = find<QToolButton>("recording.audio.microphone");
    ASSERT_FALSE(pending.empty()) << "asked when the controls are built";
    // The controls stay enabled until a reply says otherwise.
    EXPECT_TRUE(toggle->isEnabled()) << "nothing is known before the answer";
    answer();
    const QString why = QString::fromUtf8(app::recording_options_texts::kNoSoundServer.data());
    EXPECT_FALSE(toggle->isEnabled());
    EXPECT_EQ(toggle->toolTip(), why);
    EXPECT_EQ(toggle->accessibleDescription(), why);
    EXPECT_FALSE(chip->isEnabled());
    EXPECT_EQ(chip->toolTip(), why);
    // The microphone's description ends with the reason, after its other text.
    EXPECT_TRUE(chip->accessibleDescription().endsWith(why));
    save(window->grab().toImage(), "no_sound_server");

    // A choice stored while a server ran can still be switched off, and then stays off.
    session.change([](auto& s) {
        s.preferences.systemAudio = true;
        s.preferences.microphoneID = "alsa_input.gone";
    });
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(chip->isEnabled());
    toggle->click();
    EXPECT_FALSE(RecordingPreferences::load(store).systemAudio);
    // Once system audio is off, the toggle is disabled again while no server is known.
    EXPECT_FALSE(toggle->isEnabled());
    QMenu* menu = chip->menu();
    menu->popup(chip->mapToGlobal(QPoint(0, chip->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Without a server no input is listed, only Off.
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Off"}));
    menu->actions().at(0)->trigger();
    menu->hide();
    // Replies to the check made when the menu opened.
    answer();
    EXPECT_EQ(RecordingPreferences::load(store).microphoneID, std::nullopt);
    // With the microphone stored as off, the chip is disabled again.
    EXPECT_FALSE(chip->isEnabled());

    // The menu's opening asked again; a server found since brings both back.
    unavailable.reset();
    window->hide();
    // Showing the window again starts a new check.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_FALSE(pending.empty()) << "asked again when the controls show";
    answer();
    EXPECT_TRUE(toggle->isEnabled());
    EXPECT_TRUE(chip->isEnabled());
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("Include audio from the selected capture source"));
    // Once a server is known, the description holds no reason.
    EXPECT_TRUE(toggle->accessibleDescription().isEmpty());
    EXPECT_EQ(chip->accessibleDescription().toStdString(), session.audioSummary());
}

TEST_F(RecordingOptionsTest, CaptureControlsAreDisabledWhileASourceIsChosenAndGoneDuringATake)
{
    make();
    const char* controls[] = {"recording.audio.system", "recording.audio.microphone", "recording.options"};
    for (const char* name : controls)
        EXPECT_TRUE(shown(name) && find(name)->isEnabled()) << name;
    // While a source is being chosen, the controls stay in place but are disabled.
    session.change([](auto& s) { s.phase = RecordingPhase::selecting; });
    for (const char* name : controls)
        EXPECT_FALSE(find(name)->isEnabled()) << name;
    startTake(true, std::nullopt);
    // During a take they are hidden, not just disabled.
    for (const char* name : controls)
        EXPECT_FALSE(shown(name)) << name << " gives way to the recording controls";
}

TEST_F(RecordingOptionsTest, OptionsMenuItemsAndWhatEachCalls)
{
    make();
    QMenu* menu = optionsMenu()->itemsMenu();
    EXPECT_EQ(optionsMenu()->text(), QStringLiteral("Options"));
    EXPECT_EQ(titles(menu), (std::vector<std::string>{"Recording options\u2026", "Recording settings\u2026",
                                                      "Screen Recording Guide", "Copy recording instructions",
                                                      "Recover an unfinished recording\u2026"}));
    for (const QAction* action : menu->actions())
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();

    menu->popup(optionsMenu()->mapToGlobal(QPoint(0, optionsMenu()->height())));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "menu");
    menu->hide();

    // A different tab is selected first, so the record below shows that the item selected the
    // recording tab before calling openSettings.
    app::SettingsSelection::shared().setTab(app::SettingsTab::about);
    item(menu, "recording.options.settings")->trigger();
    EXPECT_EQ(calls, (std::vector<std::string>{"settings on recording"})) << "the tab is chosen before the window opens";

    item(menu, "recording.options.guide")->trigger();
    EXPECT_TRUE(session.state().showingGuide);
    item(menu, "recording.options.guide")->trigger();
    // Triggering the guide again while it is shown leaves it shown, rather than switching it off.
    EXPECT_TRUE(session.state().showingGuide) << "already shown: unchanged";

    item(menu, "recording.options.copy")->trigger();
    // The copied text is exactly what guideText returned, replacing the clipboard's earlier text.
    EXPECT_EQ(clipboard.text(), QStringLiteral("Kestrova recording guide\nPress Ctrl+Shift+R.\n"));

    item(menu, "recording.options.recover")->trigger();
    EXPECT_TRUE(optionsMenu()->showingRecoveryPicker());
    item(menu, "recording.options.recover")->trigger();
    // While a recovery picker is open, triggering the item again adds no request.
    EXPECT_EQ(chooser.pending.size(), 1u) << "one picker at a time";
    chooser.answer(std::nullopt);
    // A cancelled picker recovers nothing.
    EXPECT_TRUE(session.recovered.empty()) << "cancelled";
    item(menu, "recording.options.recover")->trigger();
    chooser.answer(dir / "takes/one");
    EXPECT_EQ(session.recovered, (std::vector<std::filesystem::path>{dir / "takes/one"}));
    // The picker counts as closed once it has been answered.
    EXPECT_FALSE(optionsMenu()->showingRecoveryPicker());
}

TEST_F(RecordingOptionsTest, ItemsWithoutTheirServiceAreDisabledAndSayWhy)
{
    app::RecordingOptionsServices bare = services();
    // An empty function stands for a missing service.
    bare.guideText = {};
    bare.openSettings = {};
    make(bare);
    QMenu* menu = optionsMenu()->itemsMenu();
    for (const char* name : {"recording.options.settings", "recording.options.guide", "recording.options.copy"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(item(menu, name)->isEnabled());
        EXPECT_FALSE(item(menu, name)->toolTip().isEmpty());
    }
    // The sheet item needs no optional service, so it stays enabled.
    EXPECT_TRUE(item(menu, "recording.options.sheet.open")->isEnabled());
    item(menu, "recording.options.guide")->trigger();
    EXPECT_FALSE(session.state().showingGuide);
    // Tooltips are shown in the menu, so the reasons on disabled items can be read.
    EXPECT_TRUE(menu->toolTipsVisible());
}

// Each control of the sheet, the keys that choose in it, and the value stored.
struct SheetCase {
    const char* control;
    Qt::Key key;
    std::function<bool(const RecordingPreferences&)> stored;
};

TEST_F(RecordingOptionsTest, SheetControlsWriteThePreferencesAtOnce)
{
    make();
    app::RecordingOptionsSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isModal());
    // 460 pixels at interface scale 1.
    EXPECT_EQ(sheet->width(), 460);

    auto choices = [](QComboBox* box) {
        std::vector<std::string> texts;
        for (int i = 0; i < box->count(); ++i)
            texts.push_back(box->itemText(i).toStdString());
        return texts;
    };
    EXPECT_EQ(choices(sheet->countdownPicker()),
              (std::vector<std::string>{"None", "3 seconds", "5 seconds", "10 seconds"}));
    EXPECT_EQ(choices(sheet->frameRatePicker()), (std::vector<std::string>{"30 fps", "60 fps"}));
    EXPECT_EQ(choices(sheet->dimensionPicker()), (std::vector<std::string>{"1920 pixels", "2560 pixels", "3840 pixels"}));
    // Default values: a 3-second countdown, pointer shown, clicks not shown.
    EXPECT_EQ(sheet->countdownPicker()->currentText(), QStringLiteral("3 seconds"));
    EXPECT_TRUE(sheet->pointerToggle()->isChecked());
    EXPECT_FALSE(sheet->clicksToggle()->isChecked());
    // The default folder lies under the services' home folder.
    EXPECT_EQ(sheet->destinationText()->text().toStdString(),
              "Save to: " + (dir / "home/Videos/Kestrova Recordings").string());
    save(sheet->grab().toImage(), "sheet");

    // Home picks a combo box's first item and End its last, so the countdown becomes None (0), the
    // frame rate 60 and the size 3840; Space toggles a check box.
    const SheetCase cases[] = {
        {"recording.options.countdown", Qt::Key_Home, [](const auto& p) { return p.countdown == 0; }},
        {"recording.options.framerate", Qt::Key_End, [](const auto& p) { return p.framesPerSecond == 60; }},
        {"recording.options.dimension", Qt::Key_End, [](const auto& p) { return p.maximumDimension == 3840; }},
        {"recording.options.pointer", Qt::Key_Space, [](const auto& p) { return !p.showsCursor; }},
        {"recording.options.clicks", Qt::Key_Space, [](const auto& p) { return p.showsClicks; }},
    };
    for (const SheetCase& c : cases) {
        SCOPED_TRACE(c.control);
        auto* control = sheet->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_TRUE(control);
        // Counting stores per control shows that each key press stores once, without waiting for
        // Done.
        const std::size_t before = session.storedPreferences.size();
        control->setFocus();
        QTest::keyClick(control, c.key);
        EXPECT_EQ(session.storedPreferences.size(), before + 1);
        EXPECT_TRUE(c.stored(RecordingPreferences::load(store))) << "stored at once";
    }
    EXPECT_EQ(sheet->countdownPicker()->currentText(), QStringLiteral("None"));

    // Escape closes like Done; the values stay, and the sheet shows them when it opens again.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return optionsMenu()->optionsSheet() == nullptr; }));
    EXPECT_EQ(RecordingPreferences::load(store).countdown, 0);
    // Reloads the session's preferences from the file, so reopening shows what was stored, not
    // what the closed sheet held.
    session.change([&](auto& s) { s.preferences = RecordingPreferences::load(store); }); // as after a relaunch
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->countdownPicker()->currentText(), QStringLiteral("None"));
    EXPECT_EQ(sheet->frameRatePicker()->currentText(), QStringLiteral("60 fps"));
    sheet->findChild<QPushButton*>(QStringLiteral("recording.options.done"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return optionsMenu()->optionsSheet() == nullptr; }));
}

TEST_F(RecordingOptionsTest, SheetFollowsTheInterfaceScale)
{
    // Scale 2 doubles the sheet's width, from 460 to 920.
    ASSERT_TRUE(preferences.set("uiScale", 2.0));
    make();
    app::RecordingOptionsSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width(), 920);
    save(sheet->grab().toImage(), "sheet_2.0");
    ASSERT_TRUE(preferences.set("uiScale", 1.0));
    QApplication::processEvents();
    // One pass of the event loop is enough for the sheet to follow the scale change.
    EXPECT_EQ(sheet->width(), 460) << "a live change";
}

TEST_F(RecordingOptionsTest, ALongFolderWrapsAndTheSheetGrowsToHoldEveryRow)
{
    // At Huge a long home's folder path wraps at the sheet's set width; before the sheet grew
    // for the second line, it took that room from the pickers and switches above it.
    const auto whole = [](app::RecordingOptionsSheet* sheet) {
        std::string cut;
        for (QWidget* row : sheet->findChildren<QWidget*>()) {
            if (!qobject_cast<QComboBox*>(row) && !qobject_cast<QCheckBox*>(row) && !qobject_cast<QPushButton*>(row))
                continue;
            if (row->height() < row->sizeHint().height())
                cut += row->objectName().toStdString() + " ";
        }
        const QWidget* path = sheet->findChild<QWidget*>(QStringLiteral("recording.destination"));
        if (path->height() < path->heightForWidth(path->width()))
            cut += "the folder path";
        return cut;
    };
    ASSERT_TRUE(preferences.set("uiScale", 2.0));
    make();
    app::RecordingOptionsSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(whole(sheet), "");

    // Spaces in the long path give it places to break.
    const std::string folder = (dir / "a folder shared by the whole video team" / "screen recordings").string();
    session.change([&](auto& s) { s.preferences.destinationPath = folder; });
    settle();
    ASSERT_EQ(sheet->destinationText()->text().toStdString(), "Save to: " + folder);
    // Needing more than one and a half lines of height means the text takes at least two lines.
    ASSERT_GT(sheet->destinationText()->heightForWidth(sheet->destinationText()->width()),
              sheet->destinationText()->fontMetrics().height() * 3 / 2)
        << "the path wraps";
    EXPECT_EQ(whole(sheet), "");
    save(sheet->grab().toImage(), "sheet_long_folder_2.0");

    ASSERT_TRUE(preferences.set("uiScale", 1.0));
    settle();
    // Returning to scale 1 while the sheet is open must leave every row whole as well.
    EXPECT_EQ(whole(sheet), "") << "after a live change";
}

// At Huge a folder name of 95 letters has no place to break: the path breaks inside it, so the
// whole path shows, and a screen reader reads it whole.
TEST_F(RecordingOptionsTest, AFolderNameWithNoBreakShowsWholeAtHuge)
{
    ASSERT_TRUE(preferences.set("uiScale", 2.0));
    make();
    app::RecordingOptionsSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    std::string name;
    // 95 letters cycling a to z, with no space or other break.
    for (int i = 0; i < 95; ++i)
        name += static_cast<char>('a' + i % 26);
    const std::string folder = (dir / "Screen casts" / name).string();
    session.change([&](auto& s) { s.preferences.destinationPath = folder; });
    settle();
    auto* path = sheet->findChild<QWidget*>(QStringLiteral("recording.destination"));
    ASSERT_TRUE(path);
    save(sheet->grab().toImage(), "sheet_95_letter_folder_2.0");
    // These three checks catch a path cut in width, cut in height, or running past the sheet's
    // edge.
    EXPECT_GE(path->width(), path->minimumSizeHint().width()) << "the path is cut off";
    EXPECT_GE(path->height(), path->heightForWidth(path->width())) << "the path is cut short";
    EXPECT_LE(path->geometry().right(), sheet->contentsRect().right()) << "the path runs off the sheet";
    // A screen reader gets a fixed name and the full folder as the description.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(path);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Recording folder"));
    EXPECT_EQ(face->text(QAccessible::Description).toStdString(), folder);

    // By keyboard the path copies whole, as written, and Return on it is still Done's.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    // Tab focus is the way a keyboard user reaches the path.
    path->setFocus(Qt::TabFocusReason);
    save(sheet->grab().toImage(), "sheet_95_letter_folder_focused_2.0");
    QTest::keyClick(path, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(path, Qt::Key_C, Qt::ControlModifier);
    // Ctrl+A and Ctrl+C copy the label's whole text, prefix included, through the real clipboard
    // and not the fake one.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "Save to: " + folder);
    // Return on the focused path still goes to the Done button and closes the sheet.
    QTest::keyClick(path, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return optionsMenu()->optionsSheet() == nullptr; }));
}

TEST_F(RecordingOptionsTest, SheetFolderPickerSetsTheRecordingFolder)
{
    make();
    app::RecordingOptionsSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    auto* choose = sheet->findChild<QPushButton*>(QStringLiteral("recording.options.choose"));
    ASSERT_TRUE(choose);
    EXPECT_EQ(choose->text(), QStringLiteral("Choose recording folder\u2026"));

    choose->click();
    EXPECT_TRUE(sheet->showingDestinationPicker());
    chooser.answer(std::nullopt);
    EXPECT_FALSE(sheet->showingDestinationPicker());
    // A cancelled picker stores nothing.
    EXPECT_TRUE(session.storedPreferences.empty()) << "a cancelled picker changes nothing";

    choose->click();
    chooser.answer(dir / "Screen casts");
    EXPECT_EQ(RecordingPreferences::load(store).destinationPath, (dir / "Screen casts").string());
    EXPECT_EQ(sheet->destinationText()->text().toStdString(), "Save to: " + (dir / "Screen casts").string());

    choose->click();
    // The next picker starts in the folder chosen last.
    EXPECT_EQ(chooser.starts.back(), dir / "Screen casts") << "starts in the chosen folder";
    chooser.answer(std::filesystem::path("relative"));
    // A relative answer is dropped, so the store count stays at one.
    EXPECT_EQ(session.storedPreferences.size(), 1u) << "only an absolute folder is taken";

    // A stored path that is not absolute falls back to the default folder when loaded.
    RecordingPreferences broken = RecordingPreferences::load(store);
    broken.destinationPath = "Movies/mine";
    broken.store(store);
    session.change([&](auto& s) { s.preferences = RecordingPreferences::load(store); });
    // On loading, the relative folder gives way to the default one.
    EXPECT_EQ(sheet->destinationText()->text().toStdString(),
              "Save to: " + (dir / "home/Videos/Kestrova Recordings").string());
}

// Always runnable, since every program here must start.
void makeGuiProgram(const std::filesystem::path& file, const std::string& body)
{
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, "#!/bin/sh\n" + body);
    ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
}

TEST_F(RecordingOptionsTest, RemedyButtonShowsForTheMicrophoneOnlyAndOpensSoundSettings)
{
    make();
    EXPECT_FALSE(shown("recording.remedy"));

    session.change([](auto& s) {
        s.phase = RecordingPhase::failed;
        s.errorMessage = "Kestrova cannot use the microphone.";
        s.settingsRemedy = app::RecordingSettingsRemedy::permission;
    });
    // A permission remedy shows no button; the error is then shown without one.
    EXPECT_FALSE(shown("recording.remedy")) << "screen sharing is granted in the desktop's own dialog";

    session.change([](auto& s) { s.settingsRemedy = app::RecordingSettingsRemedy::microphone; });
    ASSERT_TRUE(shown("recording.remedy"));
    auto* button = find<app::RecordingSettingsRemedyButton>("recording.microphone.settings");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Open Sound Settings"));
    // dir/bin is still empty, so no sound settings program is found and the button is disabled
    // with a reason.
    EXPECT_FALSE(button->isEnabled()) << "no sound settings installed";
    EXPECT_FALSE(button->toolTip().isEmpty());
    save(window->grab().toImage(), "remedy");

    // Installed later: found when the remedy is raised again.
    const auto record = dir / "opened";
    // The script writes its argument count ($#) to a ".part" file and renames it, so the record
    // appears whole.
    makeGuiProgram(dir / "bin/pavucontrol", "echo \"$#\" > \"" + record.string() + ".part\"\nmv \"" + record.string() +
                                             ".part\" \"" + record.string() + "\"\n");
    session.change([](auto& s) { s.settingsRemedy.reset(); });
    // Clearing and then raising the remedy again starts a new search, which now finds pavucontrol.
    session.change([](auto& s) { s.settingsRemedy = app::RecordingSettingsRemedy::microphone; });
    ASSERT_TRUE(button->isEnabled());

    calls.clear();
    button->click();
    // Clicking lowers the panel, and no other recorded service is called.
    EXPECT_EQ(calls, (std::vector<std::string>{"lowered"}));
    ASSERT_TRUE(waitForFile(record));
    // "0" means pavucontrol was started with no arguments.
    EXPECT_EQ(readFile(record), "0\n") << "pavucontrol takes no page argument";

    startTake(false, std::nullopt);
    EXPECT_FALSE(shown("recording.remedy")) << "hidden during a take";
}

TEST_F(RecordingOptionsTest, RemedyRunsBeforeOpenThenLowersThenStarts)
{
    const auto record = dir / "opened";
    makeGuiProgram(dir / "bin/gnome-control-center", "echo \"$@\" > \"" + record.string() + "\"\n");
    std::vector<std::string> order;
    app::RecordingOptionsServices given = services();
    given.lowerForSystemPermission = [&] {
        // Whether the record already exists tells whether lowering came before or after the
        // program ran.
        order.push_back(std::filesystem::exists(record) ? "lowered after start" : "lowered");
    };
    // Built on its own, outside a toolbar, with a beforeOpen callback that records when it is
    // called.
    app::RecordingSettingsRemedyButton button(app::RecordingSettingsRemedy::microphone,
                                              [&] { order.push_back("beforeOpen"); }, given);
    EXPECT_EQ(button.objectName(), QStringLiteral("recording.microphone.settings"));
    button.click();
    // beforeOpen runs first, then the lowering, while the program has not yet written its record.
    EXPECT_EQ(order, (std::vector<std::string>{"beforeOpen", "lowered"}));
    // The program runs asynchronously; echo writes its one argument, "sound", followed by a
    // newline.
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(record) && readFile(record) == "sound\n"; }));

    button.setRemedy(app::RecordingSettingsRemedy::permission);
    // Changing the remedy renames the button, and a permission remedy hides it.
    EXPECT_EQ(button.objectName(), QStringLiteral("recording.permission.settings"));
    EXPECT_TRUE(button.isHidden());
}

// Counts closes and hides its own window; closeIfStale does nothing.
class ClosingPreview final : public app::RecordingPreviewWindows {
public:
    // window() is const but returns a mutable pointer, hence the const_cast on the owned widget.
    QWidget* window() const override { return const_cast<QWidget*>(&m_window); }
    void close() override
    {
        ++closes;
        m_window.hide();
    }
    void closeIfStale(const std::optional<std::filesystem::path>&, bool) override {}
    int closes = 0;

private:
    QWidget m_window;
};

TEST_F(RecordingOptionsTest, RemedyInTheRealPanelClosesThePreviewAndLowersThePanel)
{
    makeGuiProgram(dir / "bin/pavucontrol", "exit 0\n");
    ClosingPreview preview;
    app::RecordingPanelController* controller = nullptr;
    app::RecordingOptionsServices given = services();
    // The lambda captures the pointer by reference because the services must be passed before the
    // controller exists; it is set right after construction.
    given.lowerForSystemPermission = [&controller] { controller->lowerForSystemPermission(); };
    app::RecordingPanelServices panel{.preferences = &preferences,
                                      .executor = std::make_shared<app::ManualExecutor>(),
                                      .screenWidths = [] { return std::vector<double>{1440}; },
                                      .preview = &preview};
    // The options parts go into the panel's parts before the services are moved into the
    // controller.
    app::addRecordingOptionsParts(panel.parts, given);
    app::RecordingPanelController made(std::move(panel));
    controller = &made;
    session.change([](auto& s) {
        s.phase = RecordingPhase::failed;
        s.errorMessage = "Kestrova cannot use the microphone.";
        s.settingsRemedy = app::RecordingSettingsRemedy::microphone;
    });
    made.show(session);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(made.panel()));
    // The panel starts above other windows, which the remedy must lower.
    ASSERT_EQ(made.panelLevel(), app::RecordingPanelLevel::floating);

    auto* button = made.panel()->findChild<QPushButton*>(QStringLiteral("recording.microphone.settings"));
    ASSERT_TRUE(button && button->isVisible() && button->isEnabled());
    button->setFocus();
    // Space on the focused button clicks it.
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(preview.closes, 1);
    // The click closed the preview once and dropped the panel to the normal level.
    EXPECT_EQ(made.panelLevel(), app::RecordingPanelLevel::normal);
}

// A screen reader's "show menu" on the Options chip and the microphone chip opens the menu, as a
// click or the space bar does.
TEST_F(RecordingOptionsTest, TheMenuChipsOpenTheirMenusThroughTheirAccessibleAction)
{
    make();
    settle();
    for (const char* name : {"recording.options", "recording.audio.microphone"}) {
        SCOPED_TRACE(name);
        auto* chip = find<QToolButton>(name);
        ASSERT_NE(chip, nullptr);
        QMenu* menu = chip->menu();
        ASSERT_NE(menu, nullptr);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(chip);
        ASSERT_NE(face, nullptr);
        // Role ButtonMenu and hasPopup tell a screen reader that the chip opens a menu.
        EXPECT_EQ(face->role(), QAccessible::ButtonMenu);
        EXPECT_TRUE(face->state().hasPopup);
        QAccessibleActionInterface* actions = face->actionInterface();
        ASSERT_NE(actions, nullptr);
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()))
            << actions->actionNames().join(", ").toStdString();
        // The open menu runs its own loop until it closes: a timer looks at it from inside.
        bool opened = false;
        // A 20 ms timer fires inside the menu's loop, marks the menu open once it is visible, and
        // closes it, which lets doAction return.
        QTimer look;
        look.setInterval(20);
        QObject::connect(&look, &QTimer::timeout, [&] {
            if (!menu->isVisible())
                return;
            opened = true;
            // Only the Options menu is saved as a screenshot; grabbing the screen takes in the
            // popup window.
            if (name == std::string_view("recording.options"))
                save(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "menu_by_screen_reader");
            menu->close();
        });
        look.start();
        actions->doAction(QAccessibleActionInterface::showMenuAction());
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened; }, 5000));
        look.stop();
        // The menu must be hidden before the next chip is tried.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
    }
}

// A screen reader hears the Options menu and the microphone menu by name, open or not, and the
// output line by its name and its value.
TEST_F(RecordingOptionsTest, MenusAndTheOutputLineAreAnnouncedWithTheirNamesAndValues)
{
    session.change([](auto& s) {
        // A 1280×800 display is chosen as the target, so the output summary has a size and frame
        // rate to describe.
        s.target = app::RecordingTarget{.mode = app::RecordingMode::display, .displayID = 1, .title = "Display 1"};
        s.content = app::RecordingShareableContent{.displays = {{1, {1280, 800}}}};
    });
    make();
    settle();
    auto nameOf = [](QObject* object) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
        // An empty name when no accessible interface exists, so a missing interface fails the
        // comparison rather than crashing.
        return face ? face->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(nameOf(optionsMenu()), QStringLiteral("Options"));
    EXPECT_EQ(nameOf(optionsMenu()->itemsMenu()), QStringLiteral("Options"));
    auto* microphone = find<QToolButton>("recording.audio.microphone");
    ASSERT_NE(microphone, nullptr);
    // The microphone menu is announced with the chip's own name.
    EXPECT_EQ(nameOf(microphone->menu()), nameOf(microphone));
    auto* output = find<QLabel>("recording.output.summary");
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(output->text().contains(QStringLiteral(" fps"))) << output->text().toStdString();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(output);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Recording output"));
    // The description carries the same text as the visible label.
    EXPECT_EQ(face->text(QAccessible::Description), output->text());
}

} // namespace
} // namespace kestrova::test
