/*
 * Builds three text sections of a support report. Quick actions show each row's election against
 * its file-manager state, plus owner, mode and SHA-256 of its descriptor. Bundled helpers show
 * their version line and SHA-256, compared either with the development manifest or with the owning
 * Debian package. The run-path section lists the RUNPATH and RPATH entries that readelf shows for
 * the main binary and ffmpeg, marking paths into the build tree. Tools run through
 * runDiagnosticTool with the environment's timeout, and a failed tool or file becomes a
 * support_texts placeholder line instead of an error.
 */
#include "Kestrova/settings/support/bundle_report_sections.h"

#include "Kestrova/settings/support/diagnostic_tool.h"
#include "Kestrova/settings/support/report_text.h"
#include "Kestrova/settings/support/support_texts.h"

#include "kestrova_base/files/regular_file_read.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/processes/program_lookup.h"
#include "kestrova_base/text/utf8_text.h"
#include "presets_model/install_context.h"
#include "presets_model/product_identity.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>

namespace kestrova::app {

namespace texts = support_texts;
using report_text::concat;
using report_text::line;
constexpr auto bundleTitle = report_text::sectionTitle;

namespace {

std::string_view electionMark(QuickActionElection election)
{
    switch (election) {
    case QuickActionElection::enabled:
        return "+";
    case QuickActionElection::ignored:
        return "-";
    case QuickActionElection::debugger:
        return "!";
    case QuickActionElection::superseded:
        return "=";
    case QuickActionElection::registeredDefault:
        return "default";
    case QuickActionElection::notDiscovered:
        return "none";
    case QuickActionElection::unknown:
        return "?";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

std::string_view stateText(FinderActiveState state)
{
    switch (state) {
    case FinderActiveState::active:
        return "true";
    case FinderActiveState::disabled:
        return "false";
    case FinderActiveState::absent:
        return "absent";
    }
    return "absent";
}

// Returns true for empty text; the only caller checks for exactly 64 characters first.
bool isHexDigits(std::string_view text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Only a development build compares with the manifest, read from the folder it runs in: an
// installed program must not trust whatever folder it was started from.
bool isDevelopmentBuild(const SupportReportEnvironment& environment)
{
    using presets::InstallContext;
    // A missing executable path is passed to classify as nullopt.
    const auto exe = environment.executable ? std::optional<std::string>(environment.executable->string()) : std::nullopt;
    return InstallContext::classify(exe) == InstallContext::InstallLocation::development;
}

std::optional<std::string> helperManifestText(const SupportReportEnvironment& environment)
{
    // Tries the working folder first and then its parent. The first file that reads within 1 MiB
    // and is valid UTF-8 wins.
    for (const char* relative : {"Vendor/MANIFEST.md", "../Vendor/MANIFEST.md"}) {
        auto text = base::readRegularFile(AT_FDCWD, (environment.workingFolder / relative).string(), 1 << 20);
        if (text && base::isValidUtf8(*text))
            return std::move(*text);
    }
    return std::nullopt;
}

// "<package> <version>" of the Debian package that owns the program's real file.
std::optional<std::string> owningPackage(const SupportReportEnvironment& environment,
                                         const std::filesystem::path& program)
{
    std::error_code error;
    // canonical resolves links, so dpkg-query is asked about the real file; a missing file gives
    // nothing.
    const auto real = std::filesystem::canonical(program, error);
    if (error)
        return std::nullopt;
    const auto owner = runDiagnosticTool(environment.dpkgQuery, {"-S", real.string()}, true,
                                         environment.toolTimeoutSeconds);
    if (!owner)
        return std::nullopt;
    // "ffmpeg: /usr/bin/ffmpeg"; a path owned by several packages lists them with ", ".
    const auto lines = nonEmptyLines(*owner);
    if (lines.empty())
        return std::nullopt;
    // Tracing the example: ": " is found at index 6, so the package is "ffmpeg". A line like "a,
    // b: /p" yields "a, b", which the comma check rejects.
    const auto colon = lines.front().find(": ");
    if (colon == std::string::npos)
        return std::nullopt;
    std::string package = lines.front().substr(0, colon);
    if (package.find(',') != std::string::npos)
        return std::nullopt;
    const auto version = runDiagnosticTool(environment.dpkgQuery, {"-W", "-f=${Version}", package}, true,
                                           environment.toolTimeoutSeconds);
    // If the version query fails, the package name is still reported on its own.
    if (!version || nonEmptyLines(*version).empty())
        return package;
    return package + " " + nonEmptyLines(*version).front();
}

} // namespace

std::optional<std::string> sha256HexOfFile(const std::filesystem::path& file)
{
    // Reads in 1 MiB chunks and retries reads interrupted by EINTR. Any other read error gives
    // nothing rather than a partial hash.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    base::UniqueFd owner(fd);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<unsigned char> chunk(1 << 20);
    for (;;) {
        const ssize_t n = ::read(owner.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(n));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1)
        return std::nullopt;
    // Two lower-case digits per byte, high nibble first: 0xA7 becomes "a7", and the 32 bytes of
    // SHA-256 become 64 characters.
    std::string hex;
    for (unsigned int i = 0; i < size; ++i)
    {
        constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xf];
    }
    return hex;
}

std::optional<std::string> integrityText(const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    const auto hash = sha256HexOfFile(file);
    if (!hash)
        return std::nullopt;
    // Falls back to the numeric uid when the lookup fails or finds no entry, including a record
    // too big for the 4096-byte buffer.
    std::string owner = std::to_string(st.st_uid);
    std::array<char, 4096> buffer{};
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(st.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        owner = found->pw_name;
    char mode[8];
    // Keeps the permission and special bits in octal: 0100755 gives "755" and 04755 gives "4755",
    // both within the 8-byte buffer.
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return concat("owner=", owner, " mode=", mode, " sha256=", *hash);
}

// Looks for a row that begins "| <program> |" after trimming and contains "bin `", then takes the
// 64 characters after the backtick. A line that ends sooner gives a shorter substring, which the
// size check rejects.
std::optional<std::string> manifestHashForHelper(std::string_view manifest, std::string_view program)
{
    const std::string row = concat("| ", program, " |");
    for (const auto& raw : nonEmptyLines(manifest)) {
        const auto text = trimmed(raw);
        if (!text.starts_with(row))
            continue;
        const auto marker = text.find("bin `");
        if (marker == std::string_view::npos)
            continue;
        const auto hash = text.substr(marker + 5, 64);
        // Only the form sha256 sums print counts; an upper-case copy never matches the hash.
        if (hash.size() == 64 && isHexDigits(hash))
            return std::string(hash);
    }
    return std::nullopt;
}

// From a line such as "(RUNPATH) Library runpath: [$ORIGIN/../lib:/opt/x]" it takes the text
// between the first '[' and the last ']' and splits it on ':', giving "$ORIGIN/../lib" and
// "/opt/x". Empty pieces, as in "a::b", are skipped.
std::vector<std::string> runPathEntries(std::string_view readelfOutput)
{
    std::vector<std::string> entries;
    for (const auto& text : nonEmptyLines(readelfOutput)) {
        if (text.find("(RUNPATH)") == std::string::npos && text.find("(RPATH)") == std::string::npos)
            continue;
        const auto open = text.find('[');
        const auto close = text.rfind(']');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::string_view list = std::string_view(text).substr(open + 1, close - open - 1);
        while (!list.empty()) {
            const auto colon = list.find(':');
            const auto entry = trimmed(list.substr(0, colon));
            if (!entry.empty())
                entries.emplace_back(entry);
            if (colon == std::string_view::npos)
                break;
            list.remove_prefix(colon + 1);
        }
    }
    return entries;
}

bool isDeveloperToolsPath(std::string_view entry, const std::filesystem::path& buildTree)
{
    // A separator is appended before the prefix test, so with tree "/build" the entry "/build/lib"
    // matches and "/buildx" does not. An empty buildTree never matches, but a "CMakeFiles" or
    // "/tmp/" entry is still flagged.
    const std::string tree = buildTree.lexically_normal().string();
    const bool inTree = !buildTree.empty() && (entry == tree || entry.starts_with(tree + (tree.ends_with('/') ? "" : "/")));
    return inTree || entry.find("CMakeFiles") != std::string_view::npos || entry.find("/tmp/") != std::string_view::npos;
}

std::string quickActionsReportSection(const std::optional<std::vector<QuickActionReportRow>>& rows)
{
    std::string out = bundleTitle(texts::kQuickActionsTitle);
    // nullopt means nothing was reported; an empty list means the report found no actions.
    if (!rows)
        return out + line(texts::kNoneReported) + "\n";
    if (rows->empty())
        return out + line(texts::kNoActions) + "\n";
    int mismatches = 0;
    for (const auto& row : *rows) {
        std::string suffix;
        const bool elected = row.election == QuickActionElection::enabled;
        const bool active = row.state == FinderActiveState::active;
        // An enabled election with a state that is not active counts one mismatch, as does an
        // active state without an enabled election. A copy owned elsewhere adds another, so one
        // row can count twice.
        if (elected != active) {
            ++mismatches;
            suffix = elected ? texts::kElectedNotActive : texts::kActiveNotElected;
        }
        if (row.ownership.kind == QuickActionOwnership::Kind::elsewhere) {
            ++mismatches;
            suffix += texts::kAnotherCopy;
        }
        out += line(row.id, "  election=", electionMark(row.election), "  fm=", stateText(row.state), suffix);
        out += line("  integrity: " + integrityText(row.descriptor).value_or(std::string(texts::kUnavailable)));
        out += line("  path=" + row.descriptor.string());
        out += line("  registry path=" + row.reportedPath.value_or(std::string(texts::kNoneReported)));
    }
    out += "\n";
    if (mismatches == 0)
        out += line(texts::kNoMismatches);
    else
        out += line(mismatches, texts::kMismatchesSuffix);
    return out + "\n";
}

std::string helpersReportSection(const SupportReportEnvironment& environment)
{
    std::string out = bundleTitle(texts::kHelpersTitle);
    std::error_code error;
    // The error_code overload does not throw, and an error counts as not bundled.
    if (!environment.helpersFolder || !std::filesystem::exists(*environment.helpersFolder, error))
        return out + line(texts::kHelpersNotBundled) + "\n";
    const auto& folder = *environment.helpersFolder;
    const bool development = isDevelopmentBuild(environment);
    // The manifest is read only for a development build; an installed build asks for the owning
    // package instead.
    const auto manifest = development ? helperManifestText(environment) : std::nullopt;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kHelpers{
        {{"ffmpeg", "-version"}, {"ffprobe", "-version"}, {"gifsicle", "--version"}}};
    for (const auto& [name, argument] : kHelpers) {
        const auto program = folder / name;
        const auto output = runDiagnosticTool(program, {std::string(argument)}, false, environment.toolTimeoutSeconds);
        const auto lines = output ? nonEmptyLines(*output) : std::vector<std::string>{};
        // Only the first non-empty output line is shown, usually the program's version banner.
        out += line(name, ": ", lines.empty() ? texts::kUnavailable : std::string_view(lines.front()));
        const auto hash = sha256HexOfFile(program);
        out += line("  sha256: " + hash.value_or(std::string(texts::kUnreadable)));
        if (development) {
            // The manifest check has three outcomes. No expected hash gives "missing". Equal
            // hashes give "match". Otherwise, including when the file could not be hashed, the
            // line shows the expected hash as a mismatch.
            const auto expected = manifest ? manifestHashForHelper(*manifest, name) : std::nullopt;
            if (!expected)
                out += line(texts::kManifestMissing);
            else if (hash && *expected == *hash)
                out += line(texts::kManifestMatch);
            else
                out += line(std::string(texts::kManifestMismatch) + *expected);
        } else {
            out += line(std::string(texts::kPackage)
                        + owningPackage(environment, program).value_or(std::string(texts::kNoneReported)));
        }
    }
    // The CLI counts as present only when an executable file with that name sits in the helpers
    // folder.
    const bool cli = base::isExecutableFile(folder / presets::ProductIdentity::cliCommandName);
    out += line(presets::ProductIdentity::cliCommandName, " CLI: ", cli ? "present" : "missing");
    return out + "\n";
}

std::string runPathReportSection(const SupportReportEnvironment& environment)
{
    std::string out = bundleTitle(texts::kRunPathTitle);
    // Without an executable readelf the section is a single line.
    if (!base::isExecutableFile(environment.readelf))
        return out + line(texts::kNoReadelf) + "\n";
    std::vector<std::pair<std::string, std::filesystem::path>> targets;
    if (environment.executable)
        targets.emplace_back("app main binary", *environment.executable);
    // ffmpeg is scanned only when it is an executable file; ffprobe and gifsicle are never
    // scanned.
    if (environment.helpersFolder && base::isExecutableFile(*environment.helpersFolder / "ffmpeg"))
        targets.emplace_back("ffmpeg", *environment.helpersFolder / "ffmpeg");
    if (targets.empty())
        return out + line(texts::kNoScannableBinaries) + "\n";
    for (const auto& [label, binary] : targets) {
        out += line(label, " (", binary.filename().string(), "):");
        const auto output = runDiagnosticTool(environment.readelf, {"-d", binary.string()}, false,
                                              environment.toolTimeoutSeconds);
        const auto entries = output ? runPathEntries(*output) : std::vector<std::string>{};
        if (entries.empty())
            out += line(texts::kNoRunPathEntries);
        for (const auto& entry : entries)
            out += line("  ", entry, isDeveloperToolsPath(entry, environment.buildTree) ? texts::kRunPathWarning : "");
    }
    return out + "\n";
}

} // namespace kestrova::app
