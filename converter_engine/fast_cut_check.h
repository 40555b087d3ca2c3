// The strict decodes of a finished Fast cut's first and last second, run as one ffmpeg.
#pragma once

#include "converter_engine/job_failure.h"
#include "converter_engine/job_steps.h"
#include "kestrova_base/processes/cpu_load.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine::FastCut {

// ffmpeg's arguments for decoding both boundaries of `file` in one run: the file twice as an
// input, each with its own decode options, each into its own null output of one second. An
// output that receives no picture fails the run, as a decode that found none fails alone;
// the first second's pictures are the ones "-progress" counts.
std::vector<std::string> boundaryCheckArguments(const std::filesystem::path& file);

// Each boundary's verdict, worded as its own decode words it.
struct BoundaryVerdicts {
    std::expected<void, JobFailure> first;
    std::expected<void, JobFailure> last;
};

// How the two seconds are decoded: by one ffmpeg (one start-up less of CPU), or by one each,
// side by side (neither waits for the other's pictures in one ffmpeg's main loop).
enum class BoundaryDecodes { together, apart };

// Apart only when the second ffmpeg finds cores nobody else wants; unknown load: together.
BoundaryDecodes boundaryDecodesFor(const std::optional<base::CpuLoad>& load);

// Decodes both boundaries with one ffmpeg. Only when that run fails (and was not cancelled)
// are the two seconds decoded apart, side by side: which of them failed, and with what, is
// then what it was when each always ran on its own. `apart` goes there at once, so the
// verdicts are the same either way. Blocks the calling thread; the steps' token stops it.
BoundaryVerdicts checkBoundaries(JobSteps& steps, const std::filesystem::path& file, BoundaryDecodes how);

} // namespace kestrova::engine::FastCut
