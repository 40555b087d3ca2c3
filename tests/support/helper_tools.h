// The build tree's ffmpeg, ffprobe and gifsicle as a job's tools. Header-only: the support
// library does not link the engine.
#pragma once

#include "converter_engine/tools.h"
#include "tests/support/media_fixtures.h"

namespace kestrova::test {

inline engine::Tools helperTools()
{
    return engine::Tools{helpersDir() / "ffmpeg", helpersDir() / "ffprobe", helpersDir() / "gifsicle", std::nullopt};
}

} // namespace kestrova::test
