// The product's fixed names and identifiers, spelled once for the application and the tool.
#pragma once

#include <string_view>

namespace kestrova::presets {

// Immutable literals; readable from any thread.
struct ProductIdentity {
    ProductIdentity() = delete;

    static constexpr std::string_view productName = "Kestrova";
    static constexpr std::string_view cliCommandName = "kestrova";
    static constexpr std::string_view logSubsystem = "com.kestrova.app";
    static constexpr std::string_view appGroupIdentifier = "K3PRZ7QW5M.group.com.kestrova.app";
    static constexpr std::string_view defaultsSuiteName = "com.kestrova.app";
    static constexpr std::string_view openRouterKeychainService = "com.kestrova.app.openrouter";
    static constexpr std::string_view urlScheme = "kestrova";
    static constexpr std::string_view appBundleName = "Kestrova.app"; // kept for completeness; unused here
    // The identifier a bundle.json must hold for the process to count as having a bundle.
    static constexpr std::string_view bundleIdentifier = "com.kestrova.app";

    // Version and build from the build configuration; "dev" when not set.
    static std::string_view version();
    static std::string_view build();
};

} // namespace kestrova::presets
