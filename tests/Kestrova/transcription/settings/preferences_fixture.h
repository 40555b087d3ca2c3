// A real preferences file in a private folder, with the raw writes the tests use to plant
// stored values of every shape.
#pragma once

#include "presets_model/preferences.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::test {

class PreferencesTest : public ::testing::Test {
protected:
    void storeData(std::string_view key, std::string_view bytes)
    {
        ASSERT_TRUE(preferences().set(std::string(key), presets::PreferenceValue::Data(bytes.begin(), bytes.end())));
    }
    void store(std::string_view key, presets::PreferenceValue value)
    {
        ASSERT_TRUE(preferences().set(std::string(key), std::move(value)));
    }
    std::string storedText(std::string_view key) const
    {
        auto data = m_preferences->dataValue(key);
        return data ? std::string(data->begin(), data->end()) : std::string();
    }
    // Writes the file and opens it again, so what a test reads back went through the disk.
    void reopen()
    {
        ASSERT_TRUE(m_preferences->flush());
        m_preferences.reset();
        m_preferences = std::make_shared<presets::Preferences>(file());
    }

    presets::Preferences& preferences() { return *m_preferences; }
    std::shared_ptr<presets::Preferences> shared() { return m_preferences; }
    std::filesystem::path file() const { return m_dir / "preferences.json"; }

    TempDir m_dir;
    std::shared_ptr<presets::Preferences> m_preferences = std::make_shared<presets::Preferences>(file());
};

} // namespace kestrova::test
