"""Names the program a command runs, for the keys of fixtures kept between runs."""
import os
import shutil


def tool_identity(name):
    """The program a name runs, by its resolved path, size and modification time: an upgrade makes a new key."""
    path = shutil.which(name)
    if path is None:
        return name
    path = os.path.realpath(path)
    info = os.stat(path)
    return "%s %d %d" % (path, info.st_size, info.st_mtime_ns)
