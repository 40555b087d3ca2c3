#include "Kestrova/queue/remote/gio_mount_status.h"

#include <gio/gio.h>

#include <errno.h>

namespace kestrova::app {

int mountStatusForGioError(int ioErrorCode, bool signInRefused)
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
    default:
        return EIO;
    }
}

} // namespace kestrova::app
