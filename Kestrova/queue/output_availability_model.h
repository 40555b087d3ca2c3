// Whether the chosen output folder is there, for the Output settings; the answer of an
// older check never overwrites a newer state.
#pragma once

#include "Kestrova/kit/main_executor.h"
#include "Kestrova/queue/output_mode.h"
#include "kestrova_base/threads/owned_thread.h"

#include "presets_model/preferences.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::app {

// GUI thread only, including the answers of its asynchronous functions.
class OutputAvailabilityModel final : public QObject {
    Q_OBJECT

public:
    enum class Availability { checking, present, missing };

    // Asynchronous functions: each calls its answer once, later, on the GUI thread.
    using PathAnswer = std::function<void(std::optional<std::string> path)>;
    using PathFunction = std::function<void(PathAnswer answer)>;
    using ExistsAnswer = std::function<void(bool exists)>;
    using ExistsFunction = std::function<void(const std::string& path, ExistsAnswer answer)>;

    explicit OutputAvailabilityModel(QObject* parent = nullptr);

    Availability availability() const { return m_availability; }
    const std::optional<std::string>& displayedPath() const { return m_displayedPath; }
    std::uint64_t generation() const { return m_generation; }

    // Only a customFolder mode with a stored path is checked; anything else is present at
    // once. `refreshedPath` gives the path after a bookmark refresh (none: keep `storedPath`),
    // and `exists` says whether that folder is there.
    void refresh(OutputMode mode, std::optional<std::string> storedPath, PathFunction refreshedPath,
                 ExistsFunction exists);

    // A direct change by the section (a new folder, coming on screen): a new generation that
    // shows `path` as being checked, so any older check's answer is dropped.
    void showChecking(std::optional<std::string> path);

    // The refresh the Output settings use: a bookmark refresh in the background, then the
    // stored path. `executor` brings the answer to the GUI thread.
    // The threads started belong to `threads`, which must outlive the returned function.
    static PathFunction refreshedStoredPath(std::shared_ptr<presets::Preferences> preferences,
                                            std::shared_ptr<MainExecutor> executor, base::OwnedThreads& threads);
    // Checks off the GUI thread whether `path` is an existing folder (links followed). Anything
    // else there counts as missing: every conversion would fail at its destination.
    static ExistsFunction pathExists(std::shared_ptr<MainExecutor> executor, base::OwnedThreads& threads);

signals:
    // availability or displayedPath changed.
    void changed();

private:
    void setState(Availability availability, std::optional<std::string> path);

    Availability m_availability = Availability::checking;
    std::optional<std::string> m_displayedPath;
    std::uint64_t m_generation = 0;
};

} // namespace kestrova::app
