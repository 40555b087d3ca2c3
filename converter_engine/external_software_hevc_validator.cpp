/*
 * Checks that a folder holds a usable ffmpeg/ffprobe pair and builds the
 * ExternalSoftwareHEVCToolchain record that identifies it. validate inspects each program: it must
 * exist, resolve to a regular executable x86-64 ELF file, and be hashed with SHA-256. The two must
 * resolve to different files. Each is then run with -version, and both must report the same
 * version word. ffmpeg's encoder, filter and muxer lists must name libx265, scale and mp4. Every
 * command goes through the injected RunCommand, by default one whose watchdog cancels the child
 * after a time limit. Finally recheckIdentity inspects both programs again and compares their
 * paths and hashes with the record.
 */
#include "converter_engine/external_software_hevc_validator.h"

#include "converter_engine/engine_texts.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/threads/timer_service.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/processes/process_runner.h"
#include "converter_engine/tools.h"
#include "kestrova_base/text/utf8_text.h"
#include "kestrova_base/processes/program_lookup.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kestrova::engine {

using base::ProcessRunner;
using base::ProcessResult;

namespace {

namespace fs = std::filesystem;
using Error = ExternalSoftwareHEVCValidationError;
using Failure = ExternalSoftwareHEVCValidationFailure;
using base::UniqueFd;

// sha256Of reads the file in pieces of this size, so its memory use stays fixed whatever the
// executable's size.
constexpr std::size_t kHashChunkBytes = 1024 * 1024;
// isNativeExecutable reads at most this many leading bytes, but only the first 64, the ELF64
// header, are examined.
constexpr std::size_t kHeaderBytes = 4096;

struct Inspected {
    fs::path url; // resolved, standardised
    std::string sha256;
};

// "." and ".." removed lexically, no trailing separator; links stay.
fs::path standardized(const fs::path& path)
{
    fs::path normal = fs::absolute(path).lexically_normal();
    // For "/opt/ff/bin/../tools/", lexically_normal gives "/opt/ff/tools/", whose filename is
    // empty, so this step yields "/opt/ff/tools". The root "/" is left as it is.
    if (!normal.has_filename() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

[[nodiscard]] std::expected<UniqueFd, SysError> openForReading(const fs::path& path)
{
    // O_CLOEXEC keeps the descriptor from being inherited by child processes started while it is
    // open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return base::sysFailure("open " + path.string());
    return fd;
}

[[nodiscard]] std::expected<std::string, SysError> sha256Of(const fs::path& path)
{
    auto fd = openForReading(path);
    if (!fd)
        return std::unexpected(fd.error());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // A context that cannot be created or initialised is reported as an ENOMEM SysError labelled
    // SHA-256.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(SysError{"SHA-256", ENOMEM});
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[kHashChunkBytes]);
    for (;;) {
        // Reads until end of file. An interrupted read is retried; any other read error abandons
        // the hash.
        ssize_t n = base::retryOnEintr([&] { return ::read(fd->get(), buffer.get(), kHashChunkBytes); });
        if (n < 0)
            return base::sysFailure("read " + path.string());
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.get(), static_cast<std::size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    // Each digest byte becomes two lower-case hex digits, high nibble first, so 0xA7 gives "a7"
    // and the 32-byte SHA-256 digest yields the 64-character text the record stores.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xF];
    }
    return text;
}

[[nodiscard]] std::expected<Inspected, Failure> inspect(const fs::path& folder, const std::string& name)
{
    const fs::path candidate = folder / name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) // follows links: a dangling one is missing
        return std::unexpected(Error::missingExecutable(name));
    char resolved[PATH_MAX];
    // realpath resolves every link and relative component. Its failure after stat succeeded is
    // reported as notRegularFile, not as missing.
    if (!::realpath(candidate.c_str(), resolved))
        return std::unexpected(Error::notRegularFile(name));
    // realpath's result is already absolute and normalised; this keeps the path string in the same
    // form that recheckIdentity later compares against.
    const fs::path url = standardized(resolved);
    // The resolved target is checked, not the link, so a link to a directory or device is refused.
    if (::stat(url.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(Error::notRegularFile(name));
    if (!base::isExecutableFile(url))
        return std::unexpected(Error::notExecutable(name));
    // A read error while checking the header is passed up as a SysError failure; a readable file
    // that is not an x86-64 ELF becomes unsupportedExecutable.
    auto native = ExternalSoftwareHEVCValidator::isNativeExecutable(url);
    if (!native)
        return std::unexpected(native.error());
    if (!*native)
        return std::unexpected(Error::unsupportedExecutable(name));
    // The hash covers the resolved file, so it identifies the bytes that will actually run rather
    // than the link.
    auto digest = sha256Of(url);
    if (!digest)
        return std::unexpected(digest.error());
    return Inspected{url, *digest};
}

bool isLineBreak(char32_t cp)
{
    // The Unicode line breaks LF, VT, FF, CR, NEL, LINE SEPARATOR and PARAGRAPH SEPARATOR.
    return (cp >= 0x0A && cp <= 0x0D) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
}

bool isSpace(char32_t cp)
{
    // Whitespace that is not a line break, so wordsOf splits only within one line.
    return cp != '\n' && !isLineBreak(cp) && base::isWhitespaceOrNewline(cp);
}

// Splits valid UTF-8 at characters matching `separator`, dropping empty segments.
template <typename Separator>
std::vector<std::string_view> splitAt(std::string_view text, Separator separator)
{
    std::vector<std::string_view> result;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte alone: 0x41 gives 1, 0xC3 gives 2, 0xE2
        // gives 3 and 0xF0 gives 4. The input must be valid UTF-8, which runValidationCommand
        // ensures by discarding any other output.
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t cp = byte;
        if (length > 1) {
            // Keeps the lead byte's payload bits, then adds six bits from each continuation byte.
            // For length 2 the mask is 0xFF >> 3 = 0x1F, so for é (C3 A9) the result is 0x03 << 6
            // | 0x29 = 0xE9.
            cp = byte & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if (separator(cp)) {
            // Adjacent separators leave start equal to i, so no empty segment is pushed: "a", two
            // line breaks, then "b" gives just "a" and "b".
            if (i > start)
                result.push_back(text.substr(start, i - start));
            start = i + length;
        }
        i += length;
    }
    // Text after the last separator forms the final segment.
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

std::vector<std::string_view> linesOf(std::string_view text)
{
    return splitAt(text, isLineBreak);
}

std::vector<std::string_view> wordsOf(std::string_view line)
{
    return splitAt(line, isSpace);
}

std::uint16_t littleEndian16(const unsigned char* p)
{
    // Byte 0 is the low half: the bytes 3E 00 give 62.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Shared by the watchdog callback and the running command. Once finished is set under the lock, a
// timer that checks it returns without cancelling.
struct TimeoutState {
    std::mutex lock;
    bool finished = false;
};

} // namespace

// Each factory fills only the fields its kind uses; kinds without a status or detail carry 0 and
// an empty string.
Error Error::missingExecutable(std::string name) { return {Kind::missingExecutable, std::move(name), 0, {}}; }
Error Error::notRegularFile(std::string name) { return {Kind::notRegularFile, std::move(name), 0, {}}; }
Error Error::notExecutable(std::string name) { return {Kind::notExecutable, std::move(name), 0, {}}; }
Error Error::unsupportedExecutable(std::string name) { return {Kind::unsupportedExecutable, std::move(name), 0, {}}; }
Error Error::commandFailed(std::string label, int status, std::string detail)
{
    return {Kind::commandFailed, std::move(label), status, std::move(detail)};
}
Error Error::commandTimedOut(std::string label, double limitSeconds)
{
    return {Kind::commandTimedOut, std::move(label), 0, {}, limitSeconds};
}
Error Error::incompatibleVersions(std::string ffmpeg, std::string ffprobe)
{
    // The ffmpeg version goes in the name field and the ffprobe version in the detail field.
    return {Kind::incompatibleVersions, std::move(ffmpeg), 0, std::move(ffprobe)};
}
Error Error::missingCapability(std::string capability) { return {Kind::missingCapability, std::move(capability), 0, {}}; }
Error Error::duplicateExecutables() { return {Kind::duplicateExecutables, {}, 0, {}}; }
Error Error::identityChanged() { return {Kind::identityChanged, {}, 0, {}}; }

std::string ExternalSoftwareHEVCValidationError::description() const
{
    // The wording lives with the engine's other user-facing texts.
    return toolchainValidationText(*this);
}

ExternalSoftwareHEVCValidator::ExternalSoftwareHEVCValidator(RunCommand runCommand, double commandTimeLimitSeconds)
    : m_runCommand(runCommand ? std::move(runCommand) : RunCommand(defaultRunCommand))
    , m_commandTimeLimitSeconds(commandTimeLimitSeconds)
{
}

ExternalSoftwareHEVCValidator::ExternalSoftwareHEVCValidator(const base::CancelToken& cancel)
    : ExternalSoftwareHEVCValidator(watchedRunCommand(kCommandTimeLimitSeconds, cancel))
{
}

std::expected<bool, SysError> ExternalSoftwareHEVCValidator::isNativeExecutable(const fs::path& path)
{
    auto fd = openForReading(path);
    if (!fd)
        return std::unexpected(fd.error());
    unsigned char header[kHeaderBytes];
    std::size_t got = 0;
    // Loops because a read may return fewer bytes than requested. It stops early at end of file,
    // leaving got below 4096 for short files.
    while (got < sizeof header) {
        ssize_t n = base::retryOnEintr([&] { return ::read(fd->get(), header + got, sizeof header - got); });
        if (n < 0)
            return base::sysFailure("read " + path.string());
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    constexpr std::size_t kElf64HeaderBytes = 64;
    constexpr unsigned char kElfClass64 = 2, kLittleEndian = 1, kAbiSysV = 0, kAbiLinux = 3;
    constexpr std::uint16_t kExecutable = 2, kSharedObject = 3, kMachineX86_64 = 62;
    // A file shorter than an ELF64 header is reported as not native rather than as an error.
    if (got < kElf64HeaderBytes)
        return false;
    // The four ELF magic bytes.
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return false;
    // Identification bytes 4 and 5 must say 64-bit class and little-endian data.
    if (header[4] != kElfClass64 || header[5] != kLittleEndian)
        return false;
    // Byte 7, the OS ABI, must be System V or Linux.
    if (header[7] != kAbiSysV && header[7] != kAbiLinux)
        return false;
    // e_type at offset 16 may be an executable or a shared object; position-independent
    // executables carry the shared-object type.
    std::uint16_t type = littleEndian16(header + 16);
    if (type != kExecutable && type != kSharedObject)
        return false;
    // e_machine at offset 18 must be x86-64.
    return littleEndian16(header + 18) == kMachineX86_64;
}

std::expected<std::string, Error> ExternalSoftwareHEVCValidator::parseVersion(std::string_view output,
                                                                               std::string_view name)
{
    const std::string label = std::string(name) + " -version";
    auto lines = linesOf(output);
    // The first line must begin with the program name followed by " version ". Its third word, the
    // one after "version", is returned verbatim, so two builds match only when these words are
    // identical.
    if (lines.empty() || !lines.front().starts_with(std::string(name) + " version "))
        return std::unexpected(Error::commandFailed(label, 0, "unrecognized version output"));
    auto words = wordsOf(lines.front());
    // Reached when the line ends right after "version ".
    if (words.size() < 3)
        return std::unexpected(Error::commandFailed(label, 0, "missing version number"));
    return std::string(words[2]);
}

bool ExternalSoftwareHEVCValidator::listContains(std::string_view word, std::string_view output)
{
    // Only whole words count, so a longer name that merely contains the word does not match.
    for (auto line : linesOf(output))
        for (auto candidate : wordsOf(line))
            if (candidate == word)
                return true;
    return false;
}

ExternalSoftwareHEVCValidator::RunCommand
ExternalSoftwareHEVCValidator::watchedRunCommand(double limitSeconds, const base::CancelToken& cancel)
{
    return [limitSeconds, cancel](const fs::path& program, const std::vector<std::string>& arguments)
               -> std::expected<ProcessResult, SysError> {
        // Each call creates its own runner and timer. The timer holds only a weak pointer, so a
        // timer firing after the runner is destroyed does nothing.
        auto runner = std::make_shared<ProcessRunner>(cancel);
        auto state = std::make_shared<TimeoutState>();
        std::weak_ptr<ProcessRunner> weakRunner = runner;
        auto watchdog = base::TimerService::shared().scheduleSeconds(limitSeconds, [weakRunner, state] {
            {
                std::lock_guard guard(state->lock);
                if (state->finished)
                    return;
            }
            if (auto runner = weakRunner.lock())
                runner->cancel(1.0);
        });
        auto result = runner->runCapturing(program, arguments, {.captureOutput = true});
        {
            std::lock_guard guard(state->lock);
            state->finished = true;
        }
        // The timer is cancelled only after finished is set, so a timer that fires in between
        // returns without cancelling.
        base::TimerService::shared().cancel(watchdog);
        return result;
    };
}

std::expected<ProcessResult, SysError> ExternalSoftwareHEVCValidator::defaultRunCommand(
    const fs::path& program, const std::vector<std::string>& arguments)
{
    return watchedRunCommand(kCommandTimeLimitSeconds)(program, arguments);
}

namespace {

[[nodiscard]] std::expected<std::string, Failure> runValidationCommand(const ExternalSoftwareHEVCValidator::RunCommand& run,
                                                         double limitSeconds, const fs::path& program,
                                                         const std::string& label,
                                                         const std::vector<std::string>& arguments)
{
    auto result = run(program, arguments);
    if (!result)
        return std::unexpected(result.error());
    // A cancelled run, whether by the watchdog or by the token, is reported as a timeout at this
    // command's limit.
    if (result->wasCancelled)
        return std::unexpected(Error::commandTimedOut(label, limitSeconds));
    std::string text;
    // Output that is not valid UTF-8 is treated as empty, so version parsing and capability checks
    // fail instead of splitting malformed text.
    if (result->stdoutData && base::isValidUtf8(*result->stdoutData))
        text = *result->stdoutData;
    // Success needs exit status 0 and output within the runner's limit; truncated output counts as
    // failure because a list entry could have been cut off.
    if (result->exitCode == 0 && !result->stdoutOverflowed)
        return text;
    std::string detail;
    // The detail prefers the overflow reason, then the trimmed stderr tail, then a fixed
    // placeholder.
    if (result->stdoutOverflowed) {
        detail = "output exceeded the validation limit";
    } else {
        detail = base::trimWhitespaceAndNewlines(result->stderrTail);
        if (detail.empty())
            detail = "no diagnostic output";
    }
    return std::unexpected(Error::commandFailed(label, result->exitCode, detail));
}

struct CapabilityCheck {
    const char* label;
    const char* argument;
    const char* word;
    const char* capability;
};

// Each entry runs ffmpeg -hide_banner with its argument and requires its word as a whole word in
// the output; capability is the phrase reported when it is absent.
constexpr CapabilityCheck kCapabilityChecks[] = {
    {"ffmpeg -encoders", "-encoders", "libx265", "the exact libx265 encoder"},
    {"ffmpeg -filters", "-filters", "scale", "the scale filter"},
    {"ffmpeg -muxers", "-muxers", "mp4", "the MP4 muxer"},
};

} // namespace

std::expected<ExternalSoftwareHEVCToolchain, Failure> ExternalSoftwareHEVCValidator::validate(
    const fs::path& folder) const
{
    // The standardised folder becomes selectedDirectoryPath, which recheckIdentity reopens later.
    const fs::path directory = standardized(folder);
    auto ffmpeg = inspect(directory, "ffmpeg");
    if (!ffmpeg)
        return std::unexpected(ffmpeg.error());
    auto ffprobe = inspect(directory, "ffprobe");
    if (!ffprobe)
        return std::unexpected(ffprobe.error());
    // Two names resolving to one file, for example two links to the same binary, are refused.
    if (ffmpeg->url == ffprobe->url)
        return std::unexpected(Error::duplicateExecutables());

    auto ffmpegOutput = runValidationCommand(m_runCommand, m_commandTimeLimitSeconds, ffmpeg->url, "ffmpeg", {"-hide_banner", "-version"});
    if (!ffmpegOutput)
        return std::unexpected(ffmpegOutput.error());
    auto ffprobeOutput = runValidationCommand(m_runCommand, m_commandTimeLimitSeconds, ffprobe->url, "ffprobe", {"-hide_banner", "-version"});
    if (!ffprobeOutput)
        return std::unexpected(ffprobeOutput.error());
    auto ffmpegVersion = parseVersion(*ffmpegOutput, "ffmpeg");
    if (!ffmpegVersion)
        return std::unexpected(ffmpegVersion.error());
    auto ffprobeVersion = parseVersion(*ffprobeOutput, "ffprobe");
    if (!ffprobeVersion)
        return std::unexpected(ffprobeVersion.error());
    // The versions are compared as exact strings.
    if (*ffmpegVersion != *ffprobeVersion)
        return std::unexpected(Error::incompatibleVersions(*ffmpegVersion, *ffprobeVersion));

    // Checks run in table order, and the first failing one ends validation.
    for (const auto& check : kCapabilityChecks) {
        auto output = runValidationCommand(m_runCommand, m_commandTimeLimitSeconds, ffmpeg->url, check.label, {"-hide_banner", check.argument});
        if (!output)
            return std::unexpected(output.error());
        if (!listContains(check.word, *output))
            return std::unexpected(Error::missingCapability(check.capability));
    }

    ExternalSoftwareHEVCToolchain record{directory.string(),
                                         {ffmpeg->url.string(), ffmpeg->sha256, *ffmpegVersion},
                                         {ffprobe->url.string(), ffprobe->sha256, *ffprobeVersion}};
    // The programs may have been swapped while they ran.
    if (auto same = recheckIdentity(record); !same)
        return std::unexpected(same.error());
    return record;
}

std::expected<void, Failure> ExternalSoftwareHEVCValidator::recheckIdentity(
    const ExternalSoftwareHEVCToolchain& toolchain) const
{
    // Inspection starts again from the stored folder, so a replaced link or binary shows up as a
    // changed path or hash.
    const fs::path directory = toolchain.selectedDirectoryPath;
    auto ffmpeg = inspect(directory, "ffmpeg");
    if (!ffmpeg)
        return std::unexpected(ffmpeg.error());
    auto ffprobe = inspect(directory, "ffprobe");
    if (!ffprobe)
        return std::unexpected(ffprobe.error());
    // Only paths and hashes are compared; the version strings are not rerun here.
    if (ffmpeg->url.string() != toolchain.ffmpeg.resolvedPath || ffmpeg->sha256 != toolchain.ffmpeg.sha256 ||
        ffprobe->url.string() != toolchain.ffprobe.resolvedPath || ffprobe->sha256 != toolchain.ffprobe.sha256)
        return std::unexpected(Error::identityChanged());
    return {};
}

} // namespace kestrova::engine
