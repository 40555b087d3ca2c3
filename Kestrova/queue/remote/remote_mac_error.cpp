/*
 * Turns a failed Mac mount into the sentence shown to the user, and marks the cancel so it is not
 * reported.
 */
#include "Kestrova/queue/remote/remote_mac_error.h"

#include "Kestrova/queue/remote/remote_mac_texts.h"

#include <errno.h>

namespace kestrova::app {

bool RemoteMacError::isCancel() const
{
    // Only a mountFailed with ECANCELED is a cancel; resolveFailed never is.
    return kind == Kind::mountFailed && status == ECANCELED;
}

std::string remoteMacErrorMessage(const AnyRemoteError& error)
{
    const auto* remote = std::get_if<RemoteMacError>(&error);
    // A failure of any other variant gets the generic line without a status.
    if (!remote)
        return std::string(kCouldNotConnectText);
    if (remote->kind == RemoteMacError::Kind::resolveFailed)
        return std::string(kResolveFailedText);
    switch (remote->status) {
    case EACCES:
        return std::string(kSignInDeclinedText);
    case EHOSTUNREACH:
        return std::string(kUnreachableText);
    default:
        return couldNotConnectText(remote->status);
    }
}

} // namespace kestrova::app
