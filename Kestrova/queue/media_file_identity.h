// Who a file is: its volume and inode, and the two identities intake takes of one path.
#pragma once

#include "kestrova_base/files/file_identity.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace kestrova::app {

using MediaFileIdentity = base::FileIdentity;

// The identity of a path as intake saw it. `raw` is the path itself (a final link not
// followed); `target` is what it resolves to: equal to `raw` for a plain file, absent for a
// link whose target cannot be reached. Only `raw` takes part in equality and hashing, so two
// links to one file, or a link and its target, stay different files.
struct IntakeFileID {
    MediaFileIdentity raw;
    std::optional<MediaFileIdentity> target;
    bool operator==(const IntakeFileID& other) const { return raw == other.raw; }
};

} // namespace kestrova::app

template <>
struct std::hash<kestrova::app::IntakeFileID> {
    std::size_t operator()(const kestrova::app::IntakeFileID& id) const noexcept
    {
        return std::hash<kestrova::app::MediaFileIdentity>{}(id.raw);
    }
};
