// What a storage read learned about a folder: its free bytes and volume, that it is missing,
// or nothing in time. A plain value; any thread.
#pragma once

#include <cstdint>
#include <variant>

namespace kestrova::app {

struct RecordingStorageStatus {
    struct Available {
        std::int64_t bytes = 0;       // never negative
        std::uint64_t volumeID = 0;   // the folder's device number
        bool operator==(const Available&) const = default;
    };
    struct Unavailable {
        bool operator==(const Unavailable&) const = default;
    };
    struct Unknown {
        bool operator==(const Unknown&) const = default;
    };

    std::variant<Unknown, Available, Unavailable> value;

    static RecordingStorageStatus available(std::int64_t bytes, std::uint64_t volumeID)
    {
        return {Available{bytes, volumeID}};
    }
    static RecordingStorageStatus unavailable() { return {Unavailable{}}; }
    static RecordingStorageStatus unknown() { return {Unknown{}}; }

    const Available* ifAvailable() const { return std::get_if<Available>(&value); }
    bool isUnavailable() const { return std::holds_alternative<Unavailable>(value); }

    bool operator==(const RecordingStorageStatus&) const = default;
};

} // namespace kestrova::app
