// The main window's content on fakes: a queue with named tools (or none), the built-in
// presets in a private preferences folder, a transcription settings source the test sets,
// a folder chooser the test answers and counters for the queue operations.
#pragma once

#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/presets/preset_store_model.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/shell/transcription_settings_source.h"
#include "presets_model/preset_store.h"
#include "tests/Kestrova/output/output_test_support.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QUndoStack>
#include <QUrl>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::app::window_test {

// Test double whose answers come straight from the public fields the test sets, with counters for
// key reads and reloads and a saved change callback the test can fire.
class FakeTranscriptionSettings final : public TranscriptionSettingsSource {
public:
    ActiveModelResolution resolution;
    TranscriptionOptions stored;
    TranscriptionKeyPresence key = TranscriptionKeyPresence::present;
    std::map<std::string, TranscriptionRoute> routes;
    // consentVersion returns audioConsent only for kAudioUploadConsentKey; any other key gets
    // videoConsent.
    std::int64_t audioConsent = 2;
    std::int64_t videoConsent = 2;
    std::optional<std::string> vocabulary;
    bool pane = true;
    int keyReads = 0;
    int reloads = 0;

    ActiveModelResolution activeResolution() const override { return resolution; }
    TranscriptionOptions options() const override { return stored; }
    // Returns the stored options unchanged, the same as options().
    TranscriptionOptions effectiveOptions() const override { return stored; }
    std::string priceDetails() const override
    {
        // Only a resolution holding None gets the no-model text; every other resolution gets the
        // fixed per-minute text.
        return std::holds_alternative<ActiveModelResolution::None>(resolution.value)
                   ? std::string(kNoTranscriptionModelPriceText)
                   : "$0.006 per minute";
    }
    std::string runSummary(const ActiveModelResolution&, const TranscriptionOptions&) const override
    {
        return "Whisper \u00B7 SRT \u00B7 no speaker labels";
    }
    TranscriptionKeyPresence refreshKeyPresence() override
    {
        // Counted before returning, so a test can check how often the view asked for the key.
        ++keyReads;
        return key;
    }
    std::optional<TranscriptionRoute> route(const std::string& id) const override
    {
        auto found = routes.find(id);
        // An id missing from routes gives nullopt rather than a default route.
        return found == routes.end() ? std::nullopt : std::optional(found->second);
    }
    std::int64_t consentVersion(std::string_view k) const override
    {
        return k == kAudioUploadConsentKey ? audioConsent : videoConsent;
    }
    std::optional<std::string> vocabularyProblem(const TranscriptionOptions&) const override { return vocabulary; }
    void reload() override { ++reloads; }
    bool hasSettingsPane() const override { return pane; }
    // Only the latest callback is kept, and the QObject argument is ignored.
    void followChanges(QObject*, std::function<void()> changed) override { m_changed = std::move(changed); }
    // As the settings model does after a change that Settings stored.
    void announceChange() const
    {
        // With no callback registered yet, announcing does nothing.
        if (m_changed)
            m_changed();
    }

private:
    std::function<void()> m_changed;
};

// Keeps the last text set and counts every write, so a test can see both what was copied and how
// many times.
class RecordingClipboard final : public Clipboard {
public:
    void setText(const QString& value) override
    {
        text_ = value;
        ++writes;
    }
    QString text() const override { return text_; }
    QString text_;
    int writes = 0;
};

inline engine::Tools namedTools()
{
    // Three helper paths are named and the fourth member is left empty.
    return {"/helpers/ffmpeg", "/helpers/ffprobe", "/helpers/gifsicle", std::nullopt};
}

class WindowFixture : public ::testing::Test {
protected:
    // The default gives a queue with named tools; a derived fixture may pass nullopt for a queue
    // without them.
    explicit WindowFixture(std::optional<engine::Tools> tools = namedTools()) { build(std::move(tools)); }

    void build(std::optional<engine::Tools> tools)
    {
        // The view is built from services that take *model, so it goes before the model when the
        // fixture is rebuilt.
        view.reset();
        model.reset();
        QueueCollaborators c = QueueCollaborators::standard();
        // Presets and output preferences come from the fixture's own stores in the temporary
        // folder.
        c.usePresetStore(presetStore);
        c.useOutputPreferences(store);
        c.mainExecutor = std::make_shared<QtMainExecutor>();
        model = std::make_unique<QueueModel>(std::move(tools), std::move(c));
        view = std::make_unique<ContentView>(services());
        view->resize(900, 760);
    }

    ContentServices services()
    {
        return ContentServices{
            .model = *model,
            .presets = presetModel,
            .preferences = preferences,
            .transcription = transcription,
            .folderChooser = chooser,
            .presenter = presenter,
            .undoStack = &undo,
            .openSettings = [this] { ++settingsOpened; },
            .showRecordingPanel = {},
            .chooseFileToTrim = {},
            .clipboard = &clipboard,
            .quickActionHealth = &quickActions,
        };
    }

    ~WindowFixture() override
    {
        // Releases the view before the model, the same order as build.
        view.reset();
        model.reset();
    }

    // `n` empty files v0000.mp4 … in a folder of their own.
    std::vector<QUrl> makeVideos(const std::string& folder, int n)
    {
        const auto path = dir / folder;
        std::filesystem::create_directories(path);
        std::vector<QUrl> urls;
        for (int i = 0; i < n; ++i) {
            // to_string(1000 + i).substr(1) drops the leading digit, so i = 7 gives "1007", then
            // "007", and the file v007.mp4.
            const auto file = path / ("v" + std::to_string(1000 + i).substr(1) + ".mp4");
            // Each file is written empty.
            test::writeFile(file, "");
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(file.string())));
        }
        return urls;
    }

    // Members are built in declaration order: the temporary folder first, then the preferences
    // file in it, then the preset store that uses both.
    test::TempDir dir;
    presets::Preferences store{dir / "preferences.json"};
    LivePreferences preferences{store};
    presets::PreferencesEnvironment environment{(dir / "config").string(), dir.path().string()};
    presets::PresetStore presetStore{store, std::nullopt, environment};
    PresetStoreModel presetModel{presetStore};
    FakeTranscriptionSettings transcription;
    test::FakeFolderChooser chooser;
    ModalPresenter presenter;
    QUndoStack undo;
    RecordingClipboard clipboard;
    QuickActionHealthModel quickActions;
    int settingsOpened = 0;
    // Declared last, so the model and view are destroyed before the stores and fakes they were
    // built from.
    std::unique_ptr<QueueModel> model;
    std::unique_ptr<ContentView> view;
};

} // namespace kestrova::app::window_test
