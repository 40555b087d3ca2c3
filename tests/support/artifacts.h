// Where tests leave screenshots and other pictures for a person to look at.
#pragma once

#include <filesystem>

namespace kestrova::test {

// build/artifacts, made on first use.
inline std::filesystem::path artifacts()
{
    std::filesystem::path folder = std::filesystem::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
    std::filesystem::create_directories(folder);
    return folder;
}

} // namespace kestrova::test
