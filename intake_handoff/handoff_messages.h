// The two messages of the handoff protocol and their JSON forms. Shared by the application's
// server and the Quick Action helper; pure values, usable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::handoff {

struct IntakeHandoffRequest {
    std::string presetID;
    std::int64_t fileCount = 0;
    std::vector<std::string> files; // in the order the helper collected them; may be empty
    std::string actionKind;          // raw kind text, checked by the server
    std::optional<std::string> requestID;

    bool operator==(const IntakeHandoffRequest&) const = default;
};

struct IntakeHandoffResponse {
    std::optional<std::string> nonce;
    std::optional<bool> delivered;

    bool operator==(const IntakeHandoffResponse&) const = default;
};

// Compact UTF-8 JSON; absent optionals are left out. Nothing when a text is not valid UTF-8.
std::optional<std::string> encodeRequest(const IntakeHandoffRequest& request);
std::optional<std::string> encodeResponse(const IntakeHandoffResponse& response);

// `presetID`, `fileCount`, `files` and `actionKind` are required with their exact JSON types;
// `requestID` may be missing or null. Unknown keys are ignored. Nothing on any failure.
std::optional<IntakeHandoffRequest> decodeRequest(std::string_view json);
// Both keys may be missing or null; a present key of another type fails.
std::optional<IntakeHandoffResponse> decodeResponse(std::string_view json);

} // namespace kestrova::handoff
