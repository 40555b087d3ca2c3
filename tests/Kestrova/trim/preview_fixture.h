// A clip whose picture tells where the playhead is, and waiting on a player that reports
// through the event loop.
#pragma once

#include "Kestrova/trim/video/frame_view.h"
#include "Kestrova/trim/video/preview_player.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/wait_until.h"

#include <QCoreApplication>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <functional>

namespace kestrova::test {

// 10 s at 10 fps, 64×48, H.264 with a keyframe every 10 frames, no audio: red until 3 s,
// green until 6 s, blue to the end.
inline std::filesystem::path makeThreeColourClip(const std::filesystem::path& path)
{
    runFFmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=10:d=3", "-f", "lavfi", "-i", "color=c=lime:s=64x48:r=10:d=3",
               "-f", "lavfi", "-i", "color=c=blue:s=64x48:r=10:d=4", "-filter_complex", "[0][1][2]concat=n=3:v=1:a=0",
               "-c:v", "libx264", "-g", "10", "-pix_fmt", "yuv420p", path.string()});
    return path;
}

enum class Colour { none, red, green, blue, other };

inline Colour colourOf(const QImage& image)
{
    if (image.isNull())
        return Colour::none;
    const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
    if (c.red() > 180 && c.green() < 80 && c.blue() < 80)
        return Colour::red;
    if (c.green() > 180 && c.red() < 80 && c.blue() < 80)
        return Colour::green;
    if (c.blue() > 180 && c.red() < 80 && c.green() < 80)
        return Colour::blue;
    return Colour::other;
}

// Runs the event loop until `condition` holds.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return waitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return condition();
        },
        timeout);
}

// Seeks and waits until the playhead is there and a frame came after the seek. That frame may
// still be the one an earlier open or seek was waiting for (the player sends one seek at a time),
// so a test that checks the picture waits until the picture is the one it expects.
inline bool seekAndWait(app::PreviewPlayer& player, const app::FrameView& view, double seconds, double expected)
{
    const auto before = view.receivedFrames();
    player.seekExact(seconds);
    return pumpUntil([&] { return view.receivedFrames() > before && std::abs(player.currentTime() - expected) < 1e-9; });
}

} // namespace kestrova::test
