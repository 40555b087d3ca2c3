// Frame pictures reused once their last holder lets go: a new full-screen picture for every
// frame costs its page faults and zeroing, more than the copy into it. Any thread.
#pragma once

#include "Kestrova/recording/writer/sample_buffer.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrova::app {

class ImagePool : public std::enable_shared_from_this<ImagePool> {
public:
    // Held by the pool's owner; pictures still out when it goes are freed by their last holder.
    static std::shared_ptr<ImagePool> make(std::size_t kept) { return std::shared_ptr<ImagePool>(new ImagePool(kept)); }

    // A picture nobody else holds (its old pixels and size, or empty when new). Letting go of
    // every copy of the pointer hands it back here; the hand-back is ordered after every use.
    std::shared_ptr<VideoImage> take();

private:
    explicit ImagePool(std::size_t kept) : m_kept(kept) {}
    void giveBack(std::unique_ptr<VideoImage> image);

    const std::size_t m_kept;
    std::mutex m_lock;
    std::vector<std::unique_ptr<VideoImage>> m_free;
};

} // namespace kestrova::app
