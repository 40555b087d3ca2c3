/*
 * Hands out pooled VideoImage objects as shared_ptrs whose deleter returns each picture to the
 * pool's free list. A returned picture is deleted instead when the pool is gone or already keeps
 * m_kept spares.
 */
#include "Kestrova/recording/capture/image_pool.h"

namespace kestrova::app {

std::shared_ptr<VideoImage> ImagePool::take()
{
    std::unique_ptr<VideoImage> image;
    {
        std::lock_guard guard(m_lock);
        if (!m_free.empty()) {
            image = std::move(m_free.back());
            m_free.pop_back();
        }
    }
    if (!image) image = std::make_unique<VideoImage>();
    // A weak handle, so pictures still out do not keep the pool alive. weak_from_this needs shared
    // ownership, which make provides.
    std::weak_ptr<ImagePool> home = weak_from_this();
    return std::shared_ptr<VideoImage>(image.release(), [home](VideoImage* released) {
        std::unique_ptr<VideoImage> owned(released);
        if (auto pool = home.lock()) pool->giveBack(std::move(owned));
    });
}

void ImagePool::giveBack(std::unique_ptr<VideoImage> image)
{
    std::lock_guard guard(m_lock);
    // When m_kept spares are already kept, the unique_ptr frees the picture here. E.g. with kept
    // 3, a fourth picture returned is deleted.
    if (m_free.size() < m_kept) m_free.push_back(std::move(image));
}

} // namespace kestrova::app
