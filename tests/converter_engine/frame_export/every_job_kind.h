// One job of each kind that publishes into a destination, run the same way by every test of
// what a destination does to jobs: conversions, audio, Fast cuts, GIFs, joins and frame exports.
#pragma once

#include "converter_engine/conversion_job.h"
#include "converter_engine/frame_export/frame_extraction_job.h"
#include "kestrova_base/files/held_folder.h"

#include "tests/support/helper_tools.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace kestrova::engine::kinds {

enum class JobKind { convert, audio, cut, frames, gif, join };
struct JobKindCase {
    const char* name;
    JobKind kind;
};
inline constexpr JobKindCase kEveryJobKind[] = {
    {"convert", JobKind::convert}, {"audio", JobKind::audio}, {"cut", JobKind::cut}, {"frames", JobKind::frames}};

struct JobRun {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::filesystem::path workRoot;
    Tools tools = kestrova::test::helperTools();
    bool plentyOfRoom = false;          // the preflight's free-space checks pass whatever the drive holds
    std::function<void()> afterStaging; // frames: once the staging folder exists
    // Between the staging folder's creation and its opening.
    std::function<void(int parentFd, const std::string& name)> stagingMade;
    std::function<void()> whileProducing; // once, while the tools write into the staging folder
    std::function<void()> beforePublishing;
    base::FolderRename renameIntoPlace; // frames: the rename that publishes the folder
};

// One job of the kind; the published file or frames folder.
std::expected<std::filesystem::path, JobFailure> runJobOfKind(JobKind kind, const JobRun& run);

// "step (errno) cancelled: text", for comparing failures whole.
std::string describe(const JobFailure& failure);
std::string describe(const std::expected<std::filesystem::path, JobFailure>& result);

} // namespace kestrova::engine::kinds
