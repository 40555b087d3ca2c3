// A still-frame export's sentences that carry numbers or names.
#include "converter_engine/frame_export/frame_export_texts.h"

#include "converter_engine/engine_texts.h"
#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/text/number_text.h"

#include <cerrno>

namespace kestrova::engine {

// Ends with ": " because the caller adds the folder's path after it.
std::string framesTooLargeText(std::int64_t frames)
{
    return "The destination drive is too full to save " + base::formatInt(frames) + " frames: ";
}

std::string frameCountText(std::int64_t written, std::int64_t expected)
{
    return "ffmpeg wrote " + base::formatInt(written) + " files where " + base::formatInt(expected) + " were expected.";
}

std::string invalidFrameText(std::string_view formatName)
{
    return "A frame is empty or not a valid " + std::string(formatName) + " image.";
}

std::string frameNamingText(int errorCode, const std::filesystem::path& destination)
{
    // On a full disk, the shared disk-full sentence naming the destination replaces the errno
    // text.
    if (errorCode == ENOSPC)
        return diskFullNothingSavedText(destination);
    return "Could not name the frames (" + base::errnoText(errorCode) + ").";
}

std::string frameListText(int errorCode, const std::filesystem::path& destination)
{
    // Same split as frameNamingText, here for writing frames.json.
    if (errorCode == ENOSPC)
        return diskFullNothingSavedText(destination);
    return "Could not write the frame list (" + base::errnoText(errorCode) + ").";
}

std::string unselectedFramesText(std::int64_t written, std::int64_t selected)
{
    // Same shape as frameCountText, but it ends by saying nothing was saved.
    return "ffmpeg wrote " + base::formatInt(written) + " frames that do not match the " + base::formatInt(selected)
           + " selected. Nothing was saved.";
}

std::string frameLogText(std::string_view failureName)
{
    return "ffmpeg's frame log could not be read (" + std::string(failureName) + "). Nothing was saved.";
}

std::string noFreeFolderNameText(int attempts)
{
    // Starts lower-case and has no closing full stop, unlike the other sentences here.
    return "could not find a free folder name (" + base::formatInt(attempts) + " tries)";
}

std::string frameToolLaunchText(std::string_view errnoText)
{
    // Takes the errno text already made, unlike frameNamingText, which turns a code into text
    // itself.
    return "Could not start ffmpeg (" + std::string(errnoText) + ").";
}

std::string frameFolderClearText(std::string_view errnoText)
{
    return "Could not clear the frames folder (" + std::string(errnoText) + ").";
}

std::string frameFolderCreateText(std::string_view errnoText)
{
    return "Could not create the frames folder (" + std::string(errnoText) + ").";
}

std::string workingFolderText(std::string_view errnoText)
{
    return "Could not prepare the working folder (" + std::string(errnoText) + ").";
}

// The sentence shown to the user; rawValue gives the stored form instead.
std::string_view frameWarningText(FrameWarning warning)
{
    switch (warning) {
    case FrameWarning::hdrNotToneMapped:
        return "HDR video: the frames aren't tone-mapped and may look washed out.";
    case FrameWarning::decodedShort:
        return "The video ended before its stated length; the frames cover the part that could be read.";
    case FrameWarning::budgetPruned:
        return "More changes were found than the frame limit; some were left out.";
    case FrameWarning::permissionsNotEnforced:
        return "This drive can't make the frames folder private; it follows the drive's own access rules.";
    case FrameWarning::contactSheetSkipped:
        return "The contact sheet couldn't be made; the frames are saved without it.";
    }
    // Every enum value returns inside the switch, so only a value outside the enum, such as a cast
    // integer, reaches this empty view.
    return {};
}

} // namespace kestrova::engine
