// What support needs to know about recording on this computer: the displays as RandR and their
// EDID tell them, the configuration of the last capture started in this launch, and the
// Thunderbolt/USB4 accessories the kernel lists. Plain text, nothing private in it.
#pragma once

#include "Kestrova/recording/capture/x11_connection.h"
#include "Kestrova/recording/capture/x11_shareable_content.h"
#include "kestrova_base/log/logger.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::app {

inline constexpr std::size_t kDiagnosticNameLimit = 120;
inline constexpr std::size_t kThunderboltLineLimit = 16;
inline constexpr int kThunderboltDepthLimit = 8;

// Control and format characters (Cc, Cf) become spaces; the rest is kept. Each invalid byte
// becomes U+FFFD first.
std::string sanitizedDiagnosticText(std::string_view text);
// Sanitised, then cut to its first `limit` user-perceived characters.
std::string diagnosticName(std::string_view text, std::size_t limit = kDiagnosticNameLimit);

// The numbers of the displays whose frame overlaps the rectangle, ascending.
std::vector<std::uint32_t> displaysIntersecting(const std::vector<std::pair<std::uint32_t, X11Rect>>& displays,
                                                const X11Rect& rectangle);

// What a monitor's EDID block says of it: the manufacturer (the three-letter code as its
// 16-bit number), the product code and the monitor name. Nothing for a block that is too short
// or has no EDID header.
struct EdidFacts {
    unsigned vendor = 0;
    unsigned model = 0;
    std::optional<std::string> name;
    bool operator==(const EdidFacts&) const = default;
};
std::optional<EdidFacts> parseEdid(std::span<const std::uint8_t> edid);

// One display as RandR and its EDID describe it now; "display=<n> unavailable" when the
// monitor or its mode is gone. Blocks on the X server; any thread.
std::string displayDescription(X11Connection& connection, std::uint32_t displayID, bool includeName);

// The last capture started in this launch: a time stamp and its configuration summary.
// Process-wide; any thread.
std::optional<std::string> lastCaptureConfiguration();
// Records the start and writes "capture started: <summary>" to the log.
void noteCaptureStarted(const std::string& summary, const base::Logger& logger);

// The "Recording displays" section. Opens its own connection to the display (empty: $DISPLAY);
// any thread.
std::string recordingDisplaysReport(const std::string& displayName = {},
                                    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// An accessory or a bus the kernel lists, as the section walks it.
struct ThunderboltItem {
    bool isDevice = false; // buses and host routers give no line, only their children
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> mode;
    std::vector<ThunderboltItem> children;
};

// Appends a line per device, depth first, at most 16; deeper than 8 levels or past 16 lines
// sets `truncated`.
void collectThunderboltLines(const std::vector<ThunderboltItem>& items, int depth, bool& truncated,
                             std::vector<std::string>& lines);
// The devices under `busFolder` (/sys/bus/thunderbolt): one item per domain with its routers
// nested as the kernel nests them. Nothing when the bus cannot be read.
std::optional<std::vector<ThunderboltItem>> readThunderboltBus(const std::filesystem::path& busFolder);
// The accessories section; the unavailable text for nothing.
std::string thunderboltSection(const std::optional<std::vector<ThunderboltItem>>& items);
// `text` with the accessories section, or with the deferral notice while a take runs (then
// nothing is read).
std::string appendThunderboltReport(std::string text, bool allowDiscovery,
                                    const std::filesystem::path& busFolder = "/sys/bus/thunderbolt");

} // namespace kestrova::app
