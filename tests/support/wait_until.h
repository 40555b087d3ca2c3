// Waiting for what another process or thread does: a condition polled until it holds, never a
// fixed delay standing in for it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace kestrova::test {

// True once `condition` holds; false when `timeout` passed first (a test then fails, never hangs).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A fake tool's readiness file (see fake_tool.h) appeared.
bool waitForFile(const std::filesystem::path& file, std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace kestrova::test
