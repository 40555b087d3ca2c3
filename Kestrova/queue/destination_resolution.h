// Where a batch's outputs go, as the queue stores it on each item. The output destination
// resolves it from the preferences; the queue only carries it.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

namespace kestrova::app {

struct DestinationResolution {
    struct Folder {
        std::filesystem::path url;
        bool operator==(const Folder&) const = default;
    };
    struct Unavailable {
        std::string message;
        bool operator==(const Unavailable&) const = default;
    };
    struct SameFolder {
        bool operator==(const SameFolder&) const = default;
    };
    std::variant<Folder, Unavailable, SameFolder> value = SameFolder{};
    bool operator==(const DestinationResolution&) const = default;
};

} // namespace kestrova::app
