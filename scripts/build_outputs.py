"""Helpers shared by the build steps in this folder."""

import os


def write_if_changed(path, data):
    """Writes bytes to a file, atomically, unless the file already holds exactly these bytes,
    so that an unchanged output keeps its time stamp and nothing downstream rebuilds. Returns
    whether the file was written."""
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return False
    except OSError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)
    return True
