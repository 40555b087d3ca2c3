"""A base for test folders that must lie below folders no other user can change (the app keeps
screen recordings only there), the same wherever the checkout lives: a checkout under /tmp sits
below a folder everyone may write, one under /root below a folder nobody else may enter.
The C++ tests' TempDir (tests/support/temp_dir.cpp) uses the same base as root."""

import os
import pwd
import stat

ROOT_BASE = "/var/lib/kestrova-tests"


def why_unsafe(folder):
    """The first folder from folder up to / that belongs to another user or that others may
    write, with its owner and mode; None when there is none."""
    me = os.geteuid()
    while True:
        info = os.stat(folder)
        if info.st_uid not in (0, me) or info.st_mode & 0o022:
            return "%s (uid %d, mode %04o)" % (folder, info.st_uid, stat.S_IMODE(info.st_mode))
        parent = os.path.dirname(folder)
        if parent == folder:
            return None
        folder = parent


def safe_base():
    """As root /var/lib/kestrova-tests (0755, so cases run as another user can pass through),
    otherwise ~/.cache/kestrova-tests (0700); made when missing. Each case makes its own folder
    inside and removes it."""
    if os.geteuid() == 0:
        base, mode = ROOT_BASE, 0o755
    else:
        base, mode = os.path.join(pwd.getpwuid(os.geteuid()).pw_dir, ".cache", "kestrova-tests"), 0o700
    os.makedirs(base, exist_ok=True)
    os.chmod(base, mode)
    why = why_unsafe(base)
    if why is not None:
        raise RuntimeError("%s cannot hold a test's private folders: %s can be changed by another user" % (base, why))
    return base
