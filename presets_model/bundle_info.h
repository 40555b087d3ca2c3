// The bundle's information file, <root>/share/kestrova/bundle.json: identifier, version and build.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::presets {

// A plain value; reading it is safe from any thread.
struct BundleInfo {
    std::string identifier;
    std::optional<std::string> version; // absent when the file has none
    std::optional<std::string> build;

    bool operator==(const BundleInfo&) const = default;

    // True when the file names this product: only then does the process count as having a bundle.
    bool hasProductIdentifier() const;
    // "<version> (<build>)", "?" for a missing part.
    std::string versionText() const;

    // <root>/share/kestrova/bundle.json; absent when missing, unreadable, over 64 KiB, not a JSON
    // object or without a text "id".
    static std::optional<BundleInfo> read(const std::filesystem::path& bundleRoot);
    // The running program's bundle: only an executable in <root>/bin or <root>/libexec/kestrova
    // has one, so test binaries elsewhere in a build tree never do.
    static std::optional<BundleInfo> main();
};

} // namespace kestrova::presets
