/*
 * Builds the untrusted-intake confirmation texts and the ignored-requests notice as plain strings.
 * The alert's list names files by file name alone when they share one folder, and by full path
 * otherwise.
 */
#include "Kestrova/app/app_texts.h"

#include <algorithm>
#include <filesystem>
#include <optional>

namespace kestrova::app {

namespace {

// The list is capped at this many entries, and a count of the rest follows. For 13 files, ten are
// listed and then "… and 3 more".
constexpr std::size_t kListedFileNames = 10;

} // namespace

UntrustedIntakeAlertText untrustedIntakeAlertText(const std::string& presetName, const std::vector<std::string>& files)
{
    const std::size_t n = files.size();
    UntrustedIntakeAlertText text;
    if (n == 1)
        text.message = "Add \u201C" + std::filesystem::path(files.front()).filename().string() + "\u201D to Kestrova?";
    else
        text.message = "Add " + std::to_string(n) + " files to Kestrova?";

    // One shared folder is named once; files from several folders are listed in full.
    std::optional<std::filesystem::path> folder;
    // Starts false for an empty list, so no "From:" line is written and the empty folder is never
    // dereferenced. A single file counts as one folder.
    bool oneFolder = n > 0;
    for (const auto& file : files) {
        const auto parent = std::filesystem::path(file).parent_path();
        if (!folder)
            folder = parent;
        else if (*folder != parent)
            oneFolder = false;
    }
    std::string list;
    for (std::size_t i = 0; i < std::min(n, kListedFileNames); ++i) {
        if (i > 0)
            list += '\n';
        // With one shared folder, only the file name is listed, since the folder is printed once
        // on the "From:" line above.
        list += oneFolder ? std::filesystem::path(files[i]).filename().string() : files[i];
    }
    if (n > kListedFileNames)
        list += "\n\u2026 and " + std::to_string(n - kListedFileNames) + " more";
    text.informative = "Preset: " + presetName + "\n\n";
    if (oneFolder)
        text.informative += "From: " + folder->string() + "\n";
    text.informative += list;
    return text;
}

std::string ignoredUntrustedRequestsNotice(std::int64_t count)
{
    // Only exactly 1 takes the singular, so 0 reads "0 more requests … were ignored".
    const bool one = count == 1;
    return std::to_string(count) + (one ? " more request" : " more requests")
        + " to add files from a link " + (one ? "was" : "were")
        + " ignored because another one was waiting for your answer.";
}

} // namespace kestrova::app
