// The recording sections of the support report: the displays as the test's X server reports
// them, names made safe to paste, and the accessories read from a Thunderbolt bus laid out in a
// temporary folder the way the kernel lays it out.
#include "Kestrova/recording/capture/recording_diagnostics.h"
#include "tests/Kestrova/recording/capture/x11_fixture.h"
#include "tests/support/artifacts.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace kestrova::app {
namespace {

// Keeps only the pieces that a newline ends, so text after the last newline is dropped and a
// closing blank line gives one empty string. Example: "a\n\nb" gives {"a", ""}, with the first
// newline at 1, the second at 2, and no newline after "b".
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The condition assigns end before each use, so it needs no initial value; start then moves
    // one past the newline just found.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(RecordingDisplaysReport, DescribesEachDisplayOfTheServerAndTheLastCaptureStarted)
{
    auto connection = test::openTestDisplay();
    ASSERT_TRUE(connection);
    auto content = loadX11ShareableContent(*connection);
    ASSERT_TRUE(content);
    // A fixed instant, so the Snapshot line can be compared exactly; the report writes it as a UTC
    // time ending in Z.
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours(9) + std::chrono::minutes(30);

    // The empty first argument, unlike the ":4099" of the next test, reads the test's own X
    // server: the line count below is checked against the displays loaded from it.
    const std::string report = recordingDisplaysReport({}, now);
    // Kept in the artifacts folder for reading after a run; nothing here reads the file back.
    std::ofstream(test::artifacts() / "recording-displays-report.txt") << report;
    auto lines = linesOf(report);
    // There are eight fixed lines: five before the displays, then two notes and the empty string
    // from the closing blank line. One line per display comes on top of these.
    ASSERT_EQ(lines.size(), 8u + content->displays.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
              (std::vector<std::string>{"Recording displays", "----", "Snapshot: 2026-03-01T09:30:00Z",
                                        "Last capture started in this launch: none",
                                        "Display details were sampled at configuration; a window can move after configuration."}));
    // Xvfb has no EDID and may report no refresh: those facts say so instead of guessing.
    const std::regex display("display=[0-9]+ name=[^ ]+ builtIn=false vendor=(unavailable|[0-9]+) model=(unavailable|[0-9]+) "
                             "mode=[0-9]+x[0-9]+ pixels=[0-9]+x[0-9]+ scale=1\\.0 reportedHz=(unavailable|[0-9]+\\.[0-9]{3}) "
                             "maximumFPS=(unavailable|[0-9]+)");
    // The regex accepts any WxH, so the first display's own size is also looked for as its mode
    // field.
    const X11Rect& frame = content->displays.front().frame;
    EXPECT_TRUE(std::regex_match(lines[5], display)) << lines[5];
    EXPECT_NE(lines[5].find(" mode=" + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " "), std::string::npos);
    // The last element is empty because the report ends with a blank line, which linesOf turns
    // into one empty string.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
              (std::vector<std::string>{"Display IDs are session-local. Reported refresh is not measured recording FPS.",
                                        "Display-to-dock/HDMI routing: unverified.", ""}));

    // A display that is gone is named as such; the capture's own line leaves the name out.
    EXPECT_EQ(displayDescription(*connection, 0xfffffff0u, true), "display=4294967280 unavailable");
    // With false as the last argument the name is left out, as the capture's own line needs.
    const std::string captureLine = displayDescription(*connection, content->displays.front().displayID, false);
    EXPECT_EQ(captureLine.find(" name="), std::string::npos);

    noteCaptureStarted("mode=display requestedFPS=30", base::categoryLogger(base::LogCategory::recording));
    lines = linesOf(recordingDisplaysReport({}, now));
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("Last capture started in this launch: "
                                                      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z mode=display requestedFPS=30")))
        << lines[3];
}

TEST(RecordingDisplaysReport, AServerThatCannotBeReachedListsNoDisplays)
{
    // With no server to read, one "Current displays: unavailable" line stands where the display
    // lines go, giving the eight fixed lines plus one.
    const auto lines = linesOf(recordingDisplaysReport(":4099"));
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[5], "Current displays: unavailable");
}

TEST(DiagnosticName, ControlsBecomeSpacesAndLongNamesAreCut)
{
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string e = "e\xcc\x81"; // e and a combining acute: one character
    // Example for the cut: 119 x's, then e with its combining mark, make 120 characters, so "yz"
    // is dropped while the mark stays with its letter. A plain run of 130 x's is cut to 120.
    const Case cases[] = {
        {"line break", "DELL\nU2720Q", "DELL U2720Q"},
        {"tab, escape and a C1 control", "a\tb\x1b" "c\xc2\x85", "a b c "},
        {"format characters", "ab\xe2\x80\xaex\xef\xbb\xbf", "ab x "},
        {"plain name kept", "Built-in Display", "Built-in Display"},
        {"cut at 120", std::string(130, 'x'), std::string(120, 'x')},
        {"combining marks stay with their letter", std::string(119, 'x') + e + "yz", std::string(119, 'x') + e},
        {"invalid bytes replaced", "a\xff", "a\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        // Names the failing case, since all cases share one EXPECT.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(diagnosticName(c.text), c.expected);
    }
}

TEST(Edid, GivesVendorProductAndNameOfAWellFormedBlock)
{
    // 128 bytes is the size parseEdid accepts; the span of 127 below is refused.
    std::vector<std::uint8_t> edid(128, 0);
    // This header is what makes the block well formed; changing its first byte below makes
    // parseEdid give nothing at all.
    const std::uint8_t header[] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    edid[8] = 0x10; // "DEL"
    edid[9] = 0xac;
    edid[10] = 0x34; // product 0x1234, little-endian
    edid[11] = 0x12;
    // The second descriptor names the monitor, ended by a line feed and padded.
    const std::string name = "DELL U2720Q\n ";
    // Byte 3 of the descriptor at offset 72 is its tag, and its text begins at byte 5. The name
    // ends at the line feed, so the padding after it is not part of the name.
    edid[72 + 3] = 0xfc;
    std::copy(name.begin(), name.end(), edid.begin() + 72 + 5);
    // The vendor is read from bytes 8 and 9 high byte first (0x10, 0xac gives 0x10ac), while the
    // product is read low byte first (0x34, 0x12 gives 0x1234).
    EXPECT_EQ(parseEdid(edid), (EdidFacts{0x10ac, 0x1234, "DELL U2720Q"}));

    edid[72 + 3] = 0xff; // a serial number is not a name
    EXPECT_EQ(parseEdid(edid), (EdidFacts{0x10ac, 0x1234, std::nullopt}));
    EXPECT_EQ(parseEdid(std::span(edid).first(127)), std::nullopt);
    // One wrong header byte refuses the whole block, not only its name.
    edid[0] = 0x01;
    EXPECT_EQ(parseEdid(edid), std::nullopt);
}

TEST(DisplaysIntersecting, OverlapsOnlyInAscendingOrder)
{
    // The displays are not in ID order, so the results below show that the output is sorted by ID.
    const std::vector<std::pair<std::uint32_t, X11Rect>> displays{
        {900, {1920, 0, 1280, 1024}}, {400, {0, 0, 1920, 1080}}, {500, {0, 1080, 1920, 1080}}};
    // The area spans x 1800 to 2100 and y 100 to 300. It crosses 400's right edge at 1920 and lies
    // inside 900's y range of 0 to 1024.
    EXPECT_EQ(displaysIntersecting(displays, {1800, 100, 300, 200}), (std::vector<std::uint32_t>{400, 900}));
    // Touching an edge is no overlap.
    EXPECT_EQ(displaysIntersecting(displays, {1920, 1024, 100, 50}), std::vector<std::uint32_t>{});
    // The area spans y 1000 to 1200 and so crosses the line at 1080 between displays 400 and 500.
    EXPECT_EQ(displaysIntersecting(displays, {10, 1000, 10, 200}), (std::vector<std::uint32_t>{400, 500}));
}

// The mode defaults to "USB4"; a nullopt mode prints as reportedMode=unavailable, and so does an
// empty vendor.
ThunderboltItem device(std::string vendor, std::string product, std::optional<std::string> mode = "USB4")
{
    ThunderboltItem item;
    item.isDevice = true;
    item.vendor = std::move(vendor);
    item.product = std::move(product);
    item.mode = std::move(mode);
    return item;
}

TEST(ThunderboltSection, ListsDevicesDepthFirstUpToTheLimits)
{
    const std::string heading = "Attached Thunderbolt/USB4 accessories at report time\n----\n";
    const std::string footer =
        "Display routing is unverified. USB-only docks are outside this inventory. A partial OS report can omit devices.\n\n";

    // The default bus item is not a device and is not printed. Its children are listed depth
    // first: the dock, the display under it, then the SSD.
    ThunderboltItem bus;
    // The control byte becomes one space next to the existing one, hence "Dock  Pro" with two
    // spaces.
    ThunderboltItem dock = device("Dock Maker", "Dock\x01 Pro");
    dock.children.push_back(device("", "Display", std::nullopt));
    bus.children = {dock, device("Drive Co", "SSD")};
    EXPECT_EQ(thunderboltSection(std::vector<ThunderboltItem>{bus}),
              heading + "vendor=Dock Maker product=Dock  Pro reportedMode=USB4\n"
                        "vendor=unavailable product=Display reportedMode=unavailable\n"
                        "vendor=Drive Co product=SSD reportedMode=USB4\n" + footer);

    // A single default item is neither a device nor has any children, so the section says none
    // were reported.
    EXPECT_EQ(thunderboltSection(std::vector<ThunderboltItem>{ThunderboltItem{}}),
              heading + "No accessories reported; this does not prove no dock is connected.\n" + footer);
    // nullopt stands for discovery that failed, which is worded differently from an empty
    // inventory.
    EXPECT_EQ(thunderboltSection(std::nullopt),
              heading + "Unavailable: hardware discovery failed or returned an unsupported report.\n" + footer);

    // Sixteen devices are all listed with no note. With twenty, P0 to P15 are listed, P16 onward
    // are left out, and the truncation note is added.
    for (const std::size_t count : {16u, 20u}) {
        SCOPED_TRACE(count);
        ThunderboltItem many;
        for (std::size_t i = 0; i < count; ++i) many.children.push_back(device("V", "P" + std::to_string(i)));
        const std::string section = thunderboltSection(std::vector<ThunderboltItem>{many});
        EXPECT_NE(section.find("product=P15 "), std::string::npos);
        EXPECT_EQ(section.find("product=P16 "), std::string::npos);
        EXPECT_EQ(section.find("Inventory truncated.\n") != std::string::npos, count == 20);
    }

    // A chain deeper than eight levels is cut there, and says so.
    ThunderboltItem chain = device("V", "deepest");
    // The loop puts nine parents over "deepest": level0 at the top at depth 0 and level8 at depth
    // 8. That leaves "deepest" at depth 9, beyond the limit.
    for (int level = 0; level < 9; ++level) {
        ThunderboltItem parent = device("V", "level" + std::to_string(8 - level));
        parent.children = {chain};
        // Assigning the item copies its whole child tree, so each parent holds its own copy of the
        // chain so far.
        chain = parent;
    }
    const std::string deep = thunderboltSection(std::vector<ThunderboltItem>{chain});
    EXPECT_NE(deep.find("product=level8 "), std::string::npos);
    EXPECT_EQ(deep.find("product=deepest "), std::string::npos);
    EXPECT_NE(deep.find("Inventory truncated.\n"), std::string::npos);
}

class ThunderboltBusTest : public ::testing::Test {
protected:
    // A router folder with its attributes, as the kernel shows it.
    std::filesystem::path router(const std::filesystem::path& parent, const std::string& name,
                                 std::vector<std::pair<std::string, std::string>> attributes)
    {
        // A power subfolder is made as the kernel's router folders have one. Each attribute file
        // holds its value plus a newline, so the reader has to drop that newline.
        const auto path = parent / name;
        std::filesystem::create_directories(path / "power");
        for (const auto& [key, value] : attributes) std::ofstream(path / key) << value << "\n";
        return path;
    }
    test::TempDir dir;
};

TEST_F(ThunderboltBusTest, ReadsRoutersNestedAsTheKernelNestsThem)
{
    // The bus lists links; the devices' own folders nest by route.
    const auto domain = dir.path() / "devices-tree" / "domain0";
    // The domain holds host 0-0, which holds the dock 0-1 and 0-3; the dock holds 0-301.
    const auto host = router(domain, "0-0", {{"device", "0x1234"}, {"vendor_name", "Host"}, {"device_name", "Controller"}});
    const auto dock = router(host, "0-1", {{"device", "0x0001"}, {"vendor_name", "Dock Maker"},
                                           {"device_name", "Dock"}, {"generation", "3"}});
    router(dock, "0-301", {{"device", "0x0002"}, {"vendor_name", "Screen Co"}, {"device_name", "Monitor"}, {"generation", "4"}});
    router(host, "0-3", {{"device", "0x0003"}, {"device_name", "Unnamed"}});
    std::filesystem::create_directories(dir.path() / "bus" / "devices");
    // Only the domain and the dock are linked from the bus. Monitor and Unnamed still appear, so
    // the reader walks the nested folders, and the dock is listed once despite being reached
    // twice.
    std::filesystem::create_directory_symlink(domain, dir.path() / "bus" / "devices" / "domain0");
    std::filesystem::create_directory_symlink(dock, dir.path() / "bus" / "devices" / "0-1");

    // The host router is not listed. The generation maps 3 to "Thunderbolt 3" and 4 to "USB4", and
    // a missing generation or vendor_name shows as unavailable.
    const std::string report = appendThunderboltReport("before\n", true, dir.path() / "bus");
    EXPECT_EQ(report, "before\nAttached Thunderbolt/USB4 accessories at report time\n----\n"
                      "vendor=Dock Maker product=Dock reportedMode=Thunderbolt 3\n"
                      "vendor=Screen Co product=Monitor reportedMode=USB4\n"
                      "vendor=unavailable product=Unnamed reportedMode=unavailable\n"
                      "Display routing is unverified. USB-only docks are outside this inventory. A partial OS report can omit devices.\n\n");

    // No bus: discovery could not look.
    EXPECT_NE(appendThunderboltReport("", true, dir.path() / "missing").find("Unavailable: hardware discovery failed"),
              std::string::npos);
    // During a take nothing is read.
    EXPECT_EQ(appendThunderboltReport("x\n", false, dir.path() / "bus"),
              "x\nThunderbolt/USB4 discovery deferred or not requested. Copy again after recording finishes.\n\n");
}

} // namespace
} // namespace kestrova::app
