// The identities that name one file or one destination folder of a take, with their stored
// JSON forms. Plain values; any thread.
#pragma once

#include "kestrova_base/files/file_identity.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrova::app::recording_folders {

// One file object: its device and inode.
using Identity = base::FileIdentity;

// One destination folder, recognised across remounts by its volume's identity text, its inode
// and its creation time.
struct DestinationIdentity {
    std::optional<std::string> volumeUUID;
    // Left out by this layer; read when a stored identity carries it.
    std::optional<std::uint64_t> device;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> birthSeconds;
    std::optional<std::int64_t> birthNanoseconds;

    // Whether `current`, read from the folder now at the path whose fstat is `folderStatus`,
    // is the folder this identity was made for. Deliberately no operator==.
    bool matches(const DestinationIdentity& current, const struct stat& folderStatus) const;
};

nlohmann::json toJson(const Identity& identity);
nlohmann::json toJson(const DestinationIdentity& identity);
// nullopt for anything but an object with the required keys of the right types.
std::optional<Identity> identityFromJson(const nlohmann::json& json);
std::optional<DestinationIdentity> destinationIdentityFromJson(const nlohmann::json& json);

} // namespace kestrova::app::recording_folders
