// How mounting another computer's share fails, and the one line a user reads about it.
// Statuses are errno values: ECANCELED is the cancel, which the sheet does not report.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kestrova::app {

struct RemoteComputerError {
    enum class Kind { mountFailed, resolveFailed };
    Kind kind = Kind::mountFailed;
    std::int32_t status = 0; // mountFailed only

    static RemoteComputerError mountFailed(std::int32_t status) { return {Kind::mountFailed, status}; }
    static RemoteComputerError resolveFailed() { return {Kind::resolveFailed, 0}; }
    bool isCancel() const;
    bool operator==(const RemoteComputerError&) const = default;
};

// Any other failure on the way to a mount (none is expected, but one never goes unreported).
struct OtherRemoteError {
    bool operator==(const OtherRemoteError&) const = default;
};

using AnyRemoteError = std::variant<RemoteComputerError, OtherRemoteError>;

// One sentence for the user. Any thread.
std::string remoteComputerErrorMessage(const AnyRemoteError& error);

} // namespace kestrova::app
