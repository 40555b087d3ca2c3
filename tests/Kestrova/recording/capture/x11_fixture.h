// Fixture windows for the capture tests: each in its own process so that windows of different
// processes can be told apart, and pixel checks on captured frames.
#pragma once

#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/writer/sample_buffer.h"
#include "tests/support/background_child.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace kestrova::test {

// Xvfb resets itself when its last client leaves and refuses connections meanwhile; the
// first connection stays open for the whole binary, and opening waits out a reset left by
// an earlier test process.
inline std::unique_ptr<app::X11Connection> openTestDisplay()
{
    static std::unique_ptr<app::X11Connection> keepAlive;
    std::unique_ptr<app::X11Connection> result;
    waitUntil([&] {
        auto opened = app::X11Connection::open();
        if (opened) result = std::move(*opened);
        return result != nullptr;
    }, std::chrono::seconds(10));
    if (!keepAlive && result) {
        if (auto second = app::X11Connection::open()) keepAlive = std::move(*second);
    }
    return result;
}

struct FixtureWindow {
    std::unique_ptr<BackgroundChild> child;
    std::uint32_t windowID = 0;
    std::int32_t processID = 0;
};

// Waits for the window's "mapped and painted" line.
inline FixtureWindow openFixtureWindow(const std::string& rgb, int x, int y, int width, int height,
                                       const std::string& title)
{
    FixtureWindow window;
    window.child = std::make_unique<BackgroundChild>(
        KESTROVA_TEST_X11_WINDOW, std::vector<std::string>{rgb, std::to_string(x), std::to_string(y),
                                                           std::to_string(width), std::to_string(height), title});
    const auto line = window.child->waitForLine("window ");
    EXPECT_TRUE(line) << window.child->output();
    if (line) std::istringstream(*line) >> window.windowID >> window.processID;
    return window;
}

struct Bgr {
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const Bgr&) const = default;
};
inline void PrintTo(const Bgr& c, std::ostream* os) { *os << "rgb(" << c.r << "," << c.g << "," << c.b << ")"; }

inline constexpr Bgr kRed{255, 0, 0};
inline constexpr Bgr kGreen{0, 255, 0};
inline constexpr Bgr kBlue{0, 0, 255};

inline Bgr pixel(const app::VideoImage& image, int x, int y)
{
    const std::uint8_t* p = image.bgra.data() + static_cast<std::size_t>(y) * image.stride + static_cast<std::size_t>(x) * 4;
    return {p[2], p[1], p[0]};
}

inline int countPixels(const app::VideoImage& image, Bgr colour)
{
    int count = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) count += pixel(image, x, y) == colour;
    return count;
}

// Saves the frame as a PNG for a person to look at (ffmpeg turns the raw pixels into PNG).
inline void savePng(const app::VideoImage& image, const std::filesystem::path& png)
{
    ASSERT_GT(image.width, 0);
    const std::filesystem::path raw = png.string() + ".bgra";
    {
        std::ofstream out(raw, std::ios::binary);
        for (int y = 0; y < image.height; ++y)
            out.write(reinterpret_cast<const char*>(image.bgra.data()) + static_cast<std::size_t>(y) * image.stride,
                      image.width * 4);
    }
    const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -f rawvideo -pix_fmt bgra -s "
                                + std::to_string(image.width) + "x" + std::to_string(image.height) + " -i '"
                                + raw.string() + "' '" + png.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(raw);
}

} // namespace kestrova::test
