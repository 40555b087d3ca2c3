/*
 * Forwards each picture set on the feed to its listeners, on the setter's thread.
 */
#include "Kestrova/trim/video/video_picture.h"

namespace kestrova::app {

void PictureFeed::setPicture(const VideoPicture& picture)
{
    emit pictureChanged(picture);
}

} // namespace kestrova::app
