// The rows the source chooser offers: one target per display, window or app of the loaded
// content, named, ordered as the file manager orders names, narrowed by a search text, and
// kept until the content, the mode, the display or the search changes. GUI thread (the
// order and the search follow the user's locale through Qt).
#pragma once

#include "Kestrova/recording/recording_shareable_content.h"
#include "Kestrova/recording/recording_target.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// The name shown for a display number.
using RecordingDisplayNamer = std::function<std::string(std::uint32_t displayID)>;

struct RecordingSourceListInput {
    RecordingMode mode = RecordingMode::display;
    const RecordingShareableContent* content = nullptr;
    std::set<std::uint32_t> excludedWindowIDs;
    std::uint32_t selectedDisplay = 0; // app mode: the display whose apps are listed
    RecordingDisplayNamer displayName;
};

// Every target of the mode in the order shown, before any search.
std::vector<RecordingTarget> recordingSourceTargets(const RecordingSourceListInput& input);

// The search text without surrounding white space and line breaks.
std::string recordingSearchQuery(std::string_view search);
// The targets whose titles contain the query, ignoring case and accents; all of them for an
// empty query.
std::vector<RecordingTarget> filterRecordingSources(const std::vector<RecordingTarget>& targets, std::string_view query);
// Case- and accent-insensitive containment in the user's locale.
bool recordingTitleContains(std::string_view title, std::string_view query);
// The file manager's order: case-insensitive, locale-aware, runs of digits by value.
bool recordingTitleLess(std::string_view left, std::string_view right);

// The display's name from the screens Qt knows: the first screen named like the display's
// monitor gives its model (its name when the model is unknown); "Display N" otherwise.
RecordingDisplayNamer screenDisplayNamer(const RecordingShareableContent& content);

// Keeps the last list: a repaint, a hover or a repeated change of the same values reuses it.
class RecordingSourceListCache {
public:
    // `contentGeneration` changes whenever the content does; `input.content` must be set.
    const std::vector<RecordingTarget>& list(std::uint64_t contentGeneration, const RecordingSourceListInput& input,
                                             std::string_view search);
    // How often the targets were built and narrowed; the cache's own measure.
    int builds() const { return m_builds; }
    int filters() const { return m_filters; }

private:
    struct BuildKey {
        std::uint64_t generation = 0;
        RecordingMode mode = RecordingMode::display;
        std::uint32_t selectedDisplay = 0;
        std::set<std::uint32_t> excluded;
        bool operator==(const BuildKey&) const = default;
    };
    std::optional<BuildKey> m_builtFor;
    std::optional<std::string> m_filteredFor;
    std::vector<RecordingTarget> m_all;
    std::vector<RecordingTarget> m_shown;
    int m_builds = 0;
    int m_filters = 0;
};

} // namespace kestrova::app
