// The exclusive hold of one take folder: an open descriptor of the folder carrying a
// non-blocking flock. Shared by reference; the last owner to let go closes the descriptor,
// which drops the lock. Any thread, one at a time.
#pragma once

#include "kestrova_base/files/unique_fd.h"

#include <memory>

namespace kestrova::app::recording_folders {

class Lease {
public:
    explicit Lease(base::UniqueFd descriptor) : m_descriptor(std::move(descriptor)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    int descriptor() const { return m_descriptor.get(); }

private:
    base::UniqueFd m_descriptor;
};

using LeaseRef = std::shared_ptr<const Lease>;

} // namespace kestrova::app::recording_folders
