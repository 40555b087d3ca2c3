// The application's preferences: one JSON file of typed values, saved atomically and
// coalesced. Secrets (the API key, tokens) never go in here; they belong in the keyring.
#pragma once

#include "presets_model/preference_value.h"

#include "kestrova_base/log/sys_error.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kestrova::presets {

// Read access shared by the live store and read-only snapshots.
class PreferenceSource {
public:
    virtual ~PreferenceSource() = default;
    virtual std::optional<PreferenceValue> value(std::string_view key) const = 0;

    // Typed reads: nullopt when the key is missing or holds another type.
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> intValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<PreferenceValue::Data> dataValue(std::string_view key) const;
    std::optional<PreferenceValue::Array> arrayValue(std::string_view key) const;
    std::optional<PreferenceValue::Dict> dictValue(std::string_view key) const;
};

// The file as read once; never written. The command-line tool reads the preferences this
// way, and the one-time migration reads the legacy domain's file with it.
class PreferencesSnapshot final : public PreferenceSource {
public:
    // A missing, unreadable or unparsable file gives an empty snapshot.
    static PreferencesSnapshot read(const std::filesystem::path& file);

    std::optional<PreferenceValue> value(std::string_view key) const override;
    const PreferenceMap& values() const { return m_values; }
    bool fileExisted() const { return m_existed; }
    // The file is there but could not be read or parsed (a missing file is not a failure).
    bool readFailed() const { return m_failed; }

private:
    PreferenceMap m_values;
    bool m_existed = false;
    bool m_failed = false;
};

// The live store. Any thread may read and change it. Changes are written by a background
// saver at most `coalesceDelay` after the first unsaved one, or at once by flush(); the file
// is replaced by rename, so it always holds one complete version. A file that could not be
// read or parsed counts as empty and is moved aside to "<name>.broken" by the first save.
class Preferences final : public PreferenceSource {
public:
    struct Options {
        std::chrono::milliseconds coalesceDelay{250};
    };

    explicit Preferences(std::filesystem::path file) : Preferences(std::move(file), Options{}) {}
    Preferences(std::filesystem::path file, Options options);
    // Stops the saver and writes what is unsaved.
    ~Preferences() override;
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    const std::filesystem::path& file() const { return m_file; }
    // True when the file existed but could not be read or parsed at start.
    bool loadedBrokenFile() const;

    std::optional<PreferenceValue> value(std::string_view key) const override;
    // Also true for an entry this version cannot read: the key does hold a value.
    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const;

    // False (and nothing changes) when the value holds a non-finite double, or the key or a
    // text inside is not UTF-8.
    bool set(std::string key, PreferenceValue value);
    void remove(std::string_view key);

    // Writes pending changes now; returns the write's failure, if any.
    [[nodiscard]] base::SysResult<void> flush();
    // The failure of the last write attempt, cleared by a successful one.
    std::optional<base::SysError> lastSaveError() const;

private:
    void markChangedLocked();
    void saverLoop(std::stop_token stop);
    [[nodiscard]] base::SysResult<void> saveNow();

    const std::filesystem::path m_file;
    const Options m_options;

    mutable std::mutex m_mutex; // guards everything below except m_saveMutex
    PreferencesDocument m_document;
    bool m_brokenPending = false;
    bool m_loadedBroken = false;
    std::uint64_t m_changeCount = 0;
    std::uint64_t m_savedCount = 0;
    std::uint64_t m_failedCount = 0; // change count of the last failed save; no retry until a new change
    std::chrono::steady_clock::time_point m_dirtySince{};
    std::optional<base::SysError> m_lastError;
    std::condition_variable_any m_wake;

    std::mutex m_saveMutex; // one write at a time (saver, flush, destructor)
    std::jthread m_saver;
};

// Where the preferences live: $XDG_CONFIG_HOME/kestrova/preferences.json, $XDG_CONFIG_HOME
// counting only when absolute, else ~/.config. Passed in so tests never touch the real ones.
struct PreferencesEnvironment {
    std::optional<std::string> xdgConfigHome;
    std::string home;
    // Not read by the preferences; the app keeps its lists of folders to sweep below it.
    std::optional<std::string> xdgDataHome;

    // From the process's environment and the user database entry of the effective user.
    static PreferencesEnvironment fromProcess();
    std::filesystem::path configHome() const;
};

inline constexpr std::string_view kPreferencesFileName = "preferences.json";
// Far above anything this program writes (thousands of custom presets stay under 1 MiB) and
// parsed in a few milliseconds; a larger file is not ours and is moved aside unread, so it
// never delays the window.
inline constexpr std::size_t kMaximumPreferencesFileSize = 4 * 1024 * 1024;
inline constexpr std::string_view kLegacyPreferencesDomain = "com.quenbrisol.kestrova";

std::filesystem::path preferencesFile(const PreferencesEnvironment& environment);
// The legacy domain's file, read once by the migration: <config>/<legacyName>/preferences.json.
std::filesystem::path legacyPreferencesFile(const PreferencesEnvironment& environment,
                                            std::string_view legacyName = kLegacyPreferencesDomain);

} // namespace kestrova::presets
