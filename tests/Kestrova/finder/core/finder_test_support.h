// Fakes and fixtures shared by the Quick Actions tests.
#pragma once

#include "Kestrova/finder/core/action_registry.h"
#include "Kestrova/finder/core/file_manager_hosts.h"
#include "Kestrova/finder/core/quick_action_registrar.h"

#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace kestrova::test {

// An install tree with bundle.json and one descriptor per given action.
struct FakeAction {
    // shortName gives both the id's suffix and the descriptor's file name; the defaults describe
    // an H.264 convert action.
    std::string shortName;
    std::string displayName;
    std::string presetID = "mp4-h264";
    std::string actionKind = "convert";
};

// Writes bundle.json with the given version and build plus one descriptor per action and returns
// root; calling it again on the same root with build "119" is how a test presents a new bundle.
inline std::filesystem::path makeRoot(const std::filesystem::path& root, const std::vector<FakeAction>& actions,
                                      std::string version = "2.4", std::string build = "118")
{
    std::filesystem::create_directories(root / "share/kestrova/actions");
    writeFile(root / "share/kestrova/bundle.json",
              nlohmann::json{{"id", "com.kestrova.app"}, {"version", version}, {"build", build}}.dump());
    for (const auto& action : actions) {
        nlohmann::json descriptor{{"id", "com.kestrova.app.action." + action.shortName},
                                  {"displayName", action.displayName},
                                  {"actionKind", action.actionKind},
                                  {"presetID", action.presetID}};
        writeFile(root / "share/kestrova/actions" / (action.shortName + ".json"), descriptor.dump());
    }
    return root;
}

// Must build the same id that makeRoot writes into each descriptor.
inline std::string actionID(const std::string& shortName)
{
    return "com.kestrova.app.action." + shortName;
}

// The registry as a map; ids in `neverIngests` stay unlisted after registration.
class FakeRegistry final : public app::ActionRegistry {
public:
    struct Entry {
        std::string path;
        app::QuickActionElection election = app::QuickActionElection::registeredDefault;
    };
    std::map<std::string, Entry> entries;
    std::set<std::string> neverIngests;
    // Counts every list call per id, including ids without an entry and the test's own calls.
    std::map<std::string, int> listings;
    std::vector<std::string> registrations;
    std::vector<std::pair<std::string, bool>> elections;

    // An id in neverIngests lists as a default listing even after it has been registered.
    app::RegistryListing list(const std::string& id) override
    {
        ++listings[id];
        auto it = entries.find(id);
        if (it == entries.end() || neverIngests.contains(id))
            return {};
        return {it->second.election, it->second.path};
    }
    // operator[] gives a new id an empty path, which never matches, so it starts as
    // registeredDefault; re-registering from the same path keeps the election, and registering
    // from another tree resets it.
    void registerAction(const std::string& id, const std::filesystem::path& path) override
    {
        registrations.push_back(id);
        auto& entry = entries[id];
        if (entry.path != path.string())
            entry = {path.string(), app::QuickActionElection::registeredDefault};
    }
    // Every call is logged, but only an existing entry changes: true gives enabled, false gives
    // ignored.
    void elect(const std::string& id, bool use) override
    {
        elections.emplace_back(id, use);
        auto it = entries.find(id);
        if (it != entries.end())
            it->second.election = use ? app::QuickActionElection::enabled : app::QuickActionElection::ignored;
    }
};

// The file managers' switches as a map.
class FakeStore final : public app::ActivationStore {
public:
    std::map<std::string, bool> grants;
    bool failWrites = false;
    bool blankReadBack = false; // the write is accepted but never shows
    // Every batch offered, including the ones failWrites refuses.
    std::vector<std::map<std::string, bool>> writes;

    std::map<std::string, bool> read() override { return grants; }
    // Merges the batch key by key into grants; under failWrites grants stay untouched and false is
    // returned.
    bool write(const std::map<std::string, bool>& batch) override
    {
        writes.push_back(batch);
        if (failWrites)
            return false;
        for (const auto& [key, value] : batch)
            grants[key] = value;
        return true;
    }
    // grants were still updated by write; only this read-back comes out empty.
    std::map<std::string, bool> readBack() override { return blankReadBack ? std::map<std::string, bool>{} : grants; }
};

// A registrar over fakes, with its log lines and sleeps recorded.
struct RegistrarHarness {
    TempDir dir;
    std::filesystem::path root;
    FakeRegistry registry;
    FakeStore store;
    std::unique_ptr<presets::Preferences> preferences;
    base::LogRouter router;
    std::shared_ptr<base::MemoryLogSink> sink = std::make_shared<base::MemoryLogSink>();
    // Durations the registrar asked to sleep, recorded instead of waited, so retry loops finish at
    // once.
    std::vector<std::chrono::milliseconds> sleeps;
    // Copied out on each call through deps.policy, so a test may change it between repairs.
    engine::EncoderCapabilityPolicy policy;
    int relaunches = 0;
    app::RegistrarGate gate; // its own, so no test waits on another's
    // Declared last so it is destroyed first, before the registry, store, preferences, gate and
    // router it points at.
    std::unique_ptr<app::QuickActionRegistrar> registrar;

    // The sink joins the router before rebuild, so the registrar's loggers reach it from the
    // start.
    explicit RegistrarHarness(const std::vector<FakeAction>& actions)
    {
        root = makeRoot(dir / "root", actions);
        preferences = std::make_unique<presets::Preferences>(dir / "config/kestrova/preferences.json");
        router.addSink(sink);
        rebuild();
    }

    // Builds a fresh registrar over the same fakes, preferences and gate; the lambdas capture
    // this, so the harness must not move.
    void rebuild()
    {
        app::RegistrarDependencies deps;
        deps.root = root;
        deps.registry = &registry;
        deps.store = &store;
        deps.preferences = preferences.get();
        deps.policy = [this] { return policy; };
        deps.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        deps.relaunchFileManager = [this] { ++relaunches; };
        deps.gate = &gate;
        deps.logger = base::Logger("com.kestrova.app", "quickactions", &router);
        deps.migrationLogger = base::Logger("com.kestrova.app", "migration", &router);
        registrar = std::make_unique<app::QuickActionRegistrar>(std::move(deps));
    }

    // Exact whole-message match; a substring does not count.
    bool logged(const std::string& message) const
    {
        for (const auto& line : sink->messages()) {
            if (line == message)
                return true;
        }
        return false;
    }

    // Registered here and elected for use, as a healthy action is.
    void registerHere(const std::string& id, app::QuickActionElection election = app::QuickActionElection::enabled)
    {
        // Sets the entry directly, so registrations stays empty.
        registry.entries[id] = {root.string(), election};
    }
};

} // namespace kestrova::test
