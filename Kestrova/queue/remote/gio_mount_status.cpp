#include "Kestrova/queue/remote/gio_mount_status.h"

// GLib names a struct member `signals`, which Qt's headers define away; another file compiled
// in the same unit may have included them.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <errno.h>

#include <array>

namespace kestrova::app {

namespace {

// The SMB backends of GVfs report a server that cannot be reached as a generic failure whose
// text ends with the socket error's description ("Failed to retrieve share list from server:
// Connection refused"). The description is looked for as the C library writes it untranslated
// and in this process's language.
bool namesUnreachableServer(std::string_view message)
{
    if (message.empty())
        return false;
    constexpr std::array kErrors{ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, ETIMEDOUT, EHOSTDOWN};
    constexpr std::array<std::string_view, 5> kUntranslated{"Connection refused", "No route to host",
                                                            "Network is unreachable", "Connection timed out",
                                                            "Host is down"};
    for (std::string_view text : kUntranslated) {
        if (message.find(text) != std::string_view::npos)
            return true;
    }
    for (int error : kErrors) {
        const std::string_view local = g_strerror(error);
        if (!local.empty() && message.find(local) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

int mountStatusForGioError(int ioErrorCode, bool signInRefused, std::string_view message)
{
    if (signInRefused)
        return EACCES;
    switch (ioErrorCode) {
    case G_IO_ERROR_CANCELLED:
    case G_IO_ERROR_FAILED_HANDLED: // the user closed the sign-in
        return ECANCELED;
    case G_IO_ERROR_PERMISSION_DENIED:
        return EACCES;
    case G_IO_ERROR_HOST_NOT_FOUND:
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_CONNECTION_REFUSED:
    case G_IO_ERROR_TIMED_OUT:
    case G_IO_ERROR_NOT_FOUND:
        return EHOSTUNREACH;
    case G_IO_ERROR_NOT_SUPPORTED:
        return EOPNOTSUPP;
    case G_IO_ERROR_FAILED:
        return namesUnreachableServer(message) ? EHOSTUNREACH : EIO;
    default:
        return EIO;
    }
}

} // namespace kestrova::app
