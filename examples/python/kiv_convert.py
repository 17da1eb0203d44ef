#!/usr/bin/env python3
"""Converts pictures to a movie through the installed kiv131 library with
ctypes (no other dependency).

    python3 kiv_convert.py "frames/*.bmp" movie.hav [path/to/libkiv131.so.1]

Without a path the library is looked for in $KIV131_LIBRARY, beside the kiv
tool on PATH (PREFIX/bin/kiv, PREFIX/lib/libkiv131.so.1), in pkg-config's
libdir and then where the loader looks.
"""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys

LIBRARY = "libkiv131.so.1"

NOT_SET = -1357902468
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_int, ctypes.c_int, ctypes.c_int)


class KivOpt(ctypes.Structure):
    _pack_ = 4
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("bpp", ctypes.c_int),
        ("dither", ctypes.c_int), ("gamma", ctypes.c_double * 3),
        ("brightness", ctypes.c_int * 3), ("contrast", ctypes.c_int * 3),
        ("soften", ctypes.c_int), ("sharpen", ctypes.c_int), ("edge_enhance", ctypes.c_int),
        ("avi_codec", ctypes.c_int), ("avi_quality", ctypes.c_int),
        ("avi_datarate", ctypes.c_int), ("avi_key_frame_rate", ctypes.c_int),
        ("hav_codec", ctypes.c_int), ("mpg_datarate", ctypes.c_int),
        ("save_backwards", ctypes.c_int), ("progress_handler", PROGRESS),
    ]


def candidates():
    """Where an installed library may be, most specific first."""
    if os.environ.get("KIV131_LIBRARY"):
        yield os.environ["KIV131_LIBRARY"]
    tool = shutil.which("kiv")
    if tool:
        prefix = os.path.dirname(os.path.dirname(os.path.realpath(tool)))
        libdirs = ["lib", "lib64"]
        multiarch = getattr(sys.implementation, "_multiarch", "")
        if multiarch:
            libdirs.append(os.path.join("lib", multiarch))  # Debian's GNUInstallDirs under /usr
        for libdir in libdirs:
            yield os.path.join(prefix, libdir, LIBRARY)
    try:
        libdir = subprocess.run(["pkg-config", "--variable=libdir", "kiv131"],
                                capture_output=True, text=True, check=True).stdout.strip()
        if libdir:
            yield os.path.join(libdir, LIBRARY)
    except (OSError, subprocess.CalledProcessError):
        pass
    yield ctypes.util.find_library("kiv131") or LIBRARY


def find_library():
    for path in candidates():
        if os.path.sep not in path or os.path.exists(path):
            return path
    return LIBRARY


def load(path=None):
    lib = ctypes.CDLL(path or find_library())
    lib.kiv_convert_opt.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_double,
                                    ctypes.POINTER(KivOpt)]
    lib.kiv_get_status_msg.restype = ctypes.c_char_p
    lib.kiv_get_time_str.restype = ctypes.c_char_p
    lib.kiv_get_time.restype = ctypes.c_double
    return lib


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    lib = load(sys.argv[3] if len(sys.argv) > 3 else None)
    opt = KivOpt()
    lib.kiv_init_opt(ctypes.byref(opt))
    lib.kiv_hav_codec(ctypes.byref(opt), 0)

    @PROGRESS
    def progress(code, current, total):
        if code in (-2, -3):
            print("%s %d/%d" % ("palette" if code == -2 else "frame", current, total))

    opt.progress_handler = progress
    rc = lib.kiv_convert_opt(sys.argv[1].encode(), sys.argv[2].encode(), 15.0, ctypes.byref(opt))
    print("result %d: %s (%s)" % (rc, lib.kiv_get_status_msg().decode(),
                                  lib.kiv_get_time_str().decode()))
    sys.exit(0 if rc == 0 else 1)


if __name__ == "__main__":
    main()
