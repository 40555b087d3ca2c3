/*
 * Turns an intake URL into a request and checks the handoff token tied to it. parse validates the
 * scheme, host and size, then picks the action from the first "action" and "preset" items. It
 * takes file paths inline or, when none are given, from a redeemed token, then canonicalises the
 * paths and keeps distinct regular video files. verifyHandoffToken compares a token against the
 * request's action and candidate paths, reusing the token that parse already consumed. Each
 * rejection carries a kind plus an optional value or count, which logDescription turns into a log
 * string filtered through shownLogValue.
 */
#include "intake_handoff/url_intake_request.h"

#include "intake_handoff/handoff_admission.h"
#include "intake_handoff/intake_file.h"
#include "intake_handoff/intake_url.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/text/unicode_text.h"
#include "presets_model/product_identity.h"
#include "presets_model/video_file_types.h"

#include <filesystem>

namespace kestrova::handoff {

using Reason = URLIntakeRequest::RejectReason;
using Kind = URLIntakeRequest::RejectReason::Kind;

namespace {

std::unexpected<Reason> reject(Kind kind, std::optional<std::string> text = std::nullopt, std::int64_t count = 0)
{
    return std::unexpected(Reason{kind, std::move(text), count});
}

bool isShownCharacter(char32_t c)
{
    if (c == U'-' || c == U'_' || c == U'.')
        return true;
    return base::unicode::isLetter(c) || base::unicode::isNumber(c);
}

std::string countText(std::int64_t count)
{
    return std::to_string(count);
}

// The first item of that name: absent without one; its value may still be absent.
const IntakeURLQueryItem* firstItem(const std::vector<IntakeURLQueryItem>& items, std::string_view name)
{
    for (const auto& item : items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

// Links resolved and the path standardized; a path that cannot be resolved stays lexical.
std::string canonicalPath(const std::string& path)
{
    // For example, "/a/./b/" becomes "/a/b" when it cannot be resolved.
    if (auto resolved = base::realPath(path))
        return *resolved;
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with('/'))
        normal.pop_back();
    return normal;
}

bool tokenMatchesURL(const IntakeToken& token, std::string_view text, const IntakeAction& action, double now)
{
    auto count = token.handoffFiles.size();
    // A redeemed token must list 1 to kMaxHandoffFiles files and carry the nonce from the URL. It
    // must also agree with the URL's action and preset, hold a fileCount equal to its own list
    // size, and be within its life. If it has a fingerprint, that must match the one recomputed
    // over its own file list.
    return count >= 1 && count <= static_cast<std::size_t>(kMaxHandoffFiles) && token.nonce == text
           && token.actionKind == action.kind() && token.presetID == action.presetID()
           && token.fileCount == static_cast<std::int64_t>(count) && isWithinTokenLife(token.createdAt, now)
           && (token.filesFingerprint.empty() || token.filesFingerprint == filesFingerprint(token.handoffFiles));
}

} // namespace

std::string shownLogValue(std::string_view text)
{
    auto codePoints = base::unicode::decodeLossy(text);
    auto ends = base::unicode::graphemeEnds(codePoints);
    std::string shown;
    std::size_t start = 0;
    // At most 48 grapheme clusters are shown. A cluster whose first code point is not a letter, a
    // number, '-', '_' or '.' becomes a single '?', so "a b/c" is shown as "a?b?c".
    for (std::size_t i = 0; i < ends.size() && i < 48; ++i) {
        std::vector<char32_t> cluster(codePoints.begin() + static_cast<std::ptrdiff_t>(start),
                                      codePoints.begin() + static_cast<std::ptrdiff_t>(ends[i]));
        shown += !cluster.empty() && isShownCharacter(cluster.front()) ? base::unicode::encode(cluster) : "?";
        start = ends[i];
    }
    return shown;
}

std::string URLIntakeRequest::RejectReason::logDescription() const
{
    auto shown = [this] { return text ? shownLogValue(*text) : std::string("<none>"); };
    switch (kind) {
    case Kind::unknownPreset:
        return "unknown-preset(" + shown() + ")";
    case Kind::fileCountOutOfRange:
        return "file-count-out-of-range(" + countText(count) + ")";
    case Kind::noValidVideoFiles:
        return "no-valid-video-files(" + countText(count) + " candidate" + (count == 1 ? "" : "s") + ")";
    case Kind::unknownAction:
        return "unknown-action(" + shown() + ")";
    case Kind::actionCarriesPreset:
        return "action-carries-preset(" + shown() + ")";
    case Kind::malformedURL:
        return "malformed-url";
    case Kind::oversizedURL:
        return "oversized-url";
    case Kind::unusableHandoff:
        return "unusable-handoff";
    }
    // Reached only for a kind value outside the listed cases.
    return "malformed-url";
}

std::expected<URLIntakeRequest, Reason> URLIntakeRequest::parse(std::string_view url, const TokenRedeemer& redeemToken,
                                                                const std::set<std::string, std::less<>>& knownPresetIDs,
                                                                double now)
{
    auto parts = splitIntakeURL(url);
    if (!parts || parts->scheme != presets::ProductIdentity::urlScheme)
        return reject(Kind::malformedURL);
    if (parts->host != "convert" || !parts->query)
        return reject(Kind::malformedURL);
    // The size limit is checked after the URL splits, so an oversized URL that is also malformed
    // is reported as malformed.
    if (url.size() > kMaxIntakeURLBytes)
        return reject(Kind::oversizedURL);
    const auto& items = *parts->query;
    // A bare "?" with no items is reported as an unknown preset.
    if (items.empty())
        return reject(Kind::unknownPreset);

    const auto* presetItem = firstItem(items, "preset");
    // A preset item written without "=" counts as no preset.
    std::optional<std::string> preset = presetItem ? presetItem->value : std::nullopt;
    const auto* actionItem = firstItem(items, "action");
    URLIntakeRequest request;
    // Only the first "action" item decides. One without a value, or with "convert", falls to the
    // convert branch, which requires a known preset.
    if (actionItem && actionItem->value && *actionItem->value == "transcribe") {
        if (preset)
            return reject(Kind::actionCarriesPreset, std::string("transcribe"));
        request.action = IntakeAction::transcribe();
    } else if (actionItem && actionItem->value && *actionItem->value != "convert") {
        return reject(Kind::unknownAction, *actionItem->value);
    } else {
        if (!preset || !knownPresetIDs.contains(*preset))
            return reject(Kind::unknownPreset, preset);
        request.action = IntakeAction::convert(*preset);
    }
    // Like the preset, the token comes from the first item of its name. Its value may be absent
    // even when that item exists.
    if (const auto* tokenItem = firstItem(items, "token"))
        request.token = tokenItem->value;

    std::vector<std::string> paths;
    for (const auto& item : items) {
        if (item.name == "file" && item.value)
            paths.push_back(*item.value);
    }
    // With no inline files, the token is redeemed here, which consumes its claim, and the token's
    // files replace the empty list. When inline files are given, parse leaves the token
    // unredeemed.
    if (paths.empty()) {
        if (!request.token)
            return reject(Kind::fileCountOutOfRange, std::nullopt, 0);
        auto redeemed = redeemToken ? redeemToken(*request.token) : std::nullopt;
        if (!redeemed || !tokenMatchesURL(*redeemed, *request.token, request.action, now))
            return reject(Kind::unusableHandoff);
        paths = redeemed->handoffFiles;
        request.consumedToken = std::move(redeemed);
    } else if (paths.size() > kMaxInlineIntakeFiles) {
        return reject(Kind::fileCountOutOfRange, std::nullopt, static_cast<std::int64_t>(paths.size()));
    }

    std::set<IntakeFileID> accepted;
    for (const auto& path : paths) {
        // Relative paths are kept as candidates, so they still count toward the token's file
        // count, but they are never accepted as files.
        if (!path.starts_with('/')) {
            request.candidatePaths.push_back(path);
            continue;
        }
        std::string canonical = canonicalPath(path);
        request.candidatePaths.push_back(canonical);
        auto file = statIntakeFile(canonical);
        if (!file || !file->status || !S_ISREG(file->status->st_mode))
            continue;
        if (!presets::isVideoFileName(std::filesystem::path(canonical).filename().string()))
            continue;
        // Files are deduplicated by identity. Two paths that reach the same file accept it once,
        // under the first path.
        if (!accepted.insert(file->id).second)
            continue;
        request.files.push_back(canonical);
    }
    if (request.files.empty())
        return reject(Kind::noValidVideoFiles, std::nullopt, static_cast<std::int64_t>(paths.size()));
    return request;
}

std::pair<bool, std::string> URLIntakeRequest::verifyHandoffToken(const TokenRedeemer& redeemToken, double now) const
{
    if (!token)
        return {false, "no-token"};
    // A token that parse already consumed is reused here. Otherwise the token is redeemed now.
    std::optional<IntakeToken> checked = consumedToken;
    if (!checked && redeemToken)
        checked = redeemToken(*token);
    if (!checked)
        return {false, "token-unusable"};
    // Unlike the check in parse, the count and the fingerprint come from candidatePaths. That is
    // the URL's paths as canonicalised, relative ones included.
    bool matches = checked->nonce == *token && checked->actionKind == action.kind()
                   && checked->presetID == action.presetID()
                   && checked->fileCount == static_cast<std::int64_t>(candidatePaths.size())
                   && isWithinTokenLife(checked->createdAt, now)
                   && (checked->filesFingerprint.empty() || filesFingerprint(candidatePaths) == checked->filesFingerprint);
    if (!matches)
        return {false, "token-mismatch"};
    return {true, "ok"};
}

} // namespace kestrova::handoff

