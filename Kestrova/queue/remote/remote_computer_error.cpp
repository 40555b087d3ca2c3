/*
 * Turns a failed mount into the one sentence the sheet shows, and tells the cancel apart so it can
 * go unreported.
 */
#include "Kestrova/queue/remote/remote_computer_error.h"

#include "Kestrova/queue/remote/remote_computer_texts.h"

#include <errno.h>

namespace kestrova::app {

bool RemoteComputerError::isCancel() const
{
    // Only a mountFailed status of ECANCELED counts; a resolve failure carries status 0 and is
    // never a cancel.
    return kind == Kind::mountFailed && status == ECANCELED;
}

std::string remoteComputerErrorMessage(const AnyRemoteError& error)
{
    const auto* remote = std::get_if<RemoteComputerError>(&error);
    // An OtherRemoteError gets the generic line without a status.
    if (!remote)
        return std::string(kCouldNotConnectText);
    if (remote->kind == RemoteComputerError::Kind::resolveFailed)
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
