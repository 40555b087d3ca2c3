// Contact sheets for 1,000 kept 1280×720 JPEG stills (28 sheets), as a frame export draws and
// writes them. Usage: bench_contact_sheets [stills folder]: the folder must hold 000001.jpg …
// 001000.jpg (bench/contact_sheets.sh makes them); the sheets go into a temporary folder beside it.
#include "converter_engine/contact_sheet/contact_sheet.h"
#include "converter_engine/frame_export/frame_contact_sheets.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace kestrova::engine;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: bench_contact_sheets <folder with 000001.jpg … 001000.jpg>\n", stderr);
        return 2;
    }
    const fs::path stills = argv[1];
    std::vector<FrameManifest::Frame> frames;
    for (std::int64_t i = 1; i <= 1000; ++i) {
        FrameManifest::Frame frame;
        frame.index = i;
        frame.time = double(i) * 0.5;
        frame.width = 1280;
        frame.height = 720;
        frames.push_back(frame);
    }
    const fs::path sheets = stills / "sheets";
    fs::create_directories(sheets);
    const int folder = ::open(sheets.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return 1;
    const auto started = std::chrono::steady_clock::now();
    const ContactSheetRun run = writeContactSheets(frames, folder, true, [&](const auto& shown) {
        auto drawn = ContactSheet::renderFrames(shown, stills, FrameImageFormat::jpeg);
        return drawn ? std::optional<std::string>(std::move(*drawn)) : std::nullopt;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ::close(folder);
    std::printf("%zu sheets for 1000 stills in %.2f s (goal < 5 s)%s\n", run.written.size(), seconds,
                run.skipped ? ", SKIPPED" : "");
    return run.skipped ? 1 : 0;
}
