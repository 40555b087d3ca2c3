// A still-frame export's sentences that carry numbers or names.
#include "converter_engine/frame_export/frame_export_texts.h"

#include "kestrova_base/text/number_text.h"

namespace kestrova::engine {

std::string framesTooLargeText(std::int64_t frames)
{
    return "The destination drive is too full to save " + formatInt(frames) + " frames: ";
}

std::string frameCountText(std::int64_t written, std::int64_t expected)
{
    return "ffmpeg wrote " + formatInt(written) + " files where " + formatInt(expected) + " were expected.";
}

std::string invalidFrameText(std::string_view formatName)
{
    return "A frame is empty or not a valid " + std::string(formatName) + " image.";
}

std::string frameNamingText(int errorCode)
{
    return "Could not name the frames (errno " + formatInt(errorCode) + ").";
}

std::string frameListText(int errorCode)
{
    return "Could not write the frame list (errno " + formatInt(errorCode) + ").";
}

std::string unselectedFramesText(std::int64_t written, std::int64_t selected)
{
    return "ffmpeg wrote " + formatInt(written) + " frames that do not match the " + formatInt(selected)
           + " selected. Nothing was saved.";
}

std::string frameLogText(std::string_view failureName)
{
    return "ffmpeg's frame log could not be read (" + std::string(failureName) + "). Nothing was saved.";
}

std::string noFreeFolderNameText(int attempts)
{
    return "could not find a free folder name (" + formatInt(attempts) + " tries)";
}

std::string frameToolLaunchText(std::string_view errnoText)
{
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

} // namespace kestrova::engine
