/*
 * Finds the user's videos folder by reading the XDG user-dirs file under the config home and
 * parsing its XDG_VIDEOS_DIR lines, falling back to ~/Videos. The default recordings folder sits
 * inside it, and the recovery root goes under the data home. parseVideosFolder splits the text
 * into lines and hands each one to videosLine. That function accepts only a quoted value that
 * begins with $HOME followed by a slash or the closing quote, or with an absolute path.
 */
#include "Kestrova/recording/recording_folders.h"

#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/user_folders.h"

#include <fcntl.h>

namespace kestrova::app {

namespace {
constexpr std::string_view kVideosKey = "XDG_VIDEOS_DIR";
constexpr std::string_view kHomeVariable = "$HOME";
// The file holds a handful of short lines.
constexpr std::size_t kMaximumUserDirsSize = 64 * 1024;

std::string_view skipBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// The value of one `XDG_VIDEOS_DIR="…"` line, read as the desktop's own readers do: a
// backslash keeps the next character, the quote ends the value.
std::optional<std::filesystem::path> videosLine(std::string_view line, const std::filesystem::path& home)
{
    line = skipBlanks(line);
    if (!line.starts_with(kVideosKey))
        return std::nullopt;
    line = skipBlanks(line.substr(kVideosKey.size()));
    if (!line.starts_with('='))
        return std::nullopt;
    line = skipBlanks(line.substr(1));
    if (!line.starts_with('"'))
        return std::nullopt;
    line.remove_prefix(1);

    // $HOME counts only when a '/' or the closing quote follows it. So "$HOMEX/v" is not expanded,
    // and because it does not start with '/' it is rejected by the next test.
    bool relativeToHome = false;
    if (line.starts_with(kHomeVariable)) {
        const std::string_view rest = line.substr(kHomeVariable.size());
        if (rest.starts_with('/') || rest.starts_with('"')) {
            relativeToHome = true;
            line = rest;
        }
    }
    if (!relativeToHome && !line.starts_with('/'))
        return std::nullopt;

    std::string value;
    // Copies up to the first unescaped quote, or to the end of the line when the quote is missing.
    // A backslash that is the last character is kept as itself.
    for (std::size_t i = 0; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
            ++i;
        value += line[i];
    }
    // Trailing slashes are dropped, but a lone "/" stays as the root.
    while (value.size() > 1 && value.back() == '/')
        value.pop_back();
    if (!relativeToHome)
        return std::filesystem::path(value);
    // Example: "$HOME/Movies/" leaves "/Movies", which is trimmed to "Movies" and gives
    // home/Movies. "$HOME" alone leaves an empty value and gives home itself.
    while (value.starts_with('/'))
        value.erase(0, 1);
    return value.empty() ? home : home / value;
}
} // namespace

std::optional<std::filesystem::path> parseVideosFolder(std::string_view userDirsText, const std::filesystem::path& home)
{
    std::optional<std::filesystem::path> found;
    while (!userDirsText.empty()) {
        const std::size_t end = userDirsText.find('\n');
        const std::string_view line = userDirsText.substr(0, end);
        // The last line needs no newline: npos makes substr take the rest and empties the text,
        // which ends the loop.
        userDirsText = end == std::string_view::npos ? std::string_view() : userDirsText.substr(end + 1);
        // A later line wins, as when the shell sources the file.
        if (auto value = videosLine(line, home))
            found = std::move(value);
    }
    return found;
}

std::filesystem::path userVideosFolder(const base::UserFolders& folders)
{
    const std::filesystem::path file = folders.configHome() / "user-dirs.dirs";
    if (auto text = base::readRegularFile(AT_FDCWD, file.string(), kMaximumUserDirsSize)) {
        if (auto folder = parseVideosFolder(*text, folders.home))
            return *folder;
    }
    // Reached when the file cannot be read within the size cap or sets no usable XDG_VIDEOS_DIR
    // value.
    return folders.home / "Videos";
}

std::filesystem::path defaultRecordingsFolder(const base::UserFolders& folders)
{
    return userVideosFolder(folders) / kRecordingsFolderName;
}

std::filesystem::path recordingRecoveryRoot(const base::UserFolders& folders)
{
    return folders.dataHome() / "kestrova" / kRecordingRecoveryFolderName;
}

} // namespace kestrova::app
