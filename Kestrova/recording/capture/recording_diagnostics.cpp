/*
 * Builds the plain-text support report on recording: a displays section read live from RandR and
 * each output's EDID, the last capture configuration kept process-wide, and an accessories section
 * walked from the kernel's Thunderbolt bus folders. recordingDisplaysReport opens its own X
 * connection, gathers display numbers through currentMonitors and describes each through
 * displayDescription, which chains outputFacts and parseEdid. The accessories path has two steps:
 * readThunderboltBus builds a tree of ThunderboltItem from sysfs, then thunderboltSection flattens
 * it with collectThunderboltLines under the depth and line limits. Monitor and device names pass
 * through diagnosticName before they enter the text.
 */
#include "Kestrova/recording/capture/recording_diagnostics.h"

#include "Kestrova/recording/capture/capture_texts.h"
#include "kestrova_base/text/iso_stamp.h"
#include "kestrova_base/text/unicode_text.h"

#include <xcb/randr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <regex>

namespace kestrova::app {

namespace texts = capture_texts;

namespace {

// Reads at most the first 4096 bytes and strips trailing newlines and spaces, so "Intel\n" becomes
// "Intel". A file that cannot be opened yields the empty string, which callers cannot tell from an
// empty file.
std::string readSmallFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(4096, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount gives the bytes actually read, so a short file shrinks the buffer to its true length
    // instead of keeping trailing NULs.
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Function-local statics are built on first use, so the mutex exists before any thread can reach
// it. It guards every read and write of lastCaptureText.
std::mutex& lastCaptureMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Stays empty until noteCaptureStarted first runs in this process.
std::optional<std::string>& lastCaptureText()
{
    static std::optional<std::string> text;
    return text;
}

// What RandR and the EDID say of one monitor's first output.
struct OutputFacts {
    std::string connector;
    std::optional<std::string> edidName;
    std::optional<unsigned> vendor;
    std::optional<unsigned> model;
    int modeWidth = 0;
    int modeHeight = 0;
    // Zero means unknown; displayDescription prints a rate only when this is above zero.
    double refresh = 0;
};

} // namespace

std::optional<EdidFacts> parseEdid(std::span<const std::uint8_t> edid)
{
    static constexpr std::array<std::uint8_t, 8> kHeader{0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    // Blocks under 128 bytes or without the eight-byte header are rejected before any fixed offset
    // is read, so the reads below stay within the first 126 bytes.
    if (edid.size() < 128 || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) return std::nullopt;
    const std::uint8_t* data = edid.data();
    EdidFacts facts;
    // The manufacturer bytes are read big-endian and the product code little-endian: bytes 10 and
    // 11 holding 0x34 and 0x12 give model 0x1234.
    facts.vendor = (unsigned(data[8]) << 8) | data[9];
    facts.model = unsigned(data[10]) | (unsigned(data[11]) << 8);
    // Visits the four 18-byte descriptors at offsets 54, 72, 90 and 108; the last one ends at 126,
    // which the bound allows.
    for (std::size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const std::uint8_t* d = data + offset;
        // Only a descriptor whose first two bytes are zero and whose tag byte is 0xfc is taken as
        // the name descriptor; every other descriptor is skipped.
        if (d[0] != 0 || d[1] != 0 || d[3] != 0xfc) continue;
        // The name is the 13 bytes after the five-byte descriptor header, cut at the first newline
        // and stripped of trailing spaces.
        std::string name(reinterpret_cast<const char*>(d + 5), 13);
        name = name.substr(0, name.find('\n'));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) facts.name = name;
        // Stops at the first name descriptor even when its text comes out empty, which leaves name
        // unset.
        break;
    }
    return facts;
}

namespace {

// Resolves an output to its CRTC and current mode, then reads its EDID. It returns nothing when
// the output has no CRTC or the CRTC has no mode. Each reply is a blocking round trip to the
// server.
std::optional<OutputFacts> outputFacts(X11Connection& connection, xcb_randr_output_t output)
{
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection.root()), nullptr));
    if (!resources) return std::nullopt;
    // Both the output and CRTC queries carry the config timestamp from the same resources reply.
    XcbReply<xcb_randr_get_output_info_reply_t> info(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, output, resources->config_timestamp), nullptr));
    if (!info || info->crtc == XCB_NONE) return std::nullopt;
    XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(
        xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp), nullptr));
    if (!crtc || crtc->mode == XCB_NONE) return std::nullopt;

    OutputFacts facts;
    facts.connector.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                           static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.get())));
    const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    bool found = false;
    for (int i = 0; i < modeCount; ++i) {
        const xcb_randr_mode_info_t& mode = modes[i];
        // Matches the CRTC's mode id against the screen's mode list. If no entry matches, the
        // whole output is reported as unavailable.
        if (mode.id != crtc->mode) continue;
        found = true;
        facts.modeWidth = mode.width;
        facts.modeHeight = mode.height;
        // Refresh is the dot clock over pixels per frame. A 148500000 Hz clock with htotal 2200
        // and vtotal 1125 gives 60 Hz. Double scan doubles the line count and interlace halves it.
        double lines = mode.vtotal;
        if (mode.mode_flags & XCB_RANDR_MODE_FLAG_DOUBLE_SCAN) lines *= 2;
        if (mode.mode_flags & XCB_RANDR_MODE_FLAG_INTERLACE) lines /= 2;
        if (mode.htotal > 0 && lines > 0) facts.refresh = mode.dot_clock / (mode.htotal * lines);
    }
    if (!found) return std::nullopt;

    // Without an EDID atom, or when the property is missing or not byte-formatted, vendor and
    // model stay unset and print as unavailable.
    const xcb_atom_t edidAtom = connection.atom("EDID");
    if (edidAtom != XCB_ATOM_NONE) {
        XcbReply<xcb_randr_get_output_property_reply_t> property(xcb_randr_get_output_property_reply(
            c, xcb_randr_get_output_property(c, output, edidAtom, XCB_ATOM_ANY, 0, 128, 0, 0), nullptr));
        if (property && property->format == 8) {
            const auto edid = parseEdid({xcb_randr_get_output_property_data(property.get()),
                                         static_cast<std::size_t>(xcb_randr_get_output_property_data_length(property.get()))});
            if (edid) {
                facts.vendor = edid->vendor;
                facts.model = edid->model;
                facts.edidName = edid->name;
            }
        }
    }
    return facts;
}

// Decides purely by connector name prefix; an empty connector, as in the whole-screen case, gives
// false.
bool isBuiltInConnector(std::string_view connector)
{
    return connector.starts_with("eDP") || connector.starts_with("LVDS") || connector.starts_with("DSI");
}

std::string numberOrUnavailable(std::optional<unsigned> value)
{
    return value ? std::to_string(*value) : std::string(texts::kUnavailable);
}

// One active RandR monitor: its name atom serves as the display number, along with its frame and
// only its first output, which is absent when the monitor lists none.
struct Monitor {
    X11Display display;
    std::optional<xcb_randr_output_t> output;
};

// Returns empty when the server lacks RandR monitors or the request fails. The final argument of 1
// asks for active monitors only.
std::vector<Monitor> currentMonitors(X11Connection& connection)
{
    std::vector<Monitor> result;
    xcb_connection_t* c = connection.get();
    if (!connection.hasRandrMonitors()) return result;
    XcbReply<xcb_randr_get_monitors_reply_t> reply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
    if (!reply) return result;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor monitor;
        monitor.display.displayID = info->name;
        monitor.display.frame = {info->x, info->y, info->width, info->height};
        if (xcb_randr_monitor_info_outputs_length(info) > 0) monitor.output = xcb_randr_monitor_info_outputs(info)[0];
        result.push_back(monitor);
    }
    return result;
}

// Turns a monitor's name atom into its text, or the empty string when the server gives no reply.
std::string monitorName(X11Connection& connection, std::uint32_t atom)
{
    xcb_connection_t* c = connection.get();
    XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply) return {};
    return std::string(xcb_get_atom_name_name(reply.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
}

std::string unavailableLine(std::uint32_t displayID)
{
    return "display=" + std::to_string(displayID) + " " + std::string(texts::kUnavailable);
}

// Missing or empty attributes print as unavailable. Present ones are sanitised and cut to the name
// limit.
std::string deviceLine(const ThunderboltItem& item)
{
    auto value = [](const std::optional<std::string>& text) {
        return text && !text->empty() ? diagnosticName(*text) : std::string(texts::kUnavailable);
    };
    return "vendor=" + value(item.vendor) + " product=" + value(item.product) + " reportedMode=" + value(item.mode);
}

// Routers are named <domain>-<route>; "<domain>-0" is the host's own.
bool isRouterName(const std::string& name)
{
    // Requires a full match of decimal digits, a dash and lowercase hex, so "0-1" and "1-3" pass
    // while "domain0" or "0-1:1.1" do not.
    static const std::regex kRouter("[0-9]+-[0-9a-f]+");
    return std::regex_match(name, kRouter);
}

// Generation 4 maps to "USB4". Any value other than 1 to 4 leaves the mode unset, and it prints as
// unavailable.
std::optional<std::string> generationText(const std::string& generation)
{
    if (generation == "1" || generation == "2" || generation == "3") return "Thunderbolt " + generation;
    if (generation == "4") return "USB4";
    return std::nullopt;
}

std::optional<std::string> attribute(const std::filesystem::path& folder, const char* name)
{
    std::error_code error;
    // Only regular files count; a missing attribute or a stat error gives nothing. A file that
    // exists but cannot be opened still gives an empty string.
    if (!std::filesystem::is_regular_file(folder / name, error)) return std::nullopt;
    return readSmallFile(folder / name);
}

// Routers below `folder`, in name order, as deep as the walk goes plus one level so that
// going too deep can be told.
std::vector<ThunderboltItem> routersBelow(const std::filesystem::path& folder, int depth)
{
    std::vector<ThunderboltItem> items;
    // Walks one level past the depth limit and returns nothing from depth 10 on;
    // collectThunderboltLines then applies its own cut.
    if (depth > kThunderboltDepthLimit + 1) return items;
    std::error_code error;
    std::vector<std::filesystem::path> children;
    // A folder that cannot be listed leaves the range empty, so its subtree simply has no
    // children.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // Symbolic links are skipped, so only routers nested as real subfolders are walked.
        if (entry.is_directory(error) && !entry.is_symlink(error) && isRouterName(entry.path().filename().string()))
            children.push_back(entry.path());
    }
    // Sorting by path gives lexicographic order, so "0-10" comes before "0-2".
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        ThunderboltItem item;
        const std::string name = child.filename().string();
        // A "-0" router is the host's own and never yields a line. Other routers count as devices
        // when they have a device attribute. The children of every router are still walked.
        item.isDevice = !name.ends_with("-0") && attribute(child, "device").has_value();
        if (item.isDevice) {
            item.vendor = attribute(child, "vendor_name");
            item.product = attribute(child, "device_name");
            if (auto generation = attribute(child, "generation")) item.mode = generationText(*generation);
        }
        // Depth rises by one per folder level, matching the depth collectThunderboltLines later
        // gives the same items.
        item.children = routersBelow(child, depth + 1);
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace

std::string sanitizedDiagnosticText(std::string_view text)
{
    // Decoding turns invalid bytes into U+FFFD. Each control code point is then replaced one for
    // one, so the count of code points does not change.
    std::vector<char32_t> codePoints = base::unicode::decodeLossy(text);
    for (char32_t& c : codePoints)
        if (base::unicode::isControl(c)) c = U' ';
    return base::unicode::encode(codePoints);
}

std::string diagnosticName(std::string_view text, std::size_t limit)
{
    const std::string clean = sanitizedDiagnosticText(text);
    // The cleaned text is decoded again so the cut falls on grapheme boundaries rather than bytes.
    // A 200-grapheme name keeps its first 120 by default.
    return base::unicode::encode(base::unicode::firstGraphemes(base::unicode::decodeLossy(clean), limit));
}

std::vector<std::uint32_t> displaysIntersecting(const std::vector<std::pair<std::uint32_t, X11Rect>>& displays,
                                                const X11Rect& rectangle)
{
    std::vector<std::uint32_t> result;
    for (const auto& [displayID, frame] : displays)
        if (!frame.intersected(rectangle).isEmpty()) result.push_back(displayID);
    // Sorting the collected numbers gives ascending output whatever order the displays came in.
    std::sort(result.begin(), result.end());
    return result;
}

std::string displayDescription(X11Connection& connection, std::uint32_t displayID, bool includeName)
{
    std::optional<Monitor> monitor;
    // Fetches the monitor list from the server on every call. If two entries shared a number, the
    // later one would win.
    for (const Monitor& candidate : currentMonitors(connection))
        if (candidate.display.displayID == displayID) monitor = candidate;
    // Without monitors the screen itself is the one display, numbered by its root window.
    const bool wholeScreen = !monitor && displayID == connection.root() && !connection.hasRandrMonitors();
    // Any number that is neither a current monitor nor, without RandR monitors, the root window
    // falls through to the unavailable line.
    if (!monitor && !wholeScreen) return unavailableLine(displayID);

    OutputFacts facts;
    std::string name = "screen";
    X11Rect pixels{0, 0, connection.screen()->width_in_pixels, connection.screen()->height_in_pixels};
    if (monitor) {
        // A monitor without an output, or whose output has no active mode, is reported as
        // unavailable rather than with partial facts.
        if (!monitor->output) return unavailableLine(displayID);
        auto read = outputFacts(connection, *monitor->output);
        if (!read) return unavailableLine(displayID);
        facts = *read;
        // The EDID name wins; otherwise the monitor's atom name is used, and an empty result
        // prints as unavailable below.
        name = facts.edidName.value_or(monitorName(connection, displayID));
        pixels = monitor->display.frame;
    } else {
        // In the whole-screen case, mode and pixels are both the root size. Vendor and model stay
        // unset and refresh stays zero, so both rates print as unavailable.
        facts.modeWidth = pixels.width;
        facts.modeHeight = pixels.height;
    }

    char refresh[32] = {};
    // The reported rate gets three decimals and maximumFPS the rounded whole number: 59.951 Hz
    // prints reportedHz=59.951 maximumFPS=60.
    std::snprintf(refresh, sizeof refresh, "%.3f", facts.refresh);
    const std::string reported = facts.refresh > 0 ? refresh : std::string(texts::kUnavailable);
    const std::string maximum = facts.refresh > 0 ? std::to_string(static_cast<long long>(std::lround(facts.refresh)))
                                                  : std::string(texts::kUnavailable);
    std::string line = "display=" + std::to_string(displayID);
    if (includeName) line += " name=" + (name.empty() ? std::string(texts::kUnavailable) : diagnosticName(name));
    line += std::string(" builtIn=") + (isBuiltInConnector(facts.connector) ? "true" : "false");
    line += " vendor=" + numberOrUnavailable(facts.vendor) + " model=" + numberOrUnavailable(facts.model);
    line += " mode=" + std::to_string(facts.modeWidth) + "x" + std::to_string(facts.modeHeight);
    line += " pixels=" + std::to_string(pixels.width) + "x" + std::to_string(pixels.height);
    // X11 coordinates are pixels.
    line += " scale=1.0 reportedHz=" + reported + " maximumFPS=" + maximum;
    return line;
}

std::optional<std::string> lastCaptureConfiguration()
{
    std::lock_guard lock(lastCaptureMutex());
    // Returns a copy taken under the lock, so a later capture start cannot change the caller's
    // string.
    return lastCaptureText();
}

void noteCaptureStarted(const std::string& summary, const base::Logger& logger)
{
    {
        std::lock_guard lock(lastCaptureMutex());
        lastCaptureText() = base::isoStamp(std::chrono::system_clock::now()) + " " + summary;
    }
    // Logging happens after the inner block, so the logger never runs while the mutex is held.
    logger.log("capture started: %{public}s", summary);
}

std::string recordingDisplaysReport(const std::string& displayName, std::chrono::system_clock::time_point now)
{
    std::string report = std::string(texts::kDisplaysTitle) + "\n----\nSnapshot: " + base::isoStamp(now) + "\n";
    report += std::string(texts::kLastCaptureStarted) + lastCaptureConfiguration().value_or("none") + "\n";
    report += std::string(texts::kDisplaysSampledAtConfiguration) + "\n";
    std::vector<std::string> lines;
    // If the connection cannot be opened, no lines are gathered and the report says the displays
    // are unavailable.
    if (auto connection = X11Connection::open(displayName)) {
        std::vector<std::uint32_t> numbers;
        for (const Monitor& monitor : currentMonitors(**connection)) numbers.push_back(monitor.display.displayID);
        // Mirrors the whole-screen rule in displayDescription: with no RandR monitors, the root
        // window number serves as the single display.
        if (numbers.empty() && !(*connection)->hasRandrMonitors()) numbers.push_back((*connection)->root());
        std::sort(numbers.begin(), numbers.end());
        for (std::uint32_t number : numbers) lines.push_back(displayDescription(**connection, number, true));
    }
    // Unavailable lines still count, so this branch is taken only when no display number was found
    // at all.
    if (lines.empty()) {
        report += std::string(texts::kCurrentDisplaysUnavailable) + "\n";
    } else {
        for (const std::string& line : lines) report += line + "\n";
    }
    report += std::string(texts::kDisplayIDsAreSessionLocal) + "\n";
    report += std::string(texts::kRoutingUnverified) + "\n\n";
    return report;
}

void collectThunderboltLines(const std::vector<ThunderboltItem>& items, int depth, bool& truncated,
                             std::vector<std::string>& lines)
{
    // Depth is checked before the list is looked at, so the call for the children of any item at
    // depth 8 sets truncated, whether or not those children exist.
    if (depth > kThunderboltDepthLimit) {
        truncated = true;
        return;
    }
    for (const ThunderboltItem& item : items) {
        // Checked before each item, device or not. Once 16 lines exist, any further item marks
        // truncated even when it would add no line.
        if (lines.size() >= kThunderboltLineLimit) {
            truncated = true;
            return;
        }
        if (item.isDevice) lines.push_back(deviceLine(item));
        // Children are visited right after their parent, so lines come depth first in sorted
        // folder order.
        collectThunderboltLines(item.children, depth + 1, truncated, lines);
    }
}

std::optional<std::vector<ThunderboltItem>> readThunderboltBus(const std::filesystem::path& busFolder)
{
    std::error_code error;
    std::vector<std::filesystem::path> domains;
    // Only entries of the devices folder whose names start with "domain" are taken. A failure to
    // list the folder makes the whole bus unreadable.
    for (const auto& entry : std::filesystem::directory_iterator(busFolder / "devices", error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("domain")) domains.push_back(entry.path());
    }
    if (error) return std::nullopt;
    std::sort(domains.begin(), domains.end());
    std::vector<ThunderboltItem> items;
    for (const auto& domain : domains) {
        // The bus lists links; the nesting is in the folders they point to.
        const auto real = std::filesystem::canonical(domain, error);
        // A domain link that cannot be resolved turns the whole result into nothing, not a partial
        // tree.
        if (error) return std::nullopt;
        // The domain item itself is never a device; its routers start at depth 1.
        ThunderboltItem item;
        item.children = routersBelow(real, 1);
        items.push_back(std::move(item));
    }
    return items;
}

std::string thunderboltSection(const std::optional<std::vector<ThunderboltItem>>& items)
{
    const std::string heading = std::string(texts::kAccessoriesTitle) + "\n----\n";
    const std::string footer = std::string(texts::kAccessoriesFooter) + "\n\n";
    // An unreadable bus prints the unavailable text between heading and footer.
    if (!items) return heading + std::string(texts::kAccessoriesUnavailable) + "\n" + footer;
    bool truncated = false;
    std::vector<std::string> lines;
    collectThunderboltLines(*items, 0, truncated, lines);
    std::string section = heading;
    // A readable bus with no devices gets the no-accessories line instead of an empty section.
    if (lines.empty()) section += std::string(texts::kNoAccessories) + "\n";
    for (const std::string& line : lines) section += line + "\n";
    if (truncated) section += std::string(texts::kInventoryTruncated) + "\n";
    return section + footer;
}

std::string appendThunderboltReport(std::string text, bool allowDiscovery, const std::filesystem::path& busFolder)
{
    // While discovery is not allowed, the bus is not touched at all and only the deferral notice
    // is appended.
    if (!allowDiscovery) return text + std::string(texts::kAccessoriesDeferred) + "\n\n";
    return text + thunderboltSection(readThunderboltBus(busFolder));
}

} // namespace kestrova::app
