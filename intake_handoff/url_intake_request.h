// Turns an opened kestrova URL into a checked request to queue files, or a reason to refuse
// it. `parse` touches the file system and may redeem a token: call it off the GUI thread;
// `verifyHandoffToken` then says whether the request came through the authenticated socket.
#pragma once

#include "intake_handoff/intake_action.h"
#include "intake_handoff/intake_token.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::handoff {

inline constexpr std::size_t kMaxIntakeURLBytes = 16384;
inline constexpr std::size_t kMaxInlineIntakeFiles = 64;

struct URLIntakeRequest {
    struct RejectReason {
        enum class Kind {
            unknownPreset,
            fileCountOutOfRange,
            noValidVideoFiles,
            unknownAction,
            actionCarriesPreset,
            malformedURL,
            oversizedURL,
            unusableHandoff,
        };
        Kind kind = Kind::malformedURL;
        std::optional<std::string> text; // unknownPreset, unknownAction, actionCarriesPreset
        std::int64_t count = 0;          // fileCountOutOfRange, noValidVideoFiles

        bool operator==(const RejectReason&) const = default;
        // "unknown-preset(<shown>)", "no-valid-video-files(2 candidates)", "malformed-url" …
        std::string logDescription() const;
    };

    using TokenRedeemer = std::function<std::optional<IntakeToken>(std::string_view text)>;

    std::vector<std::string> files;          // accepted videos: canonical paths, no file twice
    std::vector<std::string> candidatePaths; // every path considered, canonical when absolute
    IntakeAction action;
    std::optional<std::string> token;
    std::optional<IntakeToken> consumedToken; // redeemed by `parse` because the URL named no files

    bool operator==(const URLIntakeRequest&) const = default;

    // `now`: seconds since 1970, for the token's 30-second life.
    [[nodiscard]] static std::expected<URLIntakeRequest, RejectReason> parse(std::string_view url, const TokenRedeemer& redeemToken,
                                                               const std::set<std::string, std::less<>>& knownPresetIDs,
                                                               double now = systemWallClockSeconds());

    // (trusted, provenance): provenance is "ok", "no-token", "token-unusable" or
    // "token-mismatch"; only "ok" is trusted. Redeems `token` unless `parse` already did.
    std::pair<bool, std::string> verifyHandoffToken(const TokenRedeemer& redeemToken = IntakeToken::redeem,
                                                    double now = systemWallClockSeconds()) const;
};

// A text payload as logs show it: its first 48 characters, letters, numbers, "-", "_" and
// "." kept, anything else as "?".
std::string shownLogValue(std::string_view text);

} // namespace kestrova::handoff
