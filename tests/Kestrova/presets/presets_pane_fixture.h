// A preset store over preferences in a private folder, with its persists counted.
#pragma once

#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/presets/preset_store_model.h"
#include "tests/Kestrova/fakes/fake_desktop_services.h"
#include "tests/support/temp_dir.h"

#include "presets_model/preset_resolver.h"
#include "presets_model/preset_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

namespace kestrova::test {

// Fixture for preset-pane tests. Members are built in declaration order, so the temp folder exists
// before the preferences file inside it is opened. The pointer members stay null until a test
// calls open().
class PresetsPaneTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because it takes its path from dir. Reordering the members would open the
    // file before its folder exists.
    presets::Preferences preferencesStore{dir / "preferences.json"};
    app::LivePreferences preferences{preferencesStore};
    FakeScreenInfo screen;
    std::unique_ptr<presets::PresetStore> store;
    std::unique_ptr<app::PresetStoreModel> model;
    // Counts only observer notifications whose change touches overrides or customs. Other kinds of
    // store change leave it unchanged.
    int persists = 0;

    // `customs`: the stored "customPresets" document, written before the store reads it.
    void open(std::string_view customs = {})
    {
        // An empty string writes nothing, so the store reads whatever the fresh preferences file
        // holds.
        if (!customs.empty())
            preferencesStore.set(std::string(presets::PresetResolver::customsKey),
                                 presets::PreferenceValue::Data(customs.begin(), customs.end()));
        presets::PreferencesEnvironment environment{(dir / "config").string(), dir.path().string()};
        // The store is created after the seed write, so it reads the seeded customs when it
        // starts.
        store = std::make_unique<presets::PresetStore>(preferencesStore, std::nullopt, environment);
        // The observer is attached before the model exists, so every write the pane makes through
        // the model is counted.
        store->addObserver([this](const presets::PresetStore::Change& change) {
            if (change.overrides || change.customs)
                ++persists;
        });
        model = std::make_unique<app::PresetStoreModel>(*store);
    }

    // Linear search over the store's customs. Returns the first preset whose id matches, or
    // nullptr when none does.
    const presets::CustomPreset* custom(std::string_view id) const
    {
        for (const auto& preset : store->customs()) {
            if (preset.id == id)
                return &preset;
        }
        return nullptr;
    }
};

} // namespace kestrova::test
