// Stand-ins for ffmpeg, ffprobe and gifsicle: the compiled fake tool for behaviour over time
// (progress, floods, readiness, hangs), /bin/sh scripts for output a test spells out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::test {

enum class FakeToolMode { progress, flood, ignoreTerm, hang };

// The compiled fake tool (tests/support/fake_tool.cpp); its modes and options are listed there.
std::filesystem::path fakeToolProgram();

// The /bin/sh line that runs the fake tool in `mode` with `options`, ignoring the arguments the
// script was given; for tables of scripts.
std::string fakeToolCommand(FakeToolMode mode, const std::vector<std::string>& options = {});

// An executable at `path` that runs the fake tool in `mode` with `options`, whatever arguments
// it is given (so that it can stand in for ffmpeg). Returns `path`.
std::filesystem::path installFakeTool(const std::filesystem::path& path, FakeToolMode mode,
                                      const std::vector<std::string>& options = {});

// Writes "#!/bin/sh\n" + body as an executable file and returns its path.
std::filesystem::path writeScript(const std::filesystem::path& path, std::string_view body);

} // namespace kestrova::test
