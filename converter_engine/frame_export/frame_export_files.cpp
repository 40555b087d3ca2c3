/*
 * Does the file work around the ffmpeg passes: a free-space estimate before any work, reading the
 * numbered stills back for count, type, signature and flush, then renaming them to their manifest
 * names and writing frames.json through the folder's descriptor. verifyFrames expects the names
 * numberedFrameName makes, so it must run before writeFrameManifest renames them. publishedStem
 * trims by whole UTF-8 characters, and FrameWarningList drops repeats before calling its callback.
 */
#include "converter_engine/frame_export/frame_export_files.h"

#include "converter_engine/destination_checks.h"
#include "converter_engine/frame_export/frame_export_texts.h"
#include "converter_engine/made_folder_records.h"
#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/path_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace kestrova::engine {

namespace fs = std::filesystem;

namespace {

// Failures made here carry no error code and are never marked as cancelled.
std::unexpected<JobFailure> fail(std::string_view step, std::string text)
{
    return std::unexpected(JobFailure{std::string(step), std::nullopt, std::move(text), false});
}

std::string_view signature(FrameImageFormat format)
{
    using namespace std::string_view_literals;
    return format == FrameImageFormat::png ? "\x89PNG\r\n\x1a\n"sv : "\xFF\xD8\xFF"sv;
}

// The number of bytes of the UTF-8 character that ends `text`; 1 for a stray byte.
std::size_t lastCharacterLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t continuation = 0;
    // Counts at most three trailing continuation bytes (10xxxxxx), since no character has more.
    while (continuation < 3 && continuation < text.size() && (byte(text.size() - 1 - continuation) & 0xC0) == 0x80)
        ++continuation;
    // No continuation bytes, or nothing but continuation bytes, means the last byte stands alone.
    if (continuation == 0 || continuation == text.size())
        return 1;
    const unsigned char lead = byte(text.size() - 1 - continuation);
    // The lead byte sets the expected length: F0–F4 four, other bytes from E0 up three, C2–DF two,
    // the rest none. Text ending E2 82 AC has 2 continuation bytes and lead E2 expects 3, so 3 is
    // returned; any mismatch gives 1.
    const std::size_t expected = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    return expected == continuation + 1 ? expected : 1;
}

} // namespace

std::expected<void, JobFailure> checkFrameDestination(const fs::path& folder, std::optional<std::int64_t> frames,
                                                      const CapacityOverride& capacity)
{
    if (auto checked = checkDestinationFolder(folder); !checked)
        return checked;
    return checkFrameFreeSpace(folder, frames.value_or(FrameExtractionOptions::automaticMinimumFrames), capacity);
}

std::expected<void, JobFailure> checkFrameFreeSpace(const fs::path& folder, std::int64_t frames,
                                                    const CapacityOverride& capacity)
{
    // For 100 frames the estimate is 100 × 614,400 = 61,440,000 bytes, raised to the floor when
    // that is larger.
    const std::int64_t needed = std::max(frames * kBytesPerFrameEstimate, kMinimumFreeSpace);
    // An override replaces the real capacity query; nullopt from either means unknown and passes.
    const std::optional<std::int64_t> available = capacity ? capacity(folder) : availableCapacity(folder);
    if (available && *available < needed)
        return fail("preflight", framesTooLargeText(frames) + base::pathText(folder));
    return {};
}

std::string numberedFrameName(std::int64_t index, FrameImageFormat format)
{
    std::string number = base::formatInt(index);
    // Zero-padded to six digits: 42 gives 000042. From 1,000,000 up, every digit is kept.
    if (number.size() < 6)
        number.insert(0, 6 - number.size(), '0');
    return number + "." + std::string(fileExtension(format));
}

std::expected<void, JobFailure> verifyFrames(const fs::path& folder, std::int64_t count, FrameImageFormat format)
{
    std::vector<std::string> expected;
    for (std::int64_t i = 1; i <= count; ++i)
        expected.push_back(numberedFrameName(i, format));
    std::vector<std::string> found;
    // A folder that cannot be opened or listed leaves found empty, which fails the comparison
    // below whenever count is above 0.
    auto folderFd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (folderFd) {
        if (auto listed = base::listDirectory(folderFd->get()))
            found = std::move(*listed);
    }
    std::erase(found, std::string(kMadeFolderTokenName)); // the folder's proof of being ours, not a frame
    // Sorting removes listing order from the comparison; the six-digit padding makes text order
    // follow number order.
    std::ranges::sort(found);
    // Any extra, missing or differently named file fails here, and the text reports how many were
    // found.
    if (found != expected)
        return fail("verify", frameCountText(std::int64_t(found.size()), count));
    const std::string_view magic = signature(format);
    const std::string invalid = invalidFrameText(format == FrameImageFormat::png ? "PNG" : "JPEG");
    for (const std::string& name : expected) {
        auto fd = base::openAt(folderFd->get(), name, O_RDONLY | O_NOFOLLOW);
        if (!fd)
            return fail("verify", std::string(kFrameUnreadableText));
        auto st = base::fstatFd(fd->get());
        if (!st || !S_ISREG(st->st_mode) || st->st_size < 1)
            return fail("verify", invalid);
        std::string head(magic.size(), '\0');
        std::size_t got = 0;
        // A read can return fewer bytes, so the loop runs until the signature length is filled,
        // the file ends or a read fails.
        while (got < head.size()) {
            auto read = base::readFd(fd->get(), head.data() + got, head.size() - got);
            if (!read || *read == 0)
                break;
            got += *read;
        }
        if (got < head.size() || head != magic)
            return fail("verify", invalid);
        // Each still is flushed here, so a verify that succeeds means its data reached the drive.
        if (!base::fsyncFd(fd->get()))
            return fail("verify", std::string(kFrameNotSavedText));
    }
    return {};
}

std::expected<void, JobFailure> writeFrameManifest(const fs::path& folder, const FrameManifest& manifest,
                                                   FrameImageFormat format, bool ownerOnly, const fs::path& destination)
{
    // Links followed: the job gives its staging folder as the path of the descriptor it holds.
    auto folderFd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!folderFd)
        return fail("verify", frameNamingText(folderFd.error().code, destination));
    for (const FrameManifest::Frame& frame : manifest.frames) {
        const std::string from = numberedFrameName(frame.index, format);
        // Never replaces: a taken name is a fault, not something to overwrite.
        if (auto renamed = base::renameNoReplaceAt(folderFd->get(), from, folderFd->get(), frame.file); !renamed)
            return fail("verify", frameNamingText(renamed.error().code, destination));
        if (ownerOnly) {
            // Tightening to 0600 is best effort: an open or chmod failure does not fail the step.
            if (auto fd = base::openAt(folderFd->get(), frame.file, O_RDONLY | O_NOFOLLOW))
                (void)base::fchmodFd(fd->get(), 0600);
        }
    }
    auto json = manifest.jsonData();
    if (!json)
        return fail("verify", std::string(kFrameListNotFiniteText));
    base::AtomicWriteOptions options;
    options.mode = ownerOnly ? 0600 : 0644;
    options.replaceExisting = false;
    if (auto written = base::writeFileAtomically(folderFd->get(), std::string(FrameManifest::fileName), *json, options);
        !written)
        return fail("verify", frameListText(written.error().code, destination));
    (void)base::fsyncFd(folderFd->get());
    return {};
}

std::string publishedStem(const fs::path& source)
{
    std::string stem = source.stem().string();
    // Cut while stem plus 11 bytes reaches 256, which leaves room for the suffix and a number. A
    // 250-byte stem ends at 244 bytes or fewer.
    while (!stem.empty() && stem.size() + 11 >= 256)
        stem.resize(stem.size() - lastCharacterLength(stem));
    return stem;
}

void FrameWarningList::record(FrameWarning warning)
{
    // A warning already listed is ignored, so the callback does not hear it again.
    if (std::ranges::find(m_warnings, warning) != m_warnings.end())
        return;
    m_warnings.push_back(warning);
    if (m_onWarning)
        m_onWarning(warning);
}

} // namespace kestrova::engine
